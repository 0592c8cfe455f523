// The comparison of "test": whether a place holds the operation's value.
#include <string>
#include <string_view>
#include <type_traits>

#include "PlaceValues.h"
#include "PlainArrays.h"
#include "ResolvePointer.h"
#include "Values.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::DataArrayBase;
using Strob::Ref;

namespace {

// Equal as "test" sees values: strictly, but a NaN equals a NaN.
bool SameValue(Any* a, Any* b) { return a->_IsEqual(b, false) || detail::EqualOrNaN(a, b); }

// Compares one value field of two objects of one class. For an enumeration, both the set state and
// the number must agree. A held member gives false; Matches never sends array or reference fields
// here. Every other member is compared with SameOrNaN.
bool SameMember(const FieldInfo& field, const DataObject* a, const DataObject* b) {
  return Pyrm::VisitField(field, a, [&](const FieldInfo&, const auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      const Pyrm::ConstEnumField other(field, b);
      return member.IsSet() == other.IsSet() && member.Get() == other.Get();
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      return false;  // not a value field
    } else {
      // The other side is read with the member's own type M from `b`, so both sides are compared
      // alike and a NaN equals a NaN.
      return SameOrNaN(member, field.template Value<M>(b));
    }
  });
}

}  // namespace

// Decodes the operation's JSON into the form the place expects, then compares it with what the
// place holds. When the value decodes to null, Root and held fields fail, while a data-array item
// matches only a null item. A string that is not JSON text fails a MoRefPart.
bool Matches(const Location& loc, std::string_view json, Any* root,
             const Json::DecodeOptions& options) {
  switch (loc.where) {
    case Where::Root: {
      Ref<Any> value = DecodeRoot(json, *root, options);
      return value && SameValue(root, value.get());
    }
    case Where::MoRefPart: {
      auto* moRef = static_cast<Pyrm::MoRef*>(loc.parent);
      std::string text;
      // A JSON value that is not a string cannot name a reference part, so it does not match.
      if (!ReadString(json, &text)) return false;
      return text == (loc.moRefValue ? moRef->GetId() : moRef->GetTypeName());
    }
    case Where::Field: {
      auto* object = static_cast<DataObject*>(loc.parent);
      const FieldInfo& field = *loc.field;
      // Arrays and references are compared as whole held values, the decoded one against the one
      // the field holds now.
      if (IsReferenceKind(field.kind) || IsArrayKind(field.kind)) {
        Any* current =
            IsArrayKind(field.kind) ? field.GetArray(object) : field.GetReference(object);
        Ref<Any> value = DecodeHeld(json, *field.type, options);
        return value && SameValue(current, value.get());
      }
      // A plain value field is decoded into a scratch object of the same class, and only that one
      // field is compared, so the other fields of the scratch object play no part.
      Ref<DataObject> scratch = DecodeMember(field, object, json, options);
      return SameMember(field, object, scratch.get());
    }
    case Where::Item: {
      if (IsDataArray(loc.arrayType)) {
        Any* current = static_cast<DataArrayBase*>(loc.parent)->GetAnyAt(loc.index);
        Ref<Any> value = DecodeHeld(json, *loc.arrayType->GetItemType(), options);
        // When either side is null, the result is true only if both are, e.g. a null item against
        // a JSON `null`.
        if (current == nullptr || !value) return current == nullptr && !value;
        return SameValue(current, value.get());
      }
      // The JSON is decoded as a one-item array of the place's array type. WithPlain gives the
      // element type P, so element 0 is compared with the element at loc.index.
      Ref<Any> one = Json::DecodeItem(json, *loc.arrayType, options);
      bool same = false;
      WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
        using P = std::remove_pointer_t<decltype(tag)>;
        same = SameOrNaN(Elements<P>(loc.parent)[loc.index], Elements<P>(one.get())[0]);
      });
      return same;
    }
  }
  // Reached only for a `where` outside the four enumerators.
  return false;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
