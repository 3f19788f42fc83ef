// The Min, Max, Any and All nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_NODE, MinKernel)
QUV_REDUCE_MINMAX_TYPES(QUV_REDUCE_NODE, MaxKernel)
QUV_REDUCE_ANY_TYPES(QUV_REDUCE_NODE, AnyKernel)
QUV_REDUCE_ANY_TYPES(QUV_REDUCE_NODE, AllKernel)

}  // namespace quv
