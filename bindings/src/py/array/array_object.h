// The payload of a Python `quv.Array` object: one shared handle to the root
// node of an array graph, and a small per-object cache (the NumPy dtype
// object, made once, and at most one idle read context; each thread also
// keeps one idle context of its own, see read_ctx).
//
// The cache mutex guards only moves of cache fields: nothing that calls into
// Python or can fail runs while it is held, so it can be taken with or
// without the interpreter lock and never deadlocks against it, and no
// failure can leave the cache in a broken state.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "storage/array.h"
#include "storage/any.h"
#include "storage/buf.h"
#include "py/bind/py_handle.h"

namespace quv::py {

// The core array a Python Array wraps.
using CoreArray = quv::Array<ArrayStorageAny>;

struct ArrayCache {
    PyObject* dtype = nullptr;  // a strong reference once filled
    std::optional<ReadContext> read_context;
};

struct ArrayPayload {
    CoreArray array;
    std::mutex cache_lock;
    ArrayCache cache;

    explicit ArrayPayload(CoreArray a) : array(std::move(a)) {}
};

// The object layout. The payload is built in place after CPython's
// allocation and destroyed in the deallocator.
struct ArrayObject {
    PyObject_HEAD
    alignas(ArrayPayload) unsigned char payload_bytes[sizeof(ArrayPayload)];

    ArrayPayload& payload() noexcept { return *std::launder(reinterpret_cast<ArrayPayload*>(payload_bytes)); }
    const CoreArray& array() noexcept { return payload().array; }
    const ArrayStorageAny& storage() noexcept { return payload().array.storage(); }
};

// The lease of a read context for one read. Giving it back (the destructor)
// makes it the calling thread's idle context, or, when the thread has one
// already, puts it into the array's cache, replacing (and freeing) any
// context that another reader returned meanwhile. Needs no interpreter lock;
// the object must outlive the guard, which must end on the thread that made
// it.
class ContextGuard {
public:
    ContextGuard(ArrayObject* owner, ReadContext ctx) noexcept : owner_(owner), ctx_(std::move(ctx)) {}
    // The thread's idle context, lent in place (not moved out and back).
    ContextGuard(ArrayObject* owner, ReadContext* thread_context) noexcept
        : owner_(owner), thread_context_(thread_context) {}
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
    ~ContextGuard();

    ReadContext& get() noexcept { return thread_context_ != nullptr ? *thread_context_ : *ctx_; }

private:
    ArrayObject* owner_;
    ReadContext* thread_context_ = nullptr;
    std::optional<ReadContext> ctx_;
};

// Leases the calling thread's idle read context, else the array's cached
// one, else a new one. Callable with or without the interpreter lock. A context that cannot be made (no memory for the
// decompression state) is a lazy MemoryError.
ContextGuard read_ctx(ArrayObject* self);

// The array's dtype as a NumPy dtype object (a new reference), made on first
// request and then the cached object. Lock held. The conversion runs without
// the cache mutex; when two threads race, the first stored object wins.
PyRef array_dtype(ArrayObject* self);

// The class object (borrowed; kept for the life of the process). Lock held.
PyTypeObject* array_type();

// Whether `obj` is a quv.Array (the class allows no subclasses).
bool is_array_object(PyObject* obj) noexcept;

inline ArrayObject* as_array_object(PyObject* obj) noexcept { return reinterpret_cast<ArrayObject*>(obj); }

// A new Python Array over `array` with an empty cache, or with `dtype`
// (a NumPy dtype object equal to the array's dtype) already cached. Lock
// held; if the object cannot be made the array is released and the error
// thrown.
PyRef wrap_array(CoreArray array, PyObject* dtype = nullptr);

}  // namespace quv::py
