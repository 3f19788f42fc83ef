// Instances of the cast nodes to the unsigned integer types.
#include "ops/cast/cast.h"

namespace quv {

#define QUV_CAST_INSTANCE(T, U)                     \
    template class Op1<IntoType<T>, CastKernel<U>>; \
    template class Cast<T, U>;
QUV_CAST_PAIRS_TO_UNSIGNED(QUV_CAST_INSTANCE)

}  // namespace quv
