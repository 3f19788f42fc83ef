// The named sets of element types, defined once and usable two ways:
//
//   - as an X-macro, for explicit instantiations and extern declarations:
//     QUV_INT_TYPES(X) expands to X(uint8_t) X(int8_t) ...; extra
//     arguments are passed on after the type, QUV_REAL_TYPES(X, U) to
//     X(uint8_t, U) ... (a table of pairs with one fixed member);
//   - as a TypeList, for dispatch rows and compile-time loops: IntTypes,
//     FloatTypes, ... (made from the same X-macros);
//
// and as membership tests (is_int_element_v<T>, ...) for the kernels.
//
// Each set lists its types in promotion order, the order in which dispatch
// rows are tried: at each width unsigned before signed (so an unsigned pair
// keeps its type and a mixed pair reaches the next wider signed row), the
// exact types before the inexact ones, narrow before wide. Instantiation does
// not depend on the order. AllElementTypes (base/element_type.h) is the one
// list in code order. base/element_type.h includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/complex.h"
#include "base/f16.h"

// The integer types, 8 to 64 bits.
#define QUV_UNSIGNED_INT_TYPES(X, ...)             \
    X(uint8_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(uint16_t __VA_OPT__(, ) __VA_ARGS__)         \
    X(uint32_t __VA_OPT__(, ) __VA_ARGS__)         \
    X(uint64_t __VA_OPT__(, ) __VA_ARGS__)
#define QUV_SIGNED_INT_TYPES(X, ...)               \
    X(int8_t __VA_OPT__(, ) __VA_ARGS__)           \
    X(int16_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(int32_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(int64_t __VA_OPT__(, ) __VA_ARGS__)
// Both, unsigned before signed at each width.
#define QUV_INT_TYPES(X, ...)                  \
    X(uint8_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(int8_t __VA_OPT__(, ) __VA_ARGS__)           \
    X(uint16_t __VA_OPT__(, ) __VA_ARGS__)         \
    X(int16_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(uint32_t __VA_OPT__(, ) __VA_ARGS__)         \
    X(int32_t __VA_OPT__(, ) __VA_ARGS__)          \
    X(uint64_t __VA_OPT__(, ) __VA_ARGS__)         \
    X(int64_t __VA_OPT__(, ) __VA_ARGS__)
// The binary floating types that arithmetic is done in (f16 is widened to
// f32 first).
#define QUV_NATIVE_FLOAT_TYPES(X, ...)             \
    X(float __VA_OPT__(, ) __VA_ARGS__)            \
    X(double __VA_OPT__(, ) __VA_ARGS__)
#define QUV_FLOAT_TYPES(X, ...)                    \
    X(f16 __VA_OPT__(, ) __VA_ARGS__)              \
    QUV_NATIVE_FLOAT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
#define QUV_COMPLEX_TYPES(X, ...)                  \
    X(Complex<float> __VA_OPT__(, ) __VA_ARGS__)   \
    X(Complex<double> __VA_OPT__(, ) __VA_ARGS__)
// Floating and complex: the types a true division stays in.
#define QUV_INEXACT_TYPES(X, ...)                  \
    QUV_FLOAT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)  \
    QUV_COMPLEX_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
// Every type but bool: the arithmetic types.
#define QUV_NUMERIC_TYPES(X, ...)                  \
    QUV_INT_TYPES(X __VA_OPT__(, ) __VA_ARGS__) \
    QUV_INEXACT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)
// Every type but the complex ones: the types with an order.
#define QUV_REAL_TYPES(X, ...)                     \
    QUV_INT_TYPES(X __VA_OPT__(, ) __VA_ARGS__) \
    QUV_FLOAT_TYPES(X __VA_OPT__(, ) __VA_ARGS__)  \
    X(bool __VA_OPT__(, ) __VA_ARGS__)
// All fourteen, in promotion order.
#define QUV_ELEMENT_TYPES(X, ...)                  \
    QUV_NUMERIC_TYPES(X __VA_OPT__(, ) __VA_ARGS__) \
    X(bool __VA_OPT__(, ) __VA_ARGS__)

namespace quv {

template <class... T>
struct TypeList {
    static constexpr std::size_t size = sizeof...(T);
};

// Carries a type through a generic lambda: f(TypeTag<float>{}).
template <class T>
struct TypeTag {
    using type = T;
};

namespace detail {
// The list of all but the first type: how a type list is made from an
// X-macro, whose items each expand to ", T" after a leading void.
template <class Void, class... T>
struct DropFirst {
    using type = TypeList<T...>;
};
}  // namespace detail

// The TypeList of an X-macro set: QUV_TYPE_LIST(QUV_FLOAT_TYPES) is
// TypeList<f16, float, double>.
#define QUV_TYPE_LIST_ITEM(T) , T
#define QUV_TYPE_LIST(SET) ::quv::detail::DropFirst<void SET(QUV_TYPE_LIST_ITEM)>::type

using UnsignedIntTypes = QUV_TYPE_LIST(QUV_UNSIGNED_INT_TYPES);
using SignedIntTypes = QUV_TYPE_LIST(QUV_SIGNED_INT_TYPES);
using IntTypes = QUV_TYPE_LIST(QUV_INT_TYPES);
using NativeFloatTypes = QUV_TYPE_LIST(QUV_NATIVE_FLOAT_TYPES);
using FloatTypes = QUV_TYPE_LIST(QUV_FLOAT_TYPES);
using ComplexTypes = QUV_TYPE_LIST(QUV_COMPLEX_TYPES);
using InexactTypes = QUV_TYPE_LIST(QUV_INEXACT_TYPES);
using NumericTypes = QUV_TYPE_LIST(QUV_NUMERIC_TYPES);
using RealTypes = QUV_TYPE_LIST(QUV_REAL_TYPES);
using ElementTypes = QUV_TYPE_LIST(QUV_ELEMENT_TYPES);

namespace detail {
template <class... L>
struct TypeListCat;
template <class... T>
struct TypeListCat<TypeList<T...>> {
    using type = TypeList<T...>;
};
template <class... T, class... U, class... L>
struct TypeListCat<TypeList<T...>, TypeList<U...>, L...> : TypeListCat<TypeList<T..., U...>, L...> {};
}  // namespace detail

// The lists one after the other, in order: a dispatch table whose row order
// differs from a set's own (bool first, say) is still made of the sets.
template <class... L>
using type_list_cat_t = typename detail::TypeListCat<L...>::type;

// Whether T is one of the list's types.
template <class T, class L>
inline constexpr bool type_list_contains_v = false;
template <class T, class... U>
inline constexpr bool type_list_contains_v<T, TypeList<U...>> = (std::is_same_v<T, U> || ...);

// Membership of the element types in the sets; false for every other C++
// type (`char` and `long long` are not integer element types here).
template <class T>
inline constexpr bool is_unsigned_int_element_v = type_list_contains_v<T, UnsignedIntTypes>;
template <class T>
inline constexpr bool is_signed_int_element_v = type_list_contains_v<T, SignedIntTypes>;
template <class T>
inline constexpr bool is_int_element_v = type_list_contains_v<T, IntTypes>;
template <class T>
inline constexpr bool is_native_float_element_v = type_list_contains_v<T, NativeFloatTypes>;
template <class T>
inline constexpr bool is_float_element_v = type_list_contains_v<T, FloatTypes>;
template <class T>
inline constexpr bool is_complex_element_v = type_list_contains_v<T, ComplexTypes>;
template <class T>
inline constexpr bool is_real_element_v = type_list_contains_v<T, RealTypes>;

static_assert(NumericTypes::size == 13 && RealTypes::size == 12 && IntTypes::size == 8);

}  // namespace quv
