// The values of patch operations, apart from the changes they make: a value
// taken from a place or given in the document, the JSON text of a place, a
// value decoded for a place (through the codec, one value at a time), and
// the comparison "test" makes. Nothing here touches the graph.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "ResolvePointer.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Object.h"

namespace Kel {
namespace Change {
namespace detail {

// The value an operation puts somewhere.
struct Value {
  std::string_view json;  // used when `held` is not
  Strob::Ref<Any> held;   // an object, array or boxed value to store as it is
  bool isHeld = false;
};

// The value at a present place: the held object itself (a copy when
// `copy`), or its JSON text, kept in `scratch` (whose texts stay put).
Value ValueAt(const Location& loc, bool copy, std::deque<std::string>& scratch);

// The JSON text of what a value place (a value field, a plain item, a
// part of a reference) holds.
std::string JsonAt(const Location& loc);

// The JSON of a value to be read again as another place holds it: an
// array bare (as a field of its own type holds it), an object or a boxed
// value with its "_type".
std::string TextOf(const Value& value);

// The JSON string `json` unescaped, as the codec reads it; false when it
// is not one.
bool ReadString(std::string_view json, std::string* out);

// A new instance of `like`'s class; Failure when the class has none.
DataObject* NewInstance(const DataObject* like);

// A held value (an object, array or boxed value) of type `declared`; null
// for "null".
Strob::Ref<Any> DecodeHeld(std::string_view text, const Pyrm::Type& declared,
                           const Json::DecodeOptions& options);

// A new instance of `object`'s class whose member `field` (a value
// field) is read from `text`; the other members are left at their
// defaults.
Strob::Ref<DataObject> DecodeMember(const FieldInfo& field, const DataObject* object,
                                    std::string_view text, const Json::DecodeOptions& options);

// A value for the root `root`: of its type, unless the text names another.
Strob::Ref<Any> DecodeRoot(std::string_view json, const Any& root,
                           const Json::DecodeOptions& options);

// Whether the present place holds the value `json` ("test"): strictly
// equal, but a NaN equals a NaN. `root` is the graph's root.
bool Matches(const Location& loc, std::string_view json, Any* root,
             const Json::DecodeOptions& options);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
