// A short tour of the core without Python: the element types, a structured
// dtype, and the cache sizes that block layouts are tuned from.
#include <cstdio>
#include <vector>

#include "base/dtype.h"
#include "base/element_type.h"
#include "mem/cpu_cache.h"

int main() {
    using namespace quv;
    std::printf("%-4s %-12s %-6s %s\n", "code", "dtype", "size", "alignment");
    for (uint8_t k = 0; k < SCALAR_KIND_COUNT; ++k) {
        Dtype d = dtype_of(static_cast<ScalarKind>(k));
        std::printf("%-4u %-12s %-6u %u\n", k, d.display().c_str(), d.itemsize(), d.alignment().value());
    }

    std::vector<DtypeField> fields;
    fields.push_back({"id", 0, Dtype::of<uint32_t>()});
    fields.push_back({"pos", 4, Dtype::of<float>()});
    fields.back().dtype.set_shape(std::vector<uint16_t>{3});
    Dtype record = Dtype::new_struct(std::move(fields), {}, 16, 4);
    std::printf("\nrecord: %s\n", record.display().c_str());

    const CacheSizes& c = cache_sizes();
    std::printf("\ncache sizes: l1d=%u l2=%u l3=%u bytes\n", c.l1d, c.l2, c.l3);
    return 0;
}
