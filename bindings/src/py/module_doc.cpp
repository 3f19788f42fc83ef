/*
 * Holds the module's user guide as one constant character array, defined here and declared in the
 * header included on this line. Including that header first matters: a const object at namespace
 * scope otherwise gets internal linkage in C++, and the earlier extern declaration is what lets
 * module.cpp link to MODULE_DOC. module.cpp puts the array in the documentation field of
 * MODULE_DEF, so the text is attached when the module is created. Nothing here parses or checks
 * the text; it is plain Markdown with fenced code and bracketed cross-references such as
 * [`quv.Array`][quv.Array].
 */
#include "py/module_doc.h"

namespace quv::py {

// The array's length comes from the literal itself, terminating null included, so editing the text
// needs no size change anywhere else. The raw-string delimiter doc means the literal ends only at
// a closing parenthesis followed by doc and a double quote, so the text may hold backslashes,
// quotes and parentheses without escaping. This file does not enforce anything the text states,
// such as the limit of 8 dimensions, the little-endian rule or the params keys in the examples; a
// change of behaviour made elsewhere leaves this text out of date until it is edited.
const char MODULE_DOC[] = R"doc(N-dimensional arrays stored as independently compressed blocks, with lazy operations.

`quv` rests on two ideas. First, block-compressed storage: an array is cut into blocks of a fixed shape and
every block is compressed on its own with zstd, so reading any region of a large compressed array decodes
only the blocks that region touches. Second, lazy operation chains: arithmetic, comparisons, reductions,
casts and shape operations do not compute anything when they are called. They return a new
[`quv.Array`][quv.Array] that remembers what to do, and the whole chain is evaluated in one pass, region by
region, straight into NumPy memory when you read it, without intermediate arrays.

`quv` is built to sit next to NumPy: every function accepts NumPy arrays, NumPy scalars and Python numbers,
dtypes are NumPy dtypes, indexing follows NumPy's basic indexing, and every read returns a NumPy array.
Type promotion and broadcasting follow NumPy's rules where both libraries support an operation.

## Quick start

```python
import numpy as np
import quv

# Compress a NumPy array into 64 x 64 blocks.
data = np.random.default_rng(0).normal(size=(1000, 1000)).astype(np.float32)
x = quv.compact(data, params={"block_shape": [64, 64]})

# Indexing decodes only the blocks it needs.
row = x[10]           # a NumPy array of shape (1000,)
tile = x[:128, :128]  # a NumPy array of shape (128, 128)

# Operations build a lazy pipeline; nothing is computed yet.
y = quv.sqrt(quv.absolute(x - 1.0)) * 2.0
z = quv.sum(y, axis=0)

# numpy() evaluates the pipeline region by region.
result = z.numpy()

# Persist an array and read it back memory-mapped.
x.write_to("data.quv")
m = quv.read_array("data.quv", mmap=True)
assert np.array_equal(m[:5, :5], data[:5, :5])
```

## When should I use this library?

- Random access to compressed arrays: you keep large arrays compressed in memory or on disk and read
  small regions of them often. Only the blocks a region touches are decoded.
- Computation on arrays that do not fit in memory: a lazy chain over a compressed or memory-mapped array
  is evaluated region by region, so the working set stays small whatever the size of the array.
- Long pipelines of operations: elementwise operations, casts, reductions and shape operations are
  combined into one pass over the data, without a temporary array for every step.

If your arrays are small and fit comfortably in memory, plain NumPy is simpler and just as fast.

## Array

A [`quv.Array`][quv.Array] has a shape, a dtype and a storage. It never changes after it is made; every
operation returns a new array. There are three constructors:

- [`quv.compact()`][quv.compact] reads any array-like value, or any lazy chain, and compresses it into
  blocks. This is the usual way to make a compressed array.
- [`quv.asarray()`][quv.asarray] wraps a NumPy array (or anything NumPy can convert) without copying or
  compressing it, so that it can take part in lazy operations.
- [`quv.read_array()`][quv.read_array] reads an array from a `.quv` archive, optionally memory-mapped.

Reading an array gives a NumPy array. `numpy()` reads the whole array, or the region an index selects;
`x[...]` does the same with subscript syntax. Indices are integers, slices with step 1 and at most one
ellipsis (`...`): an integer selects one position and removes the axis, a slice keeps the axis. Bounds are
checked, never clamped: an index outside the array raises `IndexError`. Every read returns a new NumPy array
that does not share memory with the `quv` array.

### Block shape

The block shape decides what a read costs: a read decodes every block it touches, whole. Choose blocks
that match the way the array is read. For an image read in small tiles, square blocks such as 64 x 64 work
well; for a table read row by row, blocks that span whole rows are better. The block shape, the block size
in bytes, the read size, the codec, the compression level and the filters are set through the `params`
dictionary:

```python
x = quv.compact(data, params={
    "block_shape": [1, 1000],   # whole rows
    "compression_level": 9,
    "filters": ["byte-shuffle"],
})
```

Without a block shape, one is derived from the array's shape, its dtype and the block size. Axes listed in
`block_shape_fixed_dims` keep the extent you give; the others may be adjusted.

## Operations

Every operation returns a lazy view: a new [`quv.Array`][quv.Array] that holds its inputs and computes its
values only when they are read. This holds for elementwise arithmetic (`quv.add`, `quv.multiply`, ...),
the operators `+ - * / // ** & | ^ << ~` and the comparisons, mathematical functions (`quv.sin`,
`quv.exp`, `quv.sqrt`, ...), reductions (`quv.sum`, `quv.mean`, `quv.argmax`, ...), casts
([`quv.astype()`][quv.astype]) and shape operations (`quv.reshape`, `quv.permute_axes`,
`quv.concatenate`, `quv.slice`, ...). Reading a region of a lazy view reads only the matching regions of
its inputs.

Errors that depend on the values, such as an integer division by zero, are reported when the values are
read, not when the operation is called. To evaluate a chain once and keep the result, pass it to
[`quv.compact()`][quv.compact].

## Persistence

[`quv.write_array()`][quv.write_array] and `Array.write_to` write an array to a `.quv` archive;
[`quv.read_array()`][quv.read_array] reads it back. Both take a path or a binary file-like object. A lazy
array is evaluated region by region and streamed to the archive, so it never has to fit in memory. With
a path, the interpreter lock is released while the file is read or written, so other Python threads keep
running.

`read_array(path, mmap=True)` maps the file into memory instead of reading it: blocks are decoded on demand
and the array stays valid after the file object is gone. Several arrays can be stored in one file with
`append=True` and read back with the `offset` and `len` arguments of `read_array`.

## Limits

- At most 8 dimensions per array.
- Structured dtypes are supported, with named fields, nesting and sub-array shapes of at most 4 inner
  dimensions; object, string, datetime and other NumPy dtypes are not.
- Little-endian platforms only: data is stored and read in little-endian byte order, and NumPy arrays of
  the other byte order are never read as if they were little-endian.
)doc";

}  // namespace quv::py
