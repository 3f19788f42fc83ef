// The run-time choice of a cast node: a constant table from (source kind,
// target kind) to the entry that builds that pair's node, generated from the
// pair list.
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

#include "ops/cast/cast.h"
#include "base/format.h"

namespace quv {

Error unsupported_cast_error(const Dtype& from, const Dtype& to) {
    return Error(format("Unsupported cast from {} to {}", from.display(), to.display()), ErrorKind::UnsupportedDtype);
}

namespace {

using CastEntry = Array<ArrayStorageAny> (*)(const ArrayStorageAny&);

// The view's dtype check cannot fail: the caller found From's kind on a
// plain scalar dtype.
template <class From, class To>
Array<ArrayStorageAny> cast_entry(const ArrayStorageAny& any) {
    return cast<To>(Array<IntoType<From>>(IntoType<From>::create(any))).into_any();
}

struct CastRow {
    ScalarKind from;
    ScalarKind to;
    CastEntry entry;
};

#define QUV_CAST_ROW(T, U) CastRow{scalar_kind_of<T>, scalar_kind_of<U>, &cast_entry<T, U>},
constexpr CastRow CAST_ROWS[] = {QUV_CAST_PAIRS(QUV_CAST_ROW)};
#undef QUV_CAST_ROW

using CastTable = std::array<std::array<CastEntry, SCALAR_KIND_COUNT>, SCALAR_KIND_COUNT>;

constexpr CastTable CAST_TABLE = [] {
    CastTable t{};
    for (const CastRow& r : CAST_ROWS) t[static_cast<std::size_t>(r.from)][static_cast<std::size_t>(r.to)] = r.entry;
    return t;
}();

// The list, the kind-level test and the type-level pair rule agree: each
// supported pair has exactly one row and no other pair has one, so every
// entry that the kind-level test admits is filled. (Compared on kinds, not on
// the entries: an entry's address is not a constant under sanitizers.)
constexpr bool table_is_consistent() {
    std::array<std::array<int, SCALAR_KIND_COUNT>, SCALAR_KIND_COUNT> rows{};
    for (const CastRow& r : CAST_ROWS) ++rows[static_cast<std::size_t>(r.from)][static_cast<std::size_t>(r.to)];
    bool ok = true;
    for_each_type(AllElementTypes{}, [&](auto t) {
        using T = typename decltype(t)::type;
        for_each_type(AllElementTypes{}, [&](auto u) {
            using U = typename decltype(u)::type;
            const ScalarKind f = scalar_kind_of<T>, g = scalar_kind_of<U>;
            const int n = rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)];
            if (n > 1 || (n == 1) != is_cast_pair_v<T, U> || (n == 1) != is_cast_supported(f, g)) ok = false;
        });
    });
    return ok;
}
static_assert(std::size(CAST_ROWS) == 174);
static_assert(table_is_consistent());

}  // namespace

Array<ArrayStorageAny> cast(const Array<ArrayStorageAny>& array, ScalarKind target) {
    if (static_cast<std::size_t>(target) >= SCALAR_KIND_COUNT) [[unlikely]] panic("invalid scalar kind code");
    const Dtype& source = array.storage().cached_dtype();
    const std::optional<ScalarKind> from = source.scalar_kind();
    if (!from || !(source == Dtype::scalar(*from)) || !is_cast_supported(*from, target)) [[unlikely]] {
        throw unsupported_cast_error(source, Dtype::scalar(target));
    }
    return CAST_TABLE[static_cast<std::size_t>(*from)][static_cast<std::size_t>(target)](array.storage());
}

}  // namespace quv
