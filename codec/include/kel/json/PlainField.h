// A value field read in place from one plain JSON token, without the
// parser: the fast path for many small changes (a patch replacing a
// number, a flag, a name), where setting up a decode would cost more than
// the value. Whatever it does not take, DecodeField reads.
//
//   if (!Kel::Json::DecodePlainField("8192", field, hardware)) {
//     Kel::Json::DecodeField("8192", field, hardware);  // and its errors
//   }
#pragma once

#include <string_view>

#include "kel/json/Export.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Json {

// Sets the member of the value field `field` of `object` from `text` when
// `text` is one token that DecodeField reads to the same value: a JSON
// number for a numeric field (an integer without fraction, exponent or
// leading zero, within the member's range; floating point correctly
// rounded), true or false for a boolean, and a string of printable ASCII
// without escapes for a string, an enumeration (one of its values) or a
// date-time (one DecodeField accepts). Returns false, changing nothing, for
// any other text (null, escapes, white space, a value out of range or not
// of the field's kind) and for the other kinds (binary, names, paths, URIs,
// references, arrays). Throws std::bad_alloc only.
KEL_JSON_API bool DecodePlainField(std::string_view text, const Pyrm::FieldInfo& field,
                                   Pyrm::DataObject* object);

}  // namespace Json
}  // namespace Kel
