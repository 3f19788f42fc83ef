#include "py/export.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "py/array/array_methods.h"
#include "py/array/object_ref.h"
#include "py/numpy_api.h"
#include "py/ops/common/operand.h"
#include "py/ops/shape/basic_index.h"
#include "storage/compact.h"
#include "eval/export.h"
#include "eval/read_work.h"
#include "storage/plain.h"
#include "py/bind/arg_convert.h"
#include "base/format.h"
#include "py/bind/py_gil.h"

namespace quv::py {

namespace {

// Reads this short run with the lock held: releasing it and taking it back
// costs a thread hand-off whenever other threads want it, more than copying
// or computing this many bytes (about a microsecond) or decoding them (a few).
// Longer reads release it, so that threads reading at once decode in
// parallel. Counted in output bytes and in the bytes the leaves hand over,
// decoded blocks in full (see estimate_read_work).
constexpr uint64_t HOLD_LOCK_MAX_BYTES = 4096;

bool read_is_short(const ArrayStorageAny& storage, std::span<const Range> region, uint64_t out_bytes) {
    if (out_bytes > HOLD_LOCK_MAX_BYTES) return false;
    // Views of in-memory leaves copy no more than they output.
    if (is_in_memory_tag(storage.cached_spec().storage_tag)) return true;
    const ReadWork work = estimate_read_work(storage, region);
    // A page fault in a file map may wait on the disk.
    return !work.maps_file && work.leaf_bytes <= HOLD_LOCK_MAX_BYTES;
}

std::string str_of(PyObject* obj) {
    PyRef s = PyRef::checked(PyObject_Str(obj));
    const char* utf8 = PyUnicode_AsUTF8(s.get());
    if (utf8 == nullptr) throw PyErr::already_set();
    return utf8;
}

// [lo, hi) of the bytes an n-d layout addresses; empty when an extent is 0.
struct ByteRange {
    uintptr_t lo = 0;
    uintptr_t hi = 0;
    bool empty() const noexcept { return hi <= lo; }
    bool overlaps(const ByteRange& o) const noexcept { return !empty() && !o.empty() && lo < o.hi && o.lo < hi; }
};

// Strides here are never negative (a plain leaf refuses them, and `out`
// strides are checked or replaced first).
ByteRange byte_range(const void* data, std::span<const uint64_t> extents, std::span<const int64_t> strides,
                     std::size_t itemsize) {
    uint64_t reach = 0;
    for (std::size_t d = 0; d < extents.size(); ++d) {
        if (extents[d] == 0) return {};
        const uint64_t step = (extents[d] - 1) * static_cast<uint64_t>(strides[d]);
        reach += step;
    }
    const auto lo = reinterpret_cast<uintptr_t>(data);
    return ByteRange{lo, lo + static_cast<uintptr_t>(reach + itemsize)};
}

// What one read of a graph touches, found in one walk:
//   - whether any plain leaf reads memory inside `range` (when given);
//   - the tables (named as the block memo names them) of the
//     block-compressed leaves read more than once: those reached along two
//     or more paths, as an input used twice, or any leaf below a node that
//     is. Nodes are not fused, so each path reads the leaf anew.
// Walked with an explicit stack (chains can be long); a node is expanded at
// most twice, which is all that deciding "more than once" needs, so shared
// subgraphs are not walked once per path.
struct GraphReads {
    bool reads_range = false;
    std::vector<const void*> repeated_tables;
};

GraphReads scan_graph(const ArrayStorage& root, const ByteRange* range) {
    GraphReads found;
    std::vector<const ArrayStorage*> stack{&root};
    // Arrivals per node: a short list searched in place while the graph is
    // small (every read walks it), a hash map beyond.
    constexpr std::size_t LIST_MAX = 64;
    std::vector<std::pair<const ArrayStorage*, int>> list;
    std::unordered_map<const ArrayStorage*, int> map;
    auto arrivals = [&](const ArrayStorage* node) -> int& {
        if (map.empty()) {
            for (auto& [k, v] : list)
                if (k == node) return v;
            if (list.size() < LIST_MAX) return list.emplace_back(node, 0).second;
            map.insert(list.begin(), list.end());
        }
        return map[node];
    };
    auto table_of = [](const auto* compact) -> const void* { return compact->table().view().codec; };
    while (!stack.empty()) {
        const ArrayStorage* node = stack.back();
        stack.pop_back();
        int& n = arrivals(node);
        if (n == 2) continue;
        ++n;
        const ArrayStorageInfo info = node->info();
        if (info.name() == "Plain") {
            const auto* plain = dynamic_cast<const Plain*>(node);
            if (range != nullptr && n == 1 && plain != nullptr) {
                const ByteRange leaf =
                    byte_range(plain->data(), plain->shape(), plain->strides().span(), plain->dtype().itemsize());
                found.reads_range |= leaf.overlaps(*range);
            }
            continue;
        }
        if (info.name() == "Compact") {
            if (n == 2) {
                if (const auto* heap = dynamic_cast<const Compact*>(node)) {
                    found.repeated_tables.push_back(table_of(heap));
                } else if (const auto* mapped = dynamic_cast<const CompactMmap*>(node)) {
                    found.repeated_tables.push_back(table_of(mapped));
                }
            }
            continue;
        }
        for (const ArrayStorage* input : info.inputs()) stack.push_back(input);
    }
    return found;
}

// The destination strides for `out`, after the checks: see export_to_numpy.
Strides strides_into_out(PyArrayObject* out, const BasicIndex& index, std::span<const std::size_t> full,
                         std::size_t itemsize) {
    const std::size_t ndim = full.size();
    Strides strides = Strides::filled(ndim, 0);
    int out_axis = PyArray_NDIM(out);
    for (std::size_t d = ndim; d-- > 0;) {
        const int64_t contiguous = d + 1 == ndim ? static_cast<int64_t>(itemsize)
                                                 : static_cast<int64_t>(full[d + 1]) * strides[d + 1];
        if (index.dropped[d]) {
            strides[d] = contiguous;
            continue;
        }
        --out_axis;
        const int64_t s = PyArray_STRIDE(out, out_axis);
        strides[d] = s < 0 ? contiguous : s;
    }
    return strides;
}

void check_out(PyArrayObject* out, PyObject* descr, std::span<const uint64_t> out_shape, bool empty,
               const Dtype& dtype) {
    if (!PyArray_EquivTypes(PyArray_DESCR(out), reinterpret_cast<PyArray_Descr*>(descr))) {
        throw PyErr::value_error(format("out has dtype {}, expected {}",
                                        str_of(reinterpret_cast<PyObject*>(PyArray_DESCR(out))), str_of(descr)));
    }
    const int nd = PyArray_NDIM(out);
    bool same_shape = static_cast<std::size_t>(nd) == out_shape.size();
    for (int i = 0; same_shape && i < nd; ++i) {
        same_shape = static_cast<uint64_t>(PyArray_DIM(out, i)) == out_shape[static_cast<std::size_t>(i)];
    }
    if (!same_shape) {
        std::vector<npy_intp> dims(PyArray_DIMS(out), PyArray_DIMS(out) + nd);
        throw PyErr::value_error(format("out has shape {}, expected {}", format_list(dims), format_list(out_shape)));
    }
    if (!PyArray_ISWRITEABLE(out)) throw PyErr::value_error("out is not writeable");
    if (empty) return;
    const uint16_t alignment = dtype.alignment().value();
    if (reinterpret_cast<uintptr_t>(PyArray_DATA(out)) % alignment != 0) {
        throw PyErr::value_error(format("out array is not aligned to {} bytes", alignment));
    }
    for (int i = 0; i < nd; ++i) {
        if (PyArray_DIM(out, i) < 2) continue;
        const npy_intp s = PyArray_STRIDE(out, i);
        if (s < 0) throw PyErr::value_error(format("out array has a negative stride {} on axis {}, unsupported", s, i));
        if (s == 0) {
            throw PyErr::value_error(
                format("out has a zero stride on axis {}, broadcast views cannot be written into", i));
        }
        if (s % alignment != 0) {
            throw PyErr::value_error(format("out has stride {} on axis {}, which is not a multiple of the dtype alignment {}",
                                            s, i, alignment));
        }
    }
}

}  // namespace

Strides default_strides(std::span<const std::size_t> extents, std::size_t itemsize) {
    Strides strides = Strides::filled(extents.size(), 0);
    int64_t s = static_cast<int64_t>(itemsize);
    for (std::size_t d = extents.size(); d-- > 0;) {
        strides[d] = s;
        s *= static_cast<int64_t>(extents[d]);
    }
    return strides;
}

PyRef numpy_empty(std::span<const uint64_t> shape, PyObject* descr) {
    ensure_numpy_api();
    npy_intp dims[NDIM_MAX];
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] > static_cast<uint64_t>(NPY_MAX_INTP)) {
            throw PyErr::value_error(
                "array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum possible size.");
        }
        dims[d] = static_cast<npy_intp>(shape[d]);
    }
    Py_INCREF(descr);  // PyArray_Empty takes over one reference, also on failure
    return PyRef::checked(PyArray_Empty(static_cast<int>(shape.size()), dims,
                                        reinterpret_cast<PyArray_Descr*>(descr), 0));
}

