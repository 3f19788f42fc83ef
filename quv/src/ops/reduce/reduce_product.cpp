// The Product nodes and their folds.
#include "ops/reduce/reduction.h"

namespace quv {

#define QUV_REDUCE_INSTANTIATE_PRODUCT(T) template class ReductionOp<IntoType<T>, ProductKernel>;
QUV_REDUCE_PRODUCT_TYPES(QUV_REDUCE_INSTANTIATE_PRODUCT)
#undef QUV_REDUCE_INSTANTIATE_PRODUCT

}  // namespace quv
