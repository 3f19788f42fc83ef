// The counted reference by which a core storage (a plain leaf over NumPy
// memory) keeps a Python object alive. Nodes are released on whatever thread
// drops the last handle, often with the interpreter lock released (a
// compaction or an export that ends), so the release cannot always decrement
// at once: without the lock the object goes on a pending list, which is
// drained the next time a thread holds the lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "storage/plain.h"

namespace quv::py {

// Takes over one reference to `object` (a new reference the caller owns).
ArrayObjectRef make_array_object_ref(PyObject* object) noexcept;

// Decrements every pending object. Lock held; a no-op when nothing waits.
void drain_pending_releases() noexcept;

}  // namespace quv::py
