"""The fixed cost of a small call, against the NumPy call that does the same.

Each line times one small operation and its NumPy counterpart, paired and
alternating (one round of each, many rounds, the best round of each), and
prints the ratio. A data loader pays this cost on every sample.

Run: .venv/bin/python bench/bench_small_calls.py [--rounds N] [--number N]
"""

import argparse
import timeit

import numpy as np

import quv


def paired(f, g, number, rounds):
    tf = tg = float("inf")
    for _ in range(rounds):
        tf = min(tf, timeit.timeit(f, number=number))
        tg = min(tg, timeit.timeit(g, number=number))
    return tf / number, tg / number


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--number", type=int, default=20000)
    args = parser.parse_args()

    x = np.arange(16, dtype=np.float64)
    y = x + 1
    a = quv.asarray(x)
    b = quv.asarray(y)
    cases = [
        ("quv.add(x, y).numpy()", lambda: quv.add(x, y).numpy(), lambda: np.add(x, y)),
        ("quv.add(a, 1).numpy()", lambda: quv.add(a, 1).numpy(), lambda: np.add(x, 1)),
        ("(a + b).numpy()", lambda: (a + b).numpy(), lambda: x + y),
        ("a[2:5] (read at once)", lambda: a[2:5], lambda: x[2:5].copy()),
        ("quv.asarray(x).numpy()", lambda: quv.asarray(x).numpy(), lambda: np.asarray(x).copy()),
    ]
    if hasattr(quv, "sum"):
        try:
            quv.sum(x).numpy()
            cases.append(("quv.sum(x).numpy()", lambda: quv.sum(x).numpy(), lambda: np.sum(x)))
        except Exception:  # noqa: BLE001 - the stand-in raises until reductions land
            pass
    for name, f, g in cases:
        tq, tn = paired(f, g, args.number, args.rounds)
        print(f"{name:26s} {tq * 1e6:6.2f} us, numpy {tn * 1e6:6.2f} us: {tq / tn:5.2f}x")


if __name__ == "__main__":
    main()