void to_ndarray_impl(const ArrayStorageAny& array, std::span<const Range> region, StridedBuf& dst,
                     ReadContext& ctx) {
    const std::size_t ndim = array.cached_shape().size();
    const std::size_t itemsize = array.cached_dtype().itemsize();
    check_get_range(array.cached_shape().span(), region);
    check_out_buf(&dst, ndim, region, itemsize);

    uint64_t count = 1;
    for (const Range& r : region) {
        if (__builtin_mul_overflow(count, r.end - r.begin, &count)) count = UINT64_MAX;
    }
    const ArraySpec spec = array.cached_spec();
    const uint64_t budget = itemsize == 0 ? UINT64_MAX : std::max<uint64_t>(1, spec.read_size().min / itemsize);
    if (is_in_memory_tag(spec.storage_tag) || count <= budget) {
        StridedBuf result = array.read_data(region, ctx, &dst);
        return;  // the result views dst; releasing it frees nothing
    }
    switch (ndim) {
        case 1: (void)to_ndarray_buf_slow<Dim<1>>(array, region, ctx, &dst); break;
        case 2: (void)to_ndarray_buf_slow<Dim<2>>(array, region, ctx, &dst); break;
        case 3: (void)to_ndarray_buf_slow<Dim<3>>(array, region, ctx, &dst); break;
        case 4: (void)to_ndarray_buf_slow<Dim<4>>(array, region, ctx, &dst); break;
        default: (void)to_ndarray_buf_slow<DimDyn>(array, region, ctx, &dst); break;
    }
}

