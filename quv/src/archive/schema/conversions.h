// Conversion between the in-memory element type and its archive message.
// Writing cannot fail; reading judges every field of a message that came
// from a file and builds the dtype only through the dtype's own
// constructors, so that an archive can describe nothing those would refuse.
#pragma once

#include "archive/schema/messages.h"
#include "base/dtype.h"

namespace quv::archive::schema {

// The message of a dtype: a little-endian scalar or the struct's fields in
// order (names copied, element types converted recursively), the sub-array
// shape, the item size and the alignment.
Dtype to_proto(const quv::Dtype& dtype);

// The dtype of a message. Throws Error: kind InvalidArchive for every
// refusal of this conversion, TooManyDimensions for a sub-array shape of
// more than 8 entries; a struct field's refusal passes through unchanged.
// The checks run in a fixed order and the first failure is reported.
quv::Dtype from_proto(const Dtype& message);

}  // namespace quv::archive::schema
