// Long core work (an export, a compaction, an archive written or read) stops
// for Ctrl-C and for exits raised inside it. The core calls its interrupt
// hook between tiles and blocks; the hook installed here, on the main thread
// only (where Python runs signal handlers), takes the interpreter lock for a
// moment and runs the pending handlers. An exception they raise
// (KeyboardInterrupt for Ctrl-C) is kept for the thread, and the work
// unwinds as quv::Interrupted without running any more Python; the boundary
// then raises the kept exception unchanged. An exception of a file-like
// object that must not become an error (KeyboardInterrupt, SystemExit) takes
// the same way out.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quv::py {

// Installs the core's interrupt hook and notes the main thread (lock held,
// when the module is executed).
void install_interrupt_hook();

// Keeps the pending Python exception for this thread (clearing it) and
// throws quv::Interrupted. Lock held; an exception must be pending.
[[noreturn]] void throw_kept_exception();

// Whether this thread keeps an exception. No lock needed.
bool has_kept_exception() noexcept;

// Makes the kept exception the current one again and forgets it; false
// when none is kept. Lock held.
bool restore_kept_exception() noexcept;

}  // namespace quv::py
