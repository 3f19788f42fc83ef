// Type-stub records: constant descriptions of the module's Python interface
// for an external stub generator. Each record is added, when the shared
// object is loaded, to a process-wide registry of its kind (a lock-free list,
// newest first). Nothing in the module reads them back.
#pragma once

#include <atomic>

#include "py/bind/arg_parser.h"

namespace quv::py::stubs {

template <class Record>
class Registry {
public:
    // Lock-free insertion at the head; records are never removed.
    void add(Record* record) noexcept {
        const Record* head = head_.load(std::memory_order_relaxed);
        do {
            record->next = head;
        } while (!head_.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
    }
    const Record* head() const noexcept { return head_.load(std::memory_order_acquire); }

private:
    std::atomic<const Record*> head_{nullptr};
};

// A file under the repository ("bindings/src/py/...") from a compiler's
// path of it, which may be absolute or relative to the build folder.
const char* repository_path(const char* file);

// The documentation of a function or method is `documentation(*spec)`: the
// docstring without its signature line.
struct FunctionRecord {
    const FunctionSpec* spec;  // name, parameters, documentation, return type
    const char* file;          // where the description is defined (column 1)
    int line;
    const FunctionRecord* next = nullptr;
};

struct ClassRecord {
    const char* name;
    const char* module;
    const char* doc;
    const void* identity;  // the class's type object slot
    // No data-field getters or setters, no base classes, every flag clear.
    const ClassRecord* next = nullptr;
};

struct PropertyRecord {
    const char* name;
    const char* type;
    const char* doc;
};

struct MethodRecord {
    const FunctionSpec* spec;  // parameters after the receiver
    const char* file;
    int line;
};

struct ClassMembersRecord {
    const void* identity;
    const PropertyRecord* properties;
    std::size_t property_count;
    const MethodRecord* methods;
    std::size_t method_count;
    const char* file;
    int line;
    const ClassMembersRecord* next = nullptr;
};

struct ModuleDocRecord {
    const char* module;
    const char* (*render)();
    const ModuleDocRecord* next = nullptr;
};

struct ModuleVariableRecord {
    const char* name;
    const char* module;
    const char* type;
    const ModuleVariableRecord* next = nullptr;
};

Registry<FunctionRecord>& function_records();
Registry<ClassRecord>& class_records();
Registry<ClassMembersRecord>& class_members_records();
Registry<ModuleDocRecord>& module_doc_records();
Registry<ModuleVariableRecord>& module_variable_records();

// The Python type a parameter is annotated with, e.g. "int | typing.Sequence[int]".
const char* stub_type_text(ArgType type);
// The module to import for that annotation, or null.
const char* stub_type_import(ArgType type);
// The module of a default value's type ("builtins"), or null when the
// default has no module renderer.
const char* stub_default_module(const ParamSpec& param);

}  // namespace quv::py::stubs
