#include "py/ops/arith/binary_arith.h"

#include <cstdint>

#include "ops/arith/arith.h"
#include "py/ops/common/frame.h"
#include "base/type_sets.h"
#include "ops/arith/floor_div.h"

namespace quv::py::ops::op2 {

namespace {

// The sets list unsigned before signed at each width, so that an unsigned
// pair keeps its type and a mixed pair (or a Python int beside an unsigned
// array) reaches the next wider signed row.
constexpr auto ADD_ROWS = same_type_rows2<Add>(NumericTypes{}, SAFE);
constexpr auto SUBTRACT_ROWS = same_type_rows2<Sub>(NumericTypes{}, SAFE);
constexpr auto MULTIPLY_ROWS = same_type_rows2<Mul>(NumericTypes{}, SAFE);
constexpr auto DIVIDE_ROWS = same_type_rows2<Div>(InexactTypes{}, SAFE);
constexpr auto FLOOR_DIVIDE_ROWS = same_type_rows2<FloorDiv>(IntTypes{}, SAFE);

// (base, exponent); the result has the base's type. Integer bases take
// unsigned exponents only, so a signed exponent goes to a floating row.
constexpr OpFnDescriptor<2> POWER_ROWS[] = {
    node2_row<Pow, uint8_t, uint8_t>(SAFE, SAFE),   node2_row<Pow, int8_t, uint8_t>(SAFE, SAFE),
    node2_row<Pow, uint16_t, uint16_t>(SAFE, SAFE), node2_row<Pow, int16_t, uint16_t>(SAFE, SAFE),
    node2_row<Pow, uint32_t, uint32_t>(SAFE, SAFE), node2_row<Pow, int32_t, uint32_t>(SAFE, SAFE),
    node2_row<Pow, uint64_t, uint32_t>(SAFE, SAFE), node2_row<Pow, int64_t, uint32_t>(SAFE, SAFE),
    node2_row<Pow, float, int32_t>(SAFE, SAFE),     node2_row<Pow, float, float>(SAFE, SAFE),
    node2_row<Pow, double, int32_t>(SAFE, SAFE),    node2_row<Pow, double, double>(SAFE, SAFE),
};

static_assert(ADD_ROWS.size() == 13 && DIVIDE_ROWS.size() == 5 && FLOOR_DIVIDE_ROWS.size() == 8);
static_assert(std::size(POWER_ROWS) == 12);

}  // namespace

namespace tables {
constexpr OpDescriptor<2> add{"add", ADD_ROWS};
constexpr OpDescriptor<2> subtract{"subtract", SUBTRACT_ROWS};
constexpr OpDescriptor<2> multiply{"multiply", MULTIPLY_ROWS};
constexpr OpDescriptor<2> divide{"divide", DIVIDE_ROWS};
constexpr OpDescriptor<2> floor_divide{"floor_divide", FLOOR_DIVIDE_ROWS};
constexpr OpDescriptor<2> power{"power", POWER_ROWS};
}  // namespace tables

CoreArray add(PyObject* a, PyObject* b) { return binary_op(tables::add, a, b); }
CoreArray subtract(PyObject* a, PyObject* b) { return binary_op(tables::subtract, a, b); }
CoreArray multiply(PyObject* a, PyObject* b) { return binary_op(tables::multiply, a, b); }
CoreArray divide(PyObject* a, PyObject* b) { return binary_op(tables::divide, a, b); }
CoreArray floor_divide(PyObject* a, PyObject* b) { return binary_op(tables::floor_divide, a, b); }
CoreArray power(PyObject* a, PyObject* b) { return binary_op(tables::power, a, b); }

}  // namespace quv::py::ops::op2

