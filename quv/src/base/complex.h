// A complex number as a (re, im) pair with the memory layout of NumPy's
// complex types. Kernels compute on the components with their own formulas.
#pragma once

namespace quv {

template <class T>
struct Complex {
    T re{};
    T im{};
};
static_assert(sizeof(Complex<float>) == 8 && alignof(Complex<float>) == 4);
static_assert(sizeof(Complex<double>) == 16 && alignof(Complex<double>) == 8);

}  // namespace quv
