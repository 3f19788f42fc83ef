// The fourteen element types: their one-byte code `ScalarKind`, the names and
// natural layout of each, the mapping from C++ types to codes, and the type
// list from which instantiations and dispatch rows are generated.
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

#define QUV_ELEMENT_TRAITS(T, K)                          \
    template <>                                           \
    struct ElementTraits<T> {                             \
        static constexpr ScalarKind kind = ScalarKind::K; \
    };
QUV_ELEMENT_TRAITS(int8_t, I8)
QUV_ELEMENT_TRAITS(int16_t, I16)
QUV_ELEMENT_TRAITS(int32_t, I32)
QUV_ELEMENT_TRAITS(int64_t, I64)
QUV_ELEMENT_TRAITS(uint8_t, U8)
QUV_ELEMENT_TRAITS(uint16_t, U16)
QUV_ELEMENT_TRAITS(uint32_t, U32)
QUV_ELEMENT_TRAITS(uint64_t, U64)
QUV_ELEMENT_TRAITS(f16, F16)
QUV_ELEMENT_TRAITS(float, F32)
QUV_ELEMENT_TRAITS(double, F64)
QUV_ELEMENT_TRAITS(Complex<float>, ComplexF32)
QUV_ELEMENT_TRAITS(Complex<double>, ComplexF64)
QUV_ELEMENT_TRAITS(bool, Bool)
#undef QUV_ELEMENT_TRAITS

template <class T>
concept Element = requires { ElementTraits<T>::kind; };

template <Element T>
inline constexpr ScalarKind scalar_kind_of = ElementTraits<T>::kind;

// ---- Type sets -----------------------------------------------------------
// The element-type sets that operation families are instantiated over, as
// X-macros: X(T) once per type, in code order.

#define QUV_SIGNED_INT_TYPES(X) X(int8_t) X(int16_t) X(int32_t) X(int64_t)
#define QUV_UNSIGNED_INT_TYPES(X) X(uint8_t) X(uint16_t) X(uint32_t) X(uint64_t)
#define QUV_INT_TYPES(X) QUV_SIGNED_INT_TYPES(X) QUV_UNSIGNED_INT_TYPES(X)
#define QUV_FLOAT_TYPES(X) X(f16) X(float) X(double)
#define QUV_COMPLEX_TYPES(X) X(Complex<float>) X(Complex<double>)
// Every numeric type: integers, floats and complex (all but bool).
#define QUV_NUMERIC_TYPES(X) QUV_INT_TYPES(X) QUV_FLOAT_TYPES(X) QUV_COMPLEX_TYPES(X)

// ---- Type lists --------------------------------------------------------

template <class... T>
struct TypeList {
    static constexpr std::size_t size = sizeof...(T);
};

// Carries a type through a generic lambda: f(TypeTag<float>{}).
template <class T>
struct TypeTag {
    using type = T;
};

// In code order, so that AllElementTypes' index i is the type of kind i.
using AllElementTypes = TypeList<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, f16,
                                 float, double, Complex<float>, Complex<double>, bool>;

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
        case ScalarKind::I8: return f(TypeTag<int8_t>{});
        case ScalarKind::I16: return f(TypeTag<int16_t>{});
        case ScalarKind::I32: return f(TypeTag<int32_t>{});
        case ScalarKind::I64: return f(TypeTag<int64_t>{});
        case ScalarKind::U8: return f(TypeTag<uint8_t>{});
        case ScalarKind::U16: return f(TypeTag<uint16_t>{});
        case ScalarKind::U32: return f(TypeTag<uint32_t>{});
        case ScalarKind::U64: return f(TypeTag<uint64_t>{});
        case ScalarKind::F16: return f(TypeTag<f16>{});
        case ScalarKind::F32: return f(TypeTag<float>{});
        case ScalarKind::F64: return f(TypeTag<double>{});
        case ScalarKind::ComplexF32: return f(TypeTag<Complex<float>>{});
        case ScalarKind::ComplexF64: return f(TypeTag<Complex<double>>{});
        case ScalarKind::Bool: return f(TypeTag<bool>{});
    }
    panic("invalid scalar kind code");
}

}  // namespace quv
