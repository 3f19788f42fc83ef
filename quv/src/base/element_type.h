// The fourteen element types: their one-byte code `ScalarKind`, the names and
// natural layout of each, the mapping from C++ types to codes, and the list of
// all of them in code order. Their named sets, as X-macros and type lists,
// are in base/type_sets.h (included here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/complex.h"
#include "base/f16.h"
#include "base/type_sets.h"

namespace quv {

// The element type code used throughout the system (archives store this byte).
enum class ScalarKind : uint8_t {
    I8 = 0,
    I16 = 1,
    I32 = 2,
    I64 = 3,
    U8 = 4,
    U16 = 5,
    U32 = 6,
    U64 = 7,
    F16 = 8,
    F32 = 9,
    F64 = 10,
    ComplexF32 = 11,
    ComplexF64 = 12,
    Bool = 13,
};

inline constexpr std::size_t SCALAR_KIND_COUNT = 14;

struct ScalarKindInfo {
    std::string_view debug_name;    // "ComplexF32"
    std::string_view display_name;  // "Complex<f32>"
    uint16_t size;                  // natural item size in bytes
    uint16_t alignment;             // natural alignment in bytes
};

namespace detail {
inline constexpr ScalarKindInfo SCALAR_KIND_INFO[SCALAR_KIND_COUNT] = {
    {"I8", "i8", 1, 1},
    {"I16", "i16", 2, 2},
    {"I32", "i32", 4, 4},
    {"I64", "i64", 8, 8},
    {"U8", "u8", 1, 1},
    {"U16", "u16", 2, 2},
    {"U32", "u32", 4, 4},
    {"U64", "u64", 8, 8},
    {"F16", "f16", 2, 2},
    {"F32", "f32", 4, 4},
    {"F64", "f64", 8, 8},
    {"ComplexF32", "Complex<f32>", 8, 4},
    {"ComplexF64", "Complex<f64>", 16, 8},
    {"Bool", "bool", 1, 1},
};
}  // namespace detail

// True when the byte is the code of one of the fourteen kinds.
constexpr bool is_valid_scalar_kind(uint8_t code) noexcept { return code < SCALAR_KIND_COUNT; }

// A kind value outside 0..13 can only come from a broken invariant: every
// path that reads a code from outside validates it with is_valid_scalar_kind.
constexpr const ScalarKindInfo& scalar_kind_info(ScalarKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    if (i >= SCALAR_KIND_COUNT) [[unlikely]] panic("invalid scalar kind code");
    return detail::SCALAR_KIND_INFO[i];
}

constexpr std::string_view scalar_kind_debug_name(ScalarKind kind) { return scalar_kind_info(kind).debug_name; }
constexpr std::string_view scalar_kind_name(ScalarKind kind) { return scalar_kind_info(kind).display_name; }
constexpr uint16_t scalar_kind_size(ScalarKind kind) { return scalar_kind_info(kind).size; }
constexpr uint16_t scalar_kind_alignment(ScalarKind kind) { return scalar_kind_info(kind).alignment; }

// Streams the Display name, so format("{}", kind) gives "Complex<f32>".
inline std::ostream& operator<<(std::ostream& os, ScalarKind kind) { return os << scalar_kind_name(kind); }

// ---- C++ element types -------------------------------------------------

template <class T>
struct ElementTraits;  // undefined for anything that is not an element type

// X(T, K) for each element type T and its kind K, in code order: the one
// list from which the traits, AllElementTypes and visit_scalar_kind are made.
// The named sets of types (integers, floats, ...) are in base/type_sets.h.
#define QUV_ELEMENT_TYPES_BY_KIND(X) \
    X(int8_t, I8)                    \
    X(int16_t, I16)                  \
    X(int32_t, I32)                  \
    X(int64_t, I64)                  \
    X(uint8_t, U8)                   \
    X(uint16_t, U16)                 \
    X(uint32_t, U32)                 \
    X(uint64_t, U64)                 \
    X(f16, F16)                      \
    X(float, F32)                    \
    X(double, F64)                   \
    X(Complex<float>, ComplexF32)    \
    X(Complex<double>, ComplexF64)   \
    X(bool, Bool)

#define QUV_ELEMENT_TRAITS(T, K)                          \
    template <>                                           \
    struct ElementTraits<T> {                             \
        static constexpr ScalarKind kind = ScalarKind::K; \
    };
QUV_ELEMENT_TYPES_BY_KIND(QUV_ELEMENT_TRAITS)
#undef QUV_ELEMENT_TRAITS

template <class T>
concept Element = requires { ElementTraits<T>::kind; };

template <Element T>
inline constexpr ScalarKind scalar_kind_of = ElementTraits<T>::kind;

// ---- Type lists --------------------------------------------------------

// In code order, so that AllElementTypes' index i is the type of kind i.
#define QUV_ELEMENT_TYPE_ITEM(T, K) , T
using AllElementTypes = detail::DropFirst<void QUV_ELEMENT_TYPES_BY_KIND(QUV_ELEMENT_TYPE_ITEM)>::type;
#undef QUV_ELEMENT_TYPE_ITEM
static_assert(AllElementTypes::size == SCALAR_KIND_COUNT);
static_assert(ElementTypes::size == SCALAR_KIND_COUNT);

namespace detail {
template <std::size_t I, class L>
struct TypeAt;
template <std::size_t I, class H, class... T>
struct TypeAt<I, TypeList<H, T...>> : TypeAt<I - 1, TypeList<T...>> {};
template <class H, class... T>
struct TypeAt<0, TypeList<H, T...>> {
    using type = H;
};
}  // namespace detail

template <std::size_t I, class L>
using TypeAt = typename detail::TypeAt<I, L>::type;

// The C++ type of a kind known at compile time.
template <ScalarKind K>
using ElementTypeOf = TypeAt<static_cast<std::size_t>(K), AllElementTypes>;

// Calls f(TypeTag<T>{}) for each T of the list, in order.
template <class... T, class F>
constexpr void for_each_type(TypeList<T...>, F&& f) {
    (f(TypeTag<T>{}), ...);
}

// Calls f(TypeTag<T>{}) with the C++ type T of a run-time kind and returns its
// result; every branch must return the same type.
template <class F>
constexpr decltype(auto) visit_scalar_kind(ScalarKind kind, F&& f) {
    switch (kind) {
#define QUV_VISIT_CASE(T, K) \
    case ScalarKind::K: return f(TypeTag<T>{});
        QUV_ELEMENT_TYPES_BY_KIND(QUV_VISIT_CASE)
#undef QUV_VISIT_CASE
    }
    panic("invalid scalar kind code");
}

}  // namespace quv
