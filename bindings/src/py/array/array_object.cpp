#include "py/array/array_object.h"

#include <exception>

#include "py/bind/dtype_numpy.h"
#include "py/bind/py_errors.h"

namespace quv::py {

namespace {

// The idle read context of the calling thread. A threaded loader reads many
// small regions, of one array or of many, from each of its threads: every
// read takes its thread's context (its zstd state made once, its pooled
// buffers warm) instead of making a new one whenever another thread holds
// the array's. Only this thread touches it, so it needs no lock and may be
// used with the interpreter lock released.
thread_local std::optional<ReadContext> t_idle_context;
// Whether a read on this thread holds t_idle_context (lent in place).
thread_local bool t_idle_context_lent = false;

// Pooled bytes past which a context going idle on its thread first frees
// its buffers: one large read must not pin its memory for the life of the
// thread. An array's own cache keeps them, as it dies with the array.
constexpr std::size_t THREAD_POOL_KEEP_MAX = std::size_t{16} << 20;

std::size_t pooled_bytes(const BufferPool& pool) noexcept {
    std::size_t total = 0;
    for (const AlignedBytes& b : pool.default_list()) total += b.capacity();
    for (const auto& entry : pool.class_lists()) {
        for (const AlignedBytes& b : entry.second) total += b.capacity();
    }
    return total;
}

}  // namespace

ContextGuard::~ContextGuard() {
    if (thread_context_ != nullptr) {
        if (pooled_bytes(thread_context_->pool()) > THREAD_POOL_KEEP_MAX) thread_context_->pool() = BufferPool();
        t_idle_context_lent = false;
        return;
    }
    if (!ctx_) return;
    if (!t_idle_context) {
        if (pooled_bytes(ctx_->pool()) > THREAD_POOL_KEEP_MAX) ctx_->pool() = BufferPool();
        t_idle_context = std::move(ctx_);
        return;
    }
    std::optional<ReadContext> displaced;
    {
        std::lock_guard<std::mutex> lock(owner_->payload().cache_lock);
        std::swap(displaced, owner_->payload().cache.read_context);
        owner_->payload().cache.read_context = std::move(ctx_);
    }
    // The older context (if another reader returned one meanwhile) is freed
    // outside the mutex.
}

ContextGuard read_ctx(ArrayObject* self) {
    // The thread's own context first; the array's when a read on this thread
    // already holds that one (a read inside a read).
    if (t_idle_context && !t_idle_context_lent) {
        t_idle_context_lent = true;
        return ContextGuard(self, &*t_idle_context);
    }
    std::optional<ReadContext> cached;
    {
        std::lock_guard<std::mutex> lock(self->payload().cache_lock);
        std::swap(cached, self->payload().cache.read_context);
    }
    if (cached) return ContextGuard(self, std::move(*cached));
    // A new context allocates nothing until a read needs it (its zstd
    // context, whose lack of memory surfaces as MemoryError, is made by the
    // first block decode).
    return ContextGuard(self, ReadContext());
}

PyRef array_dtype(ArrayObject* self) {
    ArrayPayload& p = self->payload();
    {
        std::lock_guard<std::mutex> lock(p.cache_lock);
        if (p.cache.dtype != nullptr) return PyRef::borrow(p.cache.dtype);
    }
    // NumPy may run Python code (and so let other threads run) while it
    // builds the dtype: no mutex may be held here.
    PyRef made = dtype_to_numpy(p.array.storage().cached_dtype());
    std::lock_guard<std::mutex> lock(p.cache_lock);
    if (p.cache.dtype == nullptr) p.cache.dtype = PyRef(made).release();
    return PyRef::borrow(p.cache.dtype);
}

bool is_array_object(PyObject* obj) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    // The class object may not exist yet, in which case nothing is an Array.
    try {
        return type == array_type();
    } catch (...) {
        PyErr_Clear();
        return false;
    }
}

PyRef wrap_array(CoreArray array, PyObject* dtype) {
    PyTypeObject* type = array_type();
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) throw PyErr::already_set();  // `array` is released on the way out
    auto* self = as_array_object(obj);
    new (self->payload_bytes) ArrayPayload(std::move(array));
    if (dtype != nullptr) {
        Py_INCREF(dtype);
        self->payload().cache.dtype = dtype;
    }
    return PyRef::steal(obj);
}

}  // namespace quv::py
