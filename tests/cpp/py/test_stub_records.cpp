// The type-stub records of the Python module, read back from their
// registries: counts, order, where each is defined, and a few whole records.
// Nothing here starts the interpreter: the records are constant data
// registered when the program is loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "py/array_class/array_methods.h"
#include "py/functions.h"
#include "py/module_doc.h"
#include "py/stub_records.h"

namespace quv::py {
namespace {

// A registry's records, oldest first (the lists are newest first).
template <class Record>
std::vector<const Record*> records(const stubs::Registry<Record>& registry) {
    std::vector<const Record*> out;
    // The registry is a singly linked list reached from head() through next, newest first. Putting
    // each record at the front reverses it, so the list C→B→A comes back as A, B, C. This
    // oldest-first order is the one the index checks below rely on.
    for (const Record* r = registry.head(); r != nullptr; r = r->next) out.insert(out.begin(), r);
    return out;
}

// The line and the one after it.
std::string source_line(const char* file, int line) {
    // The record's file path is relative to the source tree, so it is joined onto the
    // QUV_SOURCE_DIR prefix.
    std::ifstream in(std::string(QUV_SOURCE_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string text, next;
    for (int i = 0; i < line && std::getline(in, text); ++i) {
    }
    std::getline(in, next);
    // Joining the two lines with a newline lets callers match text that spans the recorded line
    // and the one after it.
    return text + "\n" + next;
}

// A null default_src means the parameter is expected to have no default at all.
struct Param {
    std::string_view name;
    ParamKind kind;
    const char* default_src;
};

void expect_params(const FunctionSpec& spec, const std::vector<Param>& want) {
    // ASSERT rather than EXPECT, so that a count mismatch stops before the loop indexes past the
    // end of spec.params.
    ASSERT_EQ(spec.params.size(), want.size()) << spec.name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(spec.name) + " parameter " + std::to_string(i));
        EXPECT_EQ(spec.params[i].name, want[i].name);
        EXPECT_EQ(spec.params[i].kind, want[i].kind);
        if (want[i].default_src == nullptr) {
            EXPECT_EQ(spec.params[i].default_src, nullptr);
        } else {
            // This stops the check before EXPECT_STREQ would compare a null default.
            ASSERT_NE(spec.params[i].default_src, nullptr);
            EXPECT_STREQ(spec.params[i].default_src, want[i].default_src);
        }
    }
}

TEST(StubRecords, FunctionRecordsFollowTheRegistrationOrderAndNameTheirDefinition) {
    const auto functions = records(stubs::function_records());
    // Registration order must match the order of module_operations(), which is what makes the
    // index-by-index pointer check below valid.
    ASSERT_EQ(functions.size(), module_operations().size());
    ASSERT_EQ(functions.size(), 88u);
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const stubs::FunctionRecord& r = *functions[i];
        SCOPED_TRACE(r.spec->name);
        // The pointers are compared, not the contents: each record points at the very spec held in
        // the operations table.
        EXPECT_EQ(r.spec, &module_operations()[i].function);
        EXPECT_EQ(r.spec->owner, nullptr);
        EXPECT_TRUE(std::string_view(r.file).starts_with("bindings/src/py/")) << r.file;
        // The line is the first line of the description in its family's
        // table; the name follows.
        const std::string text = source_line(r.file, r.line);
        // The recorded line must open a describe({ call, and the next line must start, after four
        // spaces, with the quoted function name and a comma.
        EXPECT_NE(text.find("describe({\n    \"" + std::string(r.spec->name) + "\","), std::string::npos) << text;
        // Every function returns quv.Array except write_array, which returns None.
        EXPECT_STREQ(r.spec->return_type, std::string_view(r.spec->name) == "write_array" ? "None" : "quv.Array");
    }
    EXPECT_STREQ(functions.front()->spec->name, "compact");
    EXPECT_STREQ(functions.back()->spec->name, "real");
}

TEST(StubRecords, FunctionDocumentationIsTheDocstringWithoutItsSignature) {
    const auto functions = records(stubs::function_records());
    for (const stubs::FunctionRecord* r : functions) {
        const std::string doc = documentation(*r->spec);
        EXPECT_EQ(doc.find("$dtypes"), std::string::npos) << r->spec->name;
        // The full docstring is the signature line, then the "\n--\n\n" separator, then the
        // documentation text. By this point no "$dtypes" marker is left in that text.
        EXPECT_EQ(full_docstring(*r->spec), signature_line(*r->spec) + "\n--\n\n" + doc);
    }
    // In oldest-first order var sits at index 84. The ASSERT on its name stops the test if the
    // order shifts, before the wrong spec is checked.
    const FunctionSpec& var = *functions[84]->spec;
    ASSERT_STREQ(var.name, "var");
    EXPECT_TRUE(documentation(var).starts_with("Computes the variance")) << documentation(var);
    EXPECT_NE(documentation(var).find("Supported dtypes: all types."), std::string::npos);
    expect_params(var, {{"array", POS, nullptr}, {"axis", POS, "None"}, {"keepdims", KW, "False"}, {"ddof", KW, "0.0"}});

    const FunctionSpec& read_array = *functions[1]->spec;
    ASSERT_STREQ(read_array.name, "read_array");
    expect_params(read_array, {{"path_or_reader", POS, nullptr},
                               {"params", KW, "None"},
                               {"offset", KW, "None"},
                               {"len", KW, "None"},
                               {"mmap", KW, "False"},
                               {"validation", KW, "None"}});
    // Parameter 5 is `validation`. Its type text carries the full typing path, and the stub
    // imports `typing` for it.
    EXPECT_STREQ(stubs::stub_type_text(read_array.params[5].type),
                 "typing.Optional[typing.Sequence[typing.Literal['minimal', 'strict']]]");
    EXPECT_STREQ(stubs::stub_type_import(read_array.params[5].type), "typing");
    // A default of None needs no module, while the False default of `mmap` reports builtins.
    EXPECT_EQ(stubs::stub_default_module(read_array.params[5]), nullptr);
    EXPECT_STREQ(stubs::stub_default_module(read_array.params[4]), "builtins");
}

// These are the expected Array members in record order, 87 names. Method-table entries and slots
// such as __len__ and __getitem__ are interleaved.
constexpr std::string_view MEMBER_NAMES[] = {
    "__len__", "numpy", "plain", "__getitem__", "compact", "__str__", "__repr__", "write_to", "add", "__add__",
    "__radd__", "subtract", "__sub__", "__rsub__", "multiply", "__mul__", "__rmul__", "divide", "__truediv__",
    "__rtruediv__", "__floordiv__", "__rfloordiv__", "pow", "__pow__", "__rpow__", "negative", "__neg__", "abs",
    "__abs__", "exp", "sqrt", "square", "ceil", "floor", "round", "__and__", "__rand__", "__or__", "__ror__",
    "__xor__", "__rxor__", "__invert__", "__lshift__", "__rlshift__", "__lt__", "__le__", "__gt__", "__ge__",
    "__eq__", "__ne__", "all", "any", "max", "min", "argmax", "argmin", "sum", "mean", "prod", "std", "var",
    "astype", "reshape", "flatten", "permute_axes", "broadcast", "slice", "squeeze", "unsqueeze", "repeat", "flip",
    "roll", "tile", "sin", "cos", "tan", "asin", "acos", "atan", "log", "clamp", "sign", "is_finite",
    "is_infinite", "is_nan", "insert_axis", "remove_axis",
};

// This is a linear search by name. It throws instead of returning a null, so a missing member
// fails with its name in the message.
const stubs::MethodRecord& member(const stubs::ClassMembersRecord& members, std::string_view name) {
    for (std::size_t i = 0; i < members.method_count; ++i) {
        if (members.methods[i].spec->name == name) return members.methods[i];
    }
    throw std::runtime_error("no member " + std::string(name));
}

TEST(StubRecords, ClassMembersHoldEveryMethodAndSlotInOrder) {
    const auto all_members = records(stubs::class_members_records());
    ASSERT_EQ(all_members.size(), 1u);
    const stubs::ClassMembersRecord& members = *all_members[0];
    // The single members record must share its identity with the single class record.
    EXPECT_EQ(members.identity, records(stubs::class_records()).at(0)->identity);

    ASSERT_EQ(members.property_count, 7u);
    const std::string_view properties[] = {"shape", "ndim", "size", "dtype", "T", "real", "imag"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(members.properties[i].name, properties[i]);

    ASSERT_EQ(members.method_count, std::size(MEMBER_NAMES));
    // 87 entries, of which 54 come from the method table; the remaining 33 are slots.
    ASSERT_EQ(members.method_count, 87u);
    std::size_t table_methods = 0;
    for (std::size_t i = 0; i < members.method_count; ++i) {
        const stubs::MethodRecord& m = members.methods[i];
        SCOPED_TRACE(MEMBER_NAMES[i]);
        EXPECT_EQ(m.spec->name, MEMBER_NAMES[i]);
        EXPECT_STREQ(m.spec->owner, "Array");
        EXPECT_FALSE(documentation(*m.spec).empty());
        const std::string text = source_line(m.file, m.line);
        // A method from the table is found by its array_method("name" call. A slot is found by its
        // own " = describe({" assignment on the recorded line.
        const bool described = text.find("array_method(\"" + std::string(MEMBER_NAMES[i]) + "\"") != std::string::npos ||
                               text.find(" = describe({") != std::string::npos;
        EXPECT_TRUE(described) << m.file << ":" << m.line << ": " << text;
        // This counts the table entries whose spec is this member's spec. Summed over all members,
        // the total equals the table size only if each table method appears once.
        for (const ArrayMethod& a : array_methods()) table_methods += a.spec == m.spec ? 1 : 0;
    }
    // Every method of the method table is there once; the others are slots.
    EXPECT_EQ(table_methods, array_methods().size());
    EXPECT_EQ(array_methods().size(), 54u);

    const std::string block = source_line(members.file, members.line);
    // The members record's location must point at the ARRAY_METHODS_WHERE use, on that line or the
    // one after.
    EXPECT_NE(block.find("ARRAY_METHODS_WHERE"), std::string::npos) << members.file << ":" << block;
}

TEST(StubRecords, SlotRecordsCarryTheirOwnTexts) {
    const stubs::ClassMembersRecord& members = *records(stubs::class_members_records()).at(0);

    const FunctionSpec& len = *member(members, "__len__").spec;
    EXPECT_TRUE(len.params.empty());
    EXPECT_STREQ(len.return_type, "int");
    EXPECT_TRUE(std::string_view(len.doc_body).starts_with("The length of the array along the first axis (axis 0)."));
    EXPECT_NE(std::string_view(len.doc_body).find("Returns:"), std::string_view::npos);
    EXPECT_NE(std::string_view(len.doc_body).find("Examples:"), std::string_view::npos);

    const FunctionSpec& getitem = *member(members, "__getitem__").spec;
    const FunctionSpec& numpy = *member(members, "numpy").spec;
    expect_params(getitem, {{"index", POS, nullptr}});
    // __getitem__ reuses the documentation body and return type of `numpy`, but has its own
    // `index` parameter.
    EXPECT_EQ(std::string_view(getitem.doc_body), std::string_view(numpy.doc_body));
    EXPECT_STREQ(getitem.return_type, numpy.return_type);

    for (std::string_view name : {"__str__", "__repr__"}) {
        const FunctionSpec& s = *member(members, name).spec;
        EXPECT_TRUE(s.params.empty());
        EXPECT_STREQ(s.return_type, "str");
        EXPECT_STREQ(s.doc_body,
                     "Return a string representation of the array as `Array(shape=..., dtype=..., storage=...)`.");
    }

    const FunctionSpec& pow = *member(members, "__pow__").spec;
    // Modulo is positional with a None default, matching the optional third argument of Python's
    // pow.
    expect_params(pow, {{"exponent", POS, nullptr}, {"modulo", POS, "None"}});
    expect_params(*member(members, "__rpow__").spec, {{"base", POS, nullptr}, {"modulo", POS, "None"}});
    EXPECT_STREQ(pow.return_type, "quv.Array");

    for (std::string_view name : {"__add__", "__radd__"}) {
        const FunctionSpec& add = *member(members, name).spec;
        expect_params(add, {{"other", POS, nullptr}});
        EXPECT_NE(std::string_view(add.doc_body).find("[`quv.add()`][quv.add]"), std::string_view::npos);
        // The body of __add__ and __radd__ is a single line that links to quv.add.
        EXPECT_EQ(std::string_view(add.doc_body).find('\n'), std::string_view::npos);
    }
    EXPECT_TRUE(member(members, "__invert__").spec->params.empty());

    EXPECT_STREQ(member(members, "write_to").spec->return_type, "None");
    expect_params(*member(members, "std").spec, {{"axis", POS, "None"}, {"keepdims", KW, "False"}, {"ddof", KW, "0.0"}});
    expect_params(*member(members, "compact").spec, {{"params", KW, "None"}});
}

TEST(StubRecords, ClassModuleAndVersionRecords) {
    const auto classes = records(stubs::class_records());
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_STREQ(classes[0]->name, "Array");
    EXPECT_STREQ(classes[0]->module, "quv");
    EXPECT_EQ(classes[0]->doc, ARRAY_CLASS_DOC);
    EXPECT_TRUE(std::string_view(classes[0]->doc).starts_with("A multi-dimensional compressed array.\n"));

    const auto docs = records(stubs::module_doc_records());
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_STREQ(docs[0]->module, "quv");
    // render() builds the module documentation, and the result must equal MODULE_DOC.
    EXPECT_EQ(docs[0]->render(), MODULE_DOC);

    const auto variables = records(stubs::module_variable_records());
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_STREQ(variables[0]->name, "__version__");
    EXPECT_STREQ(variables[0]->module, "quv");
    EXPECT_STREQ(variables[0]->type, "str");

    // 88 functions, the class, its members, the module's documentation and
    // its version: 92 records in all.
    EXPECT_EQ(records(stubs::function_records()).size() + classes.size() +
                  records(stubs::class_members_records()).size() + docs.size() + variables.size(),
              92u);
}

}  // namespace
}  // namespace quv::py
