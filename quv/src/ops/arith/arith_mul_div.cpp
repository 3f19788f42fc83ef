// Instances of the multiplication and division nodes, and the two panics of
// the integer division.
#include "base/error.h"
#include "ops/arith/arith.h"

namespace quv {

void panic_divide_by_zero() { panic("attempt to divide by zero"); }
void panic_divide_overflow() { panic("attempt to divide with overflow"); }

#define QUV_ARITH_INSTANCE_MUL(T) template class BinaryNode<MulKernel, IntoType<T>, IntoType<T>>;
#define QUV_ARITH_INSTANCE_DIV(T) template class BinaryNode<DivKernel, IntoType<T>, IntoType<T>>;
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_MUL)
QUV_ARITH_ELEMENT_TYPES(QUV_ARITH_INSTANCE_DIV)

}  // namespace quv
