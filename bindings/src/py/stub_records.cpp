/*
 * Defines the process-wide record registries and the helpers that turn an `ArgType` into stub
 * annotation text and the module it needs imported. At load time, one `FunctionRecord` is
 * registered for each module operation, along with the module docstring record and the
 * `__version__` record. The registries are function-local statics, so any translation unit's
 * initializer can reach them. The function records sit in a static vector sized before the first
 * insertion, so the pointers linked into the registry stay valid.
 */
#include "py/stub_records.h"

#include <cstring>
#include <vector>

#include "py/functions.h"
#include "py/module_doc.h"

namespace quv::py::stubs {

// Function-local statics: the registries must exist before any other
// translation unit's load-time registration runs. Their construction makes
// no Python call.
Registry<FunctionRecord>& function_records() {
    static Registry<FunctionRecord> r;
    return r;
}
Registry<ClassRecord>& class_records() {
    static Registry<ClassRecord> r;
    return r;
}
Registry<ClassMembersRecord>& class_members_records() {
    static Registry<ClassMembersRecord> r;
    return r;
}
Registry<ModuleDocRecord>& module_doc_records() {
    static Registry<ModuleDocRecord> r;
    return r;
}
Registry<ModuleVariableRecord>& module_variable_records() {
    static Registry<ModuleVariableRecord> r;
    return r;
}

const char* stub_type_text(ArgType type) {
    // Integer kinds all map to "int", and Axes and Shape share one annotation that accepts either
    // a single int or a sequence.
    switch (type) {
        case ArgType::Object: return "typing.Any";
        case ArgType::OptObject: return "typing.Optional[typing.Any]";
        case ArgType::ObjectSeq: return "typing.Sequence[typing.Any]";
        case ArgType::Flag: return "bool";
        case ArgType::I32:
        case ArgType::I64:
        case ArgType::U64: return "int";
        case ArgType::OptI32:
        case ArgType::OptU64: return "typing.Optional[int]";
        case ArgType::F64: return "float";
        case ArgType::OptF64: return "typing.Optional[float]";
        case ArgType::Str: return "str";
        case ArgType::OptDict: return "typing.Optional[dict]";
        case ArgType::Dtype: return "numpy.typing.DTypeLike";
        case ArgType::OptDtype: return "typing.Optional[numpy.typing.DTypeLike]";
        case ArgType::Axes:
        case ArgType::Shape: return "int | typing.Sequence[int]";
        case ArgType::OptAxes: return "typing.Optional[int | typing.Sequence[int]]";
        case ArgType::OptUsizeList: return "typing.Optional[typing.Sequence[int]]";
        case ArgType::OptValidation: return "typing.Optional[typing.Sequence[typing.Literal['minimal', 'strict']]]";
    }
    // Reached only for a value outside the listed enumerators.
    return "typing.Any";
}

const char* stub_type_import(ArgType type) {
    const char* text = stub_type_text(type);
    // Annotations without "typing.", such as "bool" or "str", need no import.
    // "numpy.typing.DTypeLike" contains "numpy.typing.", so Dtype gives "numpy.typing".
    if (std::strstr(text, "typing.") == nullptr) return nullptr;
    return std::strstr(text, "numpy.typing.") != nullptr ? "numpy.typing" : "typing";
}

const char* stub_default_module(const ParamSpec& param) {
    // A parameter with no default, or of type OptValidation, gets no module renderer.
    if (param.default_src == nullptr || param.type == ArgType::OptValidation) return nullptr;
    return "builtins";
}

const char* repository_path(const char* file) {
    // "/build/x/bindings/src/py/functions.cpp" becomes "bindings/src/py/functions.cpp". A path
    // without that marker is returned as it stands.
    const char* at = std::strstr(file, "bindings/src/");
    return at != nullptr ? at : file;
}

namespace {

const char* render_module_doc() { return MODULE_DOC; }

ModuleDocRecord g_module_doc{"quv", &render_module_doc};
ModuleVariableRecord g_version_record{"__version__", "quv", "str"};

// Runs while the shared object is loaded, before any Python code of the
// module: only constant data is linked into the lists.
[[maybe_unused]] const bool g_registered = [] {
    static std::vector<FunctionRecord> records;
    const std::span<const Operation> functions = module_operations();
    // The reserve is required: because no later `push_back` reallocates, each `&records.back()`
    // handed to the registry keeps pointing at a live element.
    records.reserve(functions.size());
    for (const Operation& f : functions) {
        records.push_back(FunctionRecord{&f.function, repository_path(f.function.where.file_name()),
                                         static_cast<int>(f.function.where.line())});
        function_records().add(&records.back());
    }
    module_doc_records().add(&g_module_doc);
    module_variable_records().add(&g_version_record);
    return true;
}();

}  // namespace

}  // namespace quv::py::stubs
