// The Product nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

QUV_REDUCE_PRODUCT_TYPES(QUV_REDUCE_NODE, ProductKernel)

}  // namespace quv
