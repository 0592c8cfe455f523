// The values of patch operations: taken from places, given as JSON text,
// decoded for the place they go into.
#include "PlaceValues.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "JsonReader.h"
#include "OperationFailure.h"
#include "ResolvePointer.h"
#include "Values.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::DataArrayBase;
using Pyrm::Type;
using Strob::Ref;

namespace {

// Whether the JSON text is an object with a "_type" member.
bool NamesType(std::string_view json, std::size_t maxDepth) {
  // Looks only at the top-level member names, skipping each value, and stops at the first "_type".
  try {
    Reader reader(json, maxDepth);
    // A non-object or "{}" names no type.
    if (!reader.Take('{') || reader.Take('}')) return false;
    do {
      const std::string key = reader.String();
      reader.Expect(':', ":");
      if (key == "_type") return true;
      reader.Value();
    } while (reader.Take(','));
  } catch (const ReadError&) {
    // The codec says what is wrong.
  }
  // Malformed text also gives false, so DecodeRoot decodes it as the root's type and the codec
  // reports the error.
  return false;
}

}  // namespace

// Reference and array fields, items of data arrays and the root are taken as held objects. Every
// other place is taken as JSON text through JsonAt.
Value ValueAt(const Location& loc, bool copy, std::deque<std::string>& scratch) {
  Value value;
  Any* held = nullptr;
  bool isHeld = false;
  if (loc.where == Where::Field &&
      (IsReferenceKind(loc.field->kind) || IsArrayKind(loc.field->kind))) {
    auto* object = static_cast<DataObject*>(loc.parent);
    held = IsArrayKind(loc.field->kind) ? loc.field->GetArray(object)
                                        : loc.field->GetReference(object);
    isHeld = true;
  } else if (loc.where == Where::Item && IsDataArray(loc.arrayType)) {
    held = static_cast<DataArrayBase*>(loc.parent)->GetAnyAt(loc.index);
    isHeld = true;
  } else if (loc.where == Where::Root) {
    held = loc.parent;
    isHeld = true;
  }
  if (isHeld) {
    value.isHeld = true;
    // The root is always cloned, even without `copy`. A null held value stays null, which TextOf
    // writes as "null".
    if (held != nullptr && (copy || loc.where == Where::Root)) {
      value.held.reset(held->_Clone());
    } else {
      value.held.reset(held);
    }
    return value;
  }
  // A deque keeps its existing strings in place on push_back, so views returned by earlier calls
  // stay valid.
  scratch.push_back(JsonAt(loc));
  value.json = scratch.back();
  return value;
}

std::string JsonAt(const Location& loc) {
  if (loc.where == Where::MoRefPart) {
    auto* moRef = static_cast<Pyrm::MoRef*>(loc.parent);
    // "value" gives the reference's id and "type" its type name, each as a JSON string.
    return Json::Quote(loc.moRefValue ? moRef->GetId() : moRef->GetTypeName());
  }
  if (loc.where == Where::Field) {
    return Json::EncodeField(*loc.field, *static_cast<DataObject*>(loc.parent));
  }
  // A plain item: boxed (an enumeration's as its name), written as an
  // item of its array is.
  const Ref<Any> item = BoxElement(loc.parent, loc.index);
  // BoxElement gives null for element types it cannot box.
  if (!item) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be read");
  return Json::EncodeValue(item.get(), *item->_GetType());
}

std::string TextOf(const Value& value) {
  if (!value.isHeld) return std::string(value.json);
  if (!value.held) return "null";
  const Type* type = value.held->_GetType();
  // Arrays are written bare with their own type. Everything else goes through Encode, which writes
  // the "_type".
  if (type->GetKind() == TypeKind::Array) return Json::EncodeValue(value.held.get(), *type);
  return Json::Encode(value.held.get());
}

bool ReadString(std::string_view json, std::string* out) {
  // Only text starting with a quote is tried. Decode errors become false rather than propagating.
  if (json.empty() || json.front() != '"') return false;
  try {
    *out = Json::Unquote(json);
  } catch (const Json::DecodeError&) {
    return false;
  }
  return true;
}

DataObject* NewInstance(const DataObject* like) {
  DataObject* object = like->_GetDataType()->CreateInstance();
  if (object == nullptr) {
    Fail(std::string(like->_GetDataType()->GetName()) + " cannot be instantiated");
  }
  return object;
}

Ref<Any> DecodeHeld(std::string_view text, const Type& declared,
                    const Json::DecodeOptions& options) {
  // Only the exact text "null" short-circuits; text with surrounding whitespace goes to the codec.
  if (text == "null") return Ref<Any>();
  return Json::Decode(text, declared, options);
}

Ref<DataObject> DecodeMember(const FieldInfo& field, const DataObject* object,
                             std::string_view text, const Json::DecodeOptions& options) {
  // Refused before any instance is made, so no allocation is wasted on a value that cannot go in.
  if (text == "null" && !IsOptionalKind(field.kind)) {
    Fail(std::string("field \"") + field.name + "\" is required: null is not a value for it");
  }
  // The member is decoded into a fresh instance of the object's class, never into `object`, so a
  // failing decode leaves the graph as it was.
  Ref<DataObject> scratch(NewInstance(object));
  Json::DecodeField(text, field, scratch.get(), options);
  return scratch;
}

// A value for the root: of the root's type, unless it names another.
Ref<Any> DecodeRoot(std::string_view json, const Any& root, const Json::DecodeOptions& options) {
  // Text naming a type is decoded without a declared type, so its own "_type" chooses the class.
  if (NamesType(json, options.maxDepth)) return Json::Decode(json, options);
  return DecodeHeld(json, *root._GetType(), options);
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
