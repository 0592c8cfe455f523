// JSON Pointers (RFC 6901) resolved to places in an object graph: a field
// of an object, an item of an array (or the place after its last item), a
// part of a managed-object reference, or the root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::Any;
using Pyrm::ArrayType;
using Pyrm::DataObject;
using Pyrm::FieldInfo;
using Pyrm::TypeKind;

enum class Where { Root, Field, Item, MoRefPart };

struct Location {
  Where where = Where::Root;
  // Root: the root. Field: the object. Item: the array (null when the array
  // field holding it is null). MoRefPart: the managed-object reference.
  Any* parent = nullptr;
  const FieldInfo* field = nullptr;      // Field; Item: the array field, if any
  DataObject* holder = nullptr;          // Item: the object whose field holds the array
  const ArrayType* arrayType = nullptr;  // Item
  std::size_t index = 0;                 // Item
  bool append = false;                   // Item: "-"
  bool moRefValue = false;               // MoRefPart: "value" (else "type")
};

// Whether the items of arrays of `type` are held (objects, boxed values,
// references) rather than plain values.
inline bool IsDataArray(const ArrayType* type) {
  const TypeKind kind = type->GetItemType()->GetKind();
  return kind != TypeKind::Primitive && kind != TypeKind::Enumeration;
}

// The length of an array, 0 for none.
inline std::size_t LengthOf(const Any* array) {
  return array == nullptr ? 0 : static_cast<const Pyrm::Collection*>(array)->GetCollectionLength();
}

inline const char* TypeNameOf(const Any* value) { return value->_GetType()->GetName(); }

// The place `pointer` names in the graph of `root`, whose type
// (root->_GetType(), passed to save a look-up) is `rootType`. Every step but the
// last must exist: a field of an object, an item of a data array, an
// object held by a reference field. The last one may be absent (an unset
// field, an index at or past the end). Throws Failure for a pointer that is
// malformed or does not fit the graph. Cost: linear in the pointer's
// length, a field lookup per step; no memory is allocated but for
// an escaped token and for the message of a failure.
Location Resolve(Pyrm::Any* root, const Pyrm::Type* rootType, std::string_view pointer);

// Whether the place holds a value (the JSON form has a member there).
bool IsPresent(const Location& loc);
// Throws Failure when the place holds no value.
void RequirePresent(const Location& loc, std::string_view pointer);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