PyRef export_to_numpy(ArrayObject* self, PyObject* index, PyObject* out_obj) {
    const ArrayStorageAny& storage = self->storage();
    const DimDyn& shape = storage.cached_shape();
    const std::size_t ndim = shape.size();
    const BasicIndex index_parsed = parse_basic_index(index, shape.span());

    InlineVec<std::size_t, NDIM_MAX> full;
    DimDyn out_shape;
    bool empty = false;
    for (std::size_t d = 0; d < ndim; ++d) {
        const uint64_t e = index_parsed.selections[d].end - index_parsed.selections[d].begin;
        full.push_back(static_cast<std::size_t>(e));
        empty |= e == 0;
        if (!index_parsed.dropped[d]) out_shape.push_back(e);
    }

    PyRef descr = array_dtype(self);
    const Dtype& dtype = storage.cached_dtype();
    const std::size_t itemsize = dtype.itemsize();
    ensure_numpy_api();

    PyRef result;
    if (out_obj == nullptr) {
        result = numpy_empty(out_shape.span(), descr.get());
        if (empty) return result;
    } else {
        auto* out = reinterpret_cast<PyArrayObject*>(out_obj);
        check_out(out, descr.get(), out_shape.span(), empty, dtype);
        result = PyRef::borrow(out_obj);
        if (empty) return result;
    }

    auto* target = reinterpret_cast<PyArrayObject*>(result.get());
    Strides strides = out_obj == nullptr ? default_strides(full.span(), itemsize)
                                         : strides_into_out(target, index_parsed, full.span(), itemsize);
    // The destination's bytes: the element size plus the reach of every axis.
    DimDyn full_u64;
    for (std::size_t e : full) full_u64.push_back(e);
    ByteRange dest = byte_range(PyArray_DATA(target), full_u64.span(), strides.span(), itemsize);

    // An `out` that shares memory with a NumPy array the graph reads would be
    // overwritten while it is still being read: evaluate into a temporary
    // and copy it over afterwards.
    GraphReads graph = scan_graph(storage, out_obj != nullptr ? &dest : nullptr);
    PyRef temporary;
    if (graph.reads_range) {
        temporary = numpy_empty(out_shape.span(), descr.get());
        target = reinterpret_cast<PyArrayObject*>(temporary.get());
        strides = default_strides(full.span(), itemsize);
        dest = byte_range(PyArray_DATA(target), full_u64.span(), strides.span(), itemsize);
    }

    uint64_t bytes = itemsize;
    for (std::size_t e : full) bytes = (__builtin_mul_overflow(bytes, e, &bytes)) ? UINT64_MAX : bytes;
    const bool hold_lock = read_is_short(storage, index_parsed.selections.span(), bytes);

    const bool streaming = out_obj != nullptr && !temporary;
    void* data = PyArray_DATA(target);
    const std::size_t span = static_cast<std::size_t>(dest.hi - dest.lo);
    auto read = [&] {
        ContextGuard guard = read_ctx(self);
        StridedBuf dst = StridedBuf::view_mut(data, span, strides);
        // A large caller's `out` is memory written once and read later: its
        // loops store around the caches. A fresh array is not: its pages are
        // zeroed by the first store into them, which leaves them cached for
        // the plain store that follows.
        const StreamScope stream(guard.get(), streaming ? dst.data() : std::span<const uint8_t>());
        // An input that the expression reads more than once is decoded once
        // per region, not once per use.
        std::optional<BlockMemoScope> memo;
        if (!graph.repeated_tables.empty()) memo.emplace(guard.get(), std::move(graph.repeated_tables));
        to_ndarray_impl(storage, index_parsed.selections.span(), dst, guard.get());
    };
    if (hold_lock) {
        read();
    } else {
        try {
            GilRelease release;
            read();
        } catch (...) {
            drain_pending_releases();
            throw;
        }
        drain_pending_releases();
    }

    if (temporary) {
        if (PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(result.get()),
                             reinterpret_cast<PyArrayObject*>(temporary.get())) < 0) {
            throw PyErr::already_set();
        }
    }
    return result;
}

PyObject* array_getitem(PyObject* self, PyObject* key) {
    return boundary([&] { return export_to_numpy(as_array_object(self), key, nullptr).release(); });
}

PyObject* method::numpy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(method_spec::numpy, args, nargs, kwnames);
        PyObject* out = parsed.given(1) ? parsed[1] : nullptr;
        if (out != nullptr) {
            with_note("out", [&] {
                ensure_numpy_api();
                if (!PyArray_Check(out)) throw_not_instance(out, "ndarray");
            });
        }
        PyObject* index = parsed.given(0) ? parsed[0] : nullptr;
        return export_to_numpy(as_array_object(self), index, out).release();
    });
}

PyObject* method::plain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const ParsedArgs parsed = parse_fastcall(method_spec::plain, args, nargs, kwnames);
        PyObject* index = parsed.given(0) ? parsed[0] : nullptr;
        PyRef exported = export_to_numpy(as_array_object(self), index, nullptr);
        CoreArray array =
            operand::Operand::from_any_with_params(exported.get(), ArrayParams{}, /*scalar_only=*/false).into_array();
        return wrap_array(std::move(array)).release();
    });
}

}  // namespace quv::py
