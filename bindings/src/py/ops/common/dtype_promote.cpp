// Compile-time checks of the cast rules against the full tables they must
// reproduce; a wrong edit of `is_cast_allowed` does not build.
#include "py/ops/common/dtype_promote.h"

#include <string_view>

namespace quv::py {

namespace {

struct OperandCase {
    uint8_t rank;
    uint8_t precision;
    // One character per target in ScalarKind order (i8 .. u64, f16, f32, f64,
    // Complex<f32>, Complex<f64>, bool): 'Y' admitted, '-' refused.
    std::string_view safe;
    std::string_view exact;
    std::string_view unsafe;
};

constexpr uint8_t W = PRECISION_WEAK;

//                                  i i i i u u u u f f f c c b
//                                  8 1 3 6 8 1 3 6 1 3 6 6 1 o
constexpr OperandCase CASES[] = {
    {RANK_BOOL, 0, /*         */ "YYYYYYYYYYYYYY", "-------------Y", "YYYYYYYYYYYYYY"},
    {RANK_BOOL, W, /*         */ "YYYYYYYYYYYYYY", "-------------Y", "YYYYYYYYYYYYYY"},
    {RANK_UNSIGNED, 0, /*     */ "-YYYYYYYYYYYY-", "----Y---------", "YYYYYYYYYYYYYY"},
    {RANK_UNSIGNED, 1, /*     */ "--YY-YYY-YYYY-", "-----Y--------", "YYYYYYYYYYYYYY"},
    {RANK_UNSIGNED, 2, /*     */ "---Y--YY--Y-Y-", "------Y-------", "YYYYYYYYYYYYYY"},
    {RANK_UNSIGNED, 3, /*     */ "-------Y--Y-Y-", "-------Y------", "YYYYYYYYYYYYYY"},
    {RANK_UNSIGNED, W, /*     */ "YYYYYYYYYYYYY-", "----YYYY------", "YYYYYYYYYYYYYY"},
    {RANK_SIGNED, 0, /*       */ "YYYY----YYYYY-", "Y-------------", "YYYYYYYYYYYYYY"},
    {RANK_SIGNED, 1, /*       */ "-YYY-----YYYY-", "-Y------------", "YYYYYYYYYYYYYY"},
    {RANK_SIGNED, 2, /*       */ "--YY------Y-Y-", "--Y-----------", "YYYYYYYYYYYYYY"},
    {RANK_SIGNED, 3, /*       */ "---Y------Y-Y-", "---Y----------", "YYYYYYYYYYYYYY"},
    {RANK_SIGNED, W, /*       */ "YYYY----YYYYY-", "YYYY----------", "YYYYYYYYYYYYYY"},
    {RANK_FLOAT, 1, /*        */ "--------YYYYY-", "--------Y-----", "YYYYYYYYYYYYYY"},
    {RANK_FLOAT, 2, /*        */ "---------YYYY-", "---------Y----", "YYYYYYYYYYYYYY"},
    {RANK_FLOAT, 3, /*        */ "----------Y-Y-", "----------Y---", "YYYYYYYYYYYYYY"},
    {RANK_FLOAT, W, /*        */ "--------YYYYY-", "--------YYY---", "YYYYYYYYYYYYYY"},
    {RANK_COMPLEX, 2, /*      */ "-----------YY-", "-----------Y--", "-----------YYY"},
    {RANK_COMPLEX, 3, /*      */ "------------Y-", "------------Y-", "-----------YYY"},
    {RANK_COMPLEX, W, /*      */ "-----------YY-", "-----------YY-", "-----------YYY"},
};

constexpr bool row_matches(CastKind kind, const OperandCase& c, std::string_view expected) {
    for (std::size_t t = 0; t < SCALAR_KIND_COUNT; ++t) {
        const bool allowed = kind.is_cast_allowed(c.rank, c.precision, static_cast<ScalarKind>(t));
        if (allowed != (expected[t] == 'Y')) return false;
    }
    return true;
}

constexpr bool all_tables_match() {
    for (const OperandCase& c : CASES) {
        if (c.safe.size() != SCALAR_KIND_COUNT || c.exact.size() != SCALAR_KIND_COUNT ||
            c.unsafe.size() != SCALAR_KIND_COUNT) {
            return false;
        }
        if (!row_matches(CastKind{CastKind::Safe}, c, c.safe)) return false;
        if (!row_matches(CastKind{CastKind::Exact}, c, c.exact)) return false;
        if (!row_matches(CastKind{CastKind::Unsafe}, c, c.unsafe)) return false;
    }
    return true;
}

static_assert(all_tables_match(), "cast rules disagree with the admission tables");

// A plain dtype takes its codes from the tables by kind.
static_assert(rank_of(ScalarKind::ComplexF32) == RANK_COMPLEX && precision_of(ScalarKind::ComplexF32) == 2);
static_assert(rank_of(ScalarKind::Bool) == RANK_BOOL && precision_of(ScalarKind::Bool) == 0);
static_assert(rank_of(ScalarKind::F16) == RANK_FLOAT && precision_of(ScalarKind::F16) == 1);

}  // namespace

}  // namespace quv::py
