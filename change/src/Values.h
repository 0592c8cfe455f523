// Generic reading, boxing and comparison of the values held by data
// objects and arrays, shared by path resolution, reports and patches.
// Internal to libkelchange.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldKind.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainType.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Object.h"
#include "strob/Optional.h"

namespace Kel {
namespace Change {
namespace detail {

// A field kind as a type, what ForKind passes: ValueKind<M> for the kinds
// whose member type M the kind fixes (`int`, `Strob::Optional<int>`, with
// the descriptor of the value's primitive type), a tag for each other shape
// of member (pyrm/FieldKind.h's FieldShape).
template <class M>
struct ValueKind {
  using Member = M;
  const Pyrm::Type* primitive;
};
struct EnumKind {};          // the class's native enumeration, reached as 32 bits
struct OptionalEnumKind {};  // Strob::Optional of it
struct ReferenceKind {};     // one counted reference (Data, MoRef, AnyRef)
struct ArrayKind {};         // one counted reference to an array, read atomically
struct UnknownKind {};       // a kind this build does not know

template <class K>
struct IsValueKind : std::false_type {};
template <class M>
struct IsValueKind<ValueKind<M>> : std::true_type {};

// Calls f(tag) with the tag of `kind` (see above) and returns what it
// returns: the one switch on a field's kind in the change library besides
// Pyrm::VisitField's, generated from the runtime's table of kinds
// (pyrm/FieldKinds.def). A kind of a new shape does not compile here until
// the shape has a tag; a visitor that handles each tag in an `if constexpr`
// chain closed by a static_assert then does not compile until it handles
// the new one.
template <class F>
decltype(auto) ForKind(Pyrm::FieldKind kind, F&& f) {
#define KEL_CHANGE_KIND_Value(Element, Type) \
  ValueKind<Type> { &::Pyrm::Builtin::k##Element }
#define KEL_CHANGE_KIND_OptionalValue(Element, Type) \
  ValueKind<::Strob::Optional<Type>> { &::Pyrm::Builtin::k##Element }
#define KEL_CHANGE_KIND_Enum(Element, Type) \
  EnumKind {}
#define KEL_CHANGE_KIND_OptionalEnum(Element, Type) \
  OptionalEnumKind {}
#define KEL_CHANGE_KIND_Reference(Element, Type) \
  ReferenceKind {}
#define KEL_CHANGE_KIND_Array(Element, Type) \
  ArrayKind {}
#define KEL_CHANGE_KIND_CASE(Kind, Spelling, Element, Shape, Type) \
  case ::Pyrm::FieldKind::Kind:                                    \
    return f(KEL_CHANGE_KIND_##Shape(Element, Type));
  switch (kind) { PYRM_FIELD_KINDS(KEL_CHANGE_KIND_CASE) }
#undef KEL_CHANGE_KIND_CASE
#undef KEL_CHANGE_KIND_Array
#undef KEL_CHANGE_KIND_Reference
#undef KEL_CHANGE_KIND_OptionalEnum
#undef KEL_CHANGE_KIND_Enum
#undef KEL_CHANGE_KIND_OptionalValue
#undef KEL_CHANGE_KIND_Value
  return f(UnknownKind{});
}

// For the static_assert that closes a visitor's `if constexpr` chain.
template <class K>
inline constexpr bool kUnhandledKind = false;

// The descriptor of the primitive type of a value kind (null for
// enumerations, whose descriptor is the field's own type, and for the
// reference and array kinds).
inline const Pyrm::Type* PrimitiveOf(Pyrm::FieldKind kind) noexcept {
  return ForKind(kind, [](auto tag) -> const Pyrm::Type* {
    if constexpr (IsValueKind<decltype(tag)>::value) {
      return tag.primitive;
    } else {
      return nullptr;
    }
  });
}

// The type a field declares, as Place::type documents it: the primitive
// type of a value kind, the field's type otherwise.
inline const Pyrm::Type* DeclaredType(const Pyrm::FieldInfo& field) noexcept {
  const Pyrm::Type* primitive = PrimitiveOf(field.kind);
  return primitive != nullptr ? primitive : field.type;
}

// Whether the member of a kind is a counted reference to an object or an
// array (what HeldOf reads), and whether to an array.
inline bool IsHeldKind(Pyrm::FieldKind kind) noexcept {
  const Pyrm::FieldShape shape = Pyrm::InfoOf(kind).shape;
  return Pyrm::IsReferenceShape(shape) || Pyrm::IsArrayShape(shape);
}

// Equality of plain values, exactly as the generated classes compare them.
inline bool Same(const std::string& a, const std::string& b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
inline bool Same(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  return a == b;
}
inline bool Same(const Pyrm::TypeName& a, const Pyrm::TypeName& b) noexcept {
  return Same(a.ToString(), b.ToString());
}
inline bool Same(const Pyrm::MethodName& a, const Pyrm::MethodName& b) noexcept {
  return Same(a.ToString(), b.ToString());
}
inline bool Same(const Pyrm::Uri& a, const Pyrm::Uri& b) noexcept {
  return Same(a.ToString(), b.ToString());
}
inline bool Same(const Pyrm::PropertyPath& a, const Pyrm::PropertyPath& b) noexcept {
  return a.Compare(b) == 0;
}
inline bool Same(const Strob::System::DateTime& a, const Strob::System::DateTime& b) noexcept {
  return a.GetUtcTime() == b.GetUtcTime();
}
template <class T>
inline std::enable_if_t<std::is_arithmetic<T>::value, bool> Same(T a, T b) noexcept {
  return a == b;
}

// Equality with a tolerance for floating point (0: exact, as Same), and a
// NaN equal to a NaN when `nanEqual`. Both are looked at only once the
// values are found different.
template <class T>
inline bool Close(const T& a, const T& b, double tolerance, bool nanEqual) {
  if constexpr (std::is_floating_point<T>::value) {
    if (a == b) return true;
    if (nanEqual && a != a && b != b) return true;
    return tolerance > 0 && std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance;
  } else {
    (void)tolerance;
    (void)nanEqual;
    return Same(a, b);
  }
}

// Same, with a NaN equal to a NaN (the JSON form has one NaN); two unset
// optionals are the same, a set and an unset one are not.
template <class T>
inline bool SameOrNaN(const T& a, const T& b) {
  return Close(a, b, 0, true);
}
template <class T>
inline bool SameOrNaN(const Strob::Optional<T>& a, const Strob::Optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || SameOrNaN(*a, *b);
}

// Whether two values are equal as a->_IsEqual(b, false) says, except that
// a NaN equals a NaN (the JSON form has one NaN): null and an empty array
// alike, objects of one class field by field, arrays item by item. The
// same object is equal to itself. Iterative; linear in the size of the
// two graphs. Throws std::bad_alloc.
bool EqualOrNaN(const Pyrm::Any* a, const Pyrm::Any* b);

template <class T>
Strob::Ref<Pyrm::Any> Box(const T& value) {
  return Strob::Ref<Pyrm::Any>(new Pyrm::Boxed<T>(value));
}

// An enumeration's value boxed as its name (Boxed<std::string>), or as the
// number (Boxed<int>) when it has no name.
inline Strob::Ref<Pyrm::Any> BoxEnum(const Pyrm::Type* type, std::int32_t value) {
  if (type != nullptr && type->GetKind() == Pyrm::TypeKind::Enumeration) {
    const auto* e = static_cast<const Pyrm::EnumType*>(type);
    if (value >= 0 && static_cast<std::size_t>(value) < e->GetValueCount()) {
      return Box(std::string(e->GetValue(static_cast<std::size_t>(value))));
    }
  }
  return Box(static_cast<int>(value));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<Strob::Optional<T>> : std::true_type {
  using Value = T;
};

// The value of field `field` of `object`: a boxed copy of a plain value
// (null when an optional is unset), the held object or array otherwise.
inline Strob::Ref<Pyrm::Any> FieldValue(const Pyrm::FieldInfo& field,
                                        const Pyrm::DataObject* object) {
  return Pyrm::VisitField(
      field, object, [](const Pyrm::FieldInfo& f, const auto& member) -> Strob::Ref<Pyrm::Any> {
        using M = std::decay_t<decltype(member)>;
        if constexpr (std::is_same<M, Pyrm::ConstEnumField>::value) {
          if (!member.IsSet()) return {};
          return BoxEnum(f.type, member.Get());
        } else if constexpr (std::is_same<M, Pyrm::ConstHeldField>::value) {
          return Strob::Ref<Pyrm::Any>(const_cast<Pyrm::Any*>(member.Get()));
        } else if constexpr (IsOptional<M>::value) {
          if (!member.IsSet()) return {};
          return Box(*member);
        } else {
          return Box(member);
        }
      });
}

// The held object or array of a reference or array field, or null.
inline Pyrm::Any* HeldOf(const Pyrm::FieldInfo& field, const Pyrm::DataObject* object) {
  Pyrm::Any* const& member = *static_cast<Pyrm::Any* const*>(field.Address(object));
  if (Pyrm::IsArrayShape(Pyrm::InfoOf(field.kind).shape)) return Pyrm::ArrayMember::Load(member);
  return member;
}

// Calls f with a null P* for the element type P of the plain arrays of
// item type `item` (std::int32_t for an enumeration's: every enumeration is
// laid out as a 32-bit integer, which the generated code asserts with
// HasRuntimeEnumLayout, and so its array as Array<std::int32_t>); returns
// false for an item type with no plain array (pyrm/PlainTypes.def lists
// the element types).
template <class F>
bool WithPlainType(const Pyrm::Type* item, F&& f) {
  if (item == nullptr) return false;
  if (item->GetKind() == Pyrm::TypeKind::Enumeration) {
    f(static_cast<std::int32_t*>(nullptr));
    return true;
  }
  return Pyrm::VisitPlainArrayItemType(
      item,
      [&](auto tag) {
        f(static_cast<typename decltype(tag)::Type*>(nullptr));
        return true;
      },
      [] { return false; });
}

// Calls f(elements) with the typed elements of a plain array of item type
// `item` (see WithPlainType); returns false for an item type with no plain
// array.
template <class F>
bool WithElements(const Pyrm::Any* array, const Pyrm::Type* item, F&& f) {
  if (item != nullptr && item->GetKind() == Pyrm::TypeKind::Enumeration) {
    // An Array<E> of the class's native enumeration, laid out as 32 bits.
    f(reinterpret_cast<const Pyrm::Array<std::int32_t>*>(array)->GetElements());
    return true;
  }
  return WithPlainType(item, [&](auto* element) {
    using P = std::remove_pointer_t<decltype(element)>;
    f(static_cast<const Pyrm::Array<P>*>(array)->GetElements());
  });
}

// The item type of an array value, or null when it is not an array.
inline const Pyrm::Type* ItemTypeOf(const Pyrm::Any* array) {
  const Pyrm::Type* type = array->_GetType();
  if (type == nullptr || type->GetKind() != Pyrm::TypeKind::Array) return nullptr;
  return static_cast<const Pyrm::ArrayType*>(type)->GetItemType();
}

// Element `index` of a plain array, boxed (an enumeration's as BoxEnum).
inline Strob::Ref<Pyrm::Any> BoxElement(const Pyrm::Any* array, std::size_t index) {
  const Pyrm::Type* item = ItemTypeOf(array);
  Strob::Ref<Pyrm::Any> out;
  WithElements(array, item, [&](const auto& elements) {
    using E = std::decay_t<decltype(elements[0])>;
    if constexpr (std::is_same<E, std::int32_t>::value) {
      if (item->GetKind() == Pyrm::TypeKind::Enumeration) {
        out = BoxEnum(item, elements[index]);
        return;
      }
    }
    out = Box(elements[index]);
  });
  return out;
}

inline bool IsEmptyCollection(const Pyrm::Any* value) {
  const auto* c = dynamic_cast<const Pyrm::Collection*>(value);
  return c != nullptr && c->GetCollectionLength() == 0;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
