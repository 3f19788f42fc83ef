// Instances of the cast nodes to the floating types (f16, f32, f64).
#include "ops/cast/cast.h"

namespace quv {

#define QUV_CAST_INSTANCE(T, U)                     \
    template class Op1<IntoType<T>, CastKernel<U>>; \
    template class Cast<T, U>;
QUV_CAST_PAIRS_TO_FLOAT(QUV_CAST_INSTANCE)

}  // namespace quv
