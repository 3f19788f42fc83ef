// The module docstring: the library's user guide, shown as `quv.__doc__`.
#pragma once

namespace quv::py {

extern const char MODULE_DOC[];

}  // namespace quv::py
