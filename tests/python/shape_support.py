"""Helpers shared by the shape-function and where/field tests."""

import numpy as np
import pytest

import quv

KINDS = ["plain", "compact"]


def make(x, kind):
    """x as an Array over NumPy memory, or compressed in small blocks."""
    x = np.asarray(x)
    if kind == "plain" or x.ndim == 0:
        return quv.asarray(x)
    block = [max(1, min(n, 2 + k % 2)) for k, n in enumerate(x.shape)]
    return quv.compact(x, params={"block_shape": block})


def raises(exc, message, call, note=None):
    """`call` raises exactly `exc` with `message` and the given note (or none)."""
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc, info.value
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)
