#include "py/export.h"

#include <optional>
#include <utility>
#include <vector>

#include "py/array/object_ref.h"
#include "py/bind/numpy_api.h"
#include "py/ops/common/operand.h"
#include "py/ops/shape/basic_index.h"
#include "eval/export.h"
#include "eval/graph_reads.h"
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

std::string str_of(PyObject* obj) {
    PyRef s = PyRef::checked(PyObject_Str(obj));
    const char* utf8 = PyUnicode_AsUTF8(s.get());
    if (utf8 == nullptr) throw PyErr::already_set();
    return utf8;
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

// The region of one export: its extents on every axis (`full`) and the
// result's shape, without the axes that integer indices drop.
struct IndexedRegion {
    InlineVec<std::size_t, NDIM_MAX> full;
    DimDyn full_u64;
    DimDyn out_shape;
    bool empty = false;
};

IndexedRegion indexed_region(const BasicIndex& index) {
    IndexedRegion region;
    for (std::size_t d = 0; d < index.selections.size(); ++d) {
        const uint64_t e = index.selections[d].end - index.selections[d].begin;
        region.full.push_back(static_cast<std::size_t>(e));
        region.full_u64.push_back(e);
        region.empty |= e == 0;
        if (!index.dropped[d]) region.out_shape.push_back(e);
    }
    return region;
}

// Where an export writes: a NumPy array's memory with byte strides over the
// full region, and the bytes that these address.
struct Destination {
    PyArrayObject* array = nullptr;
    Strides strides;
    ByteRange bytes;

    Destination(PyObject* obj, Strides s, const IndexedRegion& region, std::size_t itemsize)
        : array(reinterpret_cast<PyArrayObject*>(obj)), strides(std::move(s)) {
        // The element size plus the reach of every axis.
        bytes = byte_range(PyArray_DATA(array), region.full_u64.span(), strides.span(), itemsize);
    }
};

// Whether the read is done with the lock held: a short run, counted in
// output bytes and in the bytes its leaves hand over (see HOLD_LOCK_MAX_BYTES).
// `work` receives the graph's estimate when one was made.
bool holds_lock_for(const ArrayStorageAny& storage, std::span<const Range> selections, const IndexedRegion& region,
                    std::size_t itemsize, std::optional<ReadWork>& work) {
    uint64_t bytes = itemsize;
    for (std::size_t e : region.full) bytes = (__builtin_mul_overflow(bytes, e, &bytes)) ? UINT64_MAX : bytes;
    if (bytes > HOLD_LOCK_MAX_BYTES) return false;
    // Views of in-memory leaves copy no more than they output.
    if (is_in_memory_tag(storage.cached_spec().storage_tag)) return true;
    work = estimate_read_work(storage, selections);
    // A page fault in a file map may wait on the disk.
    return !work->maps_file && work->leaf_bytes <= HOLD_LOCK_MAX_BYTES;
}

// Whether the estimate walked the whole graph and met no block-compressed
// leaf: every leaf was one it knows (an unknown one, or a graph too large,
// saturates the count), and none decodes. Such a graph has no tables to keep
// decoded blocks of.
bool walked_without_compressed_leaves(const std::optional<ReadWork>& work) {
    return work && work->leaf_bytes != UINT64_MAX && !work->decodes;
}

// Runs `read` with the lock held or released; objects whose release was
// deferred while the lock was out are released on the way back.
template <class F>
void run_read(bool hold_lock, F&& read) {
    if (hold_lock) {
        read();
        return;
    }
    try {
        GilRelease release;
        read();
    } catch (...) {
        drain_pending_releases();
        throw;
    }
    drain_pending_releases();
}

}  // namespace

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

PyRef export_to_numpy(ArrayObject* self, PyObject* index, PyObject* out_obj) {
    const ArrayStorageAny& storage = self->storage();
    const BasicIndex index_parsed = parse_basic_index(index, storage.cached_shape().span());
    const IndexedRegion region = indexed_region(index_parsed);
    PyRef descr = array_dtype(self);
    const Dtype& dtype = storage.cached_dtype();
    const std::size_t itemsize = dtype.itemsize();
    ensure_numpy_api();

    PyRef result;
    if (out_obj == nullptr) {
        result = numpy_empty(region.out_shape.span(), descr.get());
    } else {
        check_out(reinterpret_cast<PyArrayObject*>(out_obj), descr.get(), region.out_shape.span(), region.empty,
                  dtype);
        result = PyRef::borrow(out_obj);
    }
    if (region.empty) return result;

    Destination dest(result.get(),
                     out_obj == nullptr ? c_order_strides(region.full.span(), itemsize)
                                        : strides_into_out(reinterpret_cast<PyArrayObject*>(out_obj), index_parsed,
                                                           region.full.span(), itemsize),
                     region, itemsize);
    // An `out` that shares memory with a NumPy array the graph reads would be
    // overwritten while it is still being read: evaluate into a temporary
    // and copy it over afterwards.
    std::optional<ReadWork> work;
    const bool hold_lock = holds_lock_for(storage, index_parsed.selections.span(), region, itemsize, work);
    // Without an `out` the walk looks for repeated compressed leaves only,
    // which the estimate may already have ruled out.
    GraphReads graph;
    if (out_obj != nullptr || !walked_without_compressed_leaves(work)) {
        graph = scan_graph(storage, out_obj != nullptr ? &dest.bytes : nullptr);
    }
    PyRef temporary;
    if (graph.reads_range) {
        temporary = numpy_empty(region.out_shape.span(), descr.get());
        dest = Destination(temporary.get(), c_order_strides(region.full.span(), itemsize), region, itemsize);
    }

    const bool streaming = out_obj != nullptr && !temporary;
    run_read(hold_lock, [&] {
        ContextGuard guard = read_ctx(self);
        StridedBuf dst = StridedBuf::view_mut(PyArray_DATA(dest.array), dest.bytes.hi - dest.bytes.lo, dest.strides);
        export_region(storage, index_parsed.selections.span(), dst, guard.get(), std::move(graph.repeated_tables),
                      streaming, !work || work->may_repeat_regions);
    });

    if (temporary && PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(result.get()),
                                      reinterpret_cast<PyArrayObject*>(temporary.get())) < 0) {
        throw PyErr::already_set();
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
