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
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Object.h"
#include "strob/Optional.h"

namespace Kel {
namespace Change {
namespace detail {

// The descriptor of the primitive type of a value kind (null for
// enumerations, whose descriptor is the field's own type).
inline const Pyrm::Type* PrimitiveOf(Pyrm::FieldKind kind) noexcept {
  namespace B = Pyrm::Builtin;
  using K = Pyrm::FieldKind;
  switch (kind) {
    case K::Bool:
    case K::OptionalBool:
      return &B::kBool;
    case K::Byte:
      return &B::kByte;
    case K::Short:
    case K::OptionalShort:
      return &B::kShort;
    case K::Int:
    case K::OptionalInt:
      return &B::kInt;
    case K::Long:
    case K::OptionalLong:
      return &B::kLong;
    case K::Float:
    case K::OptionalFloat:
      return &B::kFloat;
    case K::Double:
      return &B::kDouble;
    case K::String:
    case K::OptionalString:
      return &B::kString;
    case K::DateTime:
    case K::OptionalDateTime:
      return &B::kDateTime;
    case K::Binary:
    case K::OptionalBinary:
      return &B::kBinary;
    case K::TypeName:
    case K::OptionalTypeName:
      return &B::kTypeName;
    case K::PropertyPath:
    case K::OptionalPropertyPath:
      return &B::kPropertyPath;
    case K::MethodName:
    case K::OptionalMethodName:
      return &B::kMethodName;
    case K::Uri:
      return &B::kUri;
    default:
      return nullptr;
  }
}

// The type a field declares, as Place::type documents it.
inline const Pyrm::Type* DeclaredType(const Pyrm::FieldInfo& field) noexcept {
  if (field.kind == Pyrm::FieldKind::Enum || field.kind == Pyrm::FieldKind::OptionalEnum ||
      Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind)) {
    return field.type;
  }
  return PrimitiveOf(field.kind);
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

// Same, with a NaN equal to a NaN.
template <class T>
inline bool SameOrNaN(const T& a, const T& b) {
  return Close(a, b, 0, true);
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
  if (Pyrm::IsArrayKind(field.kind)) {
    return __atomic_load_n(static_cast<Pyrm::Any* const*>(field.Address(object)), __ATOMIC_ACQUIRE);
  }
  return *static_cast<Pyrm::Any* const*>(field.Address(object));
}

// Calls f(elements) with the typed elements of a plain array of item type
// `item` (an enumeration's as std::int32_t); returns false for an item type
// with no plain array.
template <class F>
bool WithElements(const Pyrm::Any* array, const Pyrm::Type* item, F&& f) {
  namespace B = Pyrm::Builtin;
  if (item == nullptr) return false;
  if (item->GetKind() == Pyrm::TypeKind::Enumeration) {
    // Every enumeration is laid out as a 32-bit integer (the generated code
    // asserts HasRuntimeEnumLayout), and so its array as Array<int32_t>.
    f(reinterpret_cast<const Pyrm::Array<std::int32_t>*>(array)->GetElements());
    return true;
  }
#define KEL_CHANGE_ELEMENTS(K, P)                                \
  if (item == &B::K) {                                           \
    f(static_cast<const Pyrm::Array<P>*>(array)->GetElements()); \
    return true;                                                 \
  }
  KEL_CHANGE_ELEMENTS(kInt, int)
  KEL_CHANGE_ELEMENTS(kLong, long)
  KEL_CHANGE_ELEMENTS(kShort, short)
  KEL_CHANGE_ELEMENTS(kByte, signed char)
  KEL_CHANGE_ELEMENTS(kDouble, double)
  KEL_CHANGE_ELEMENTS(kString, std::string)
  KEL_CHANGE_ELEMENTS(kTypeName, Pyrm::TypeName)
  KEL_CHANGE_ELEMENTS(kPropertyPath, Pyrm::PropertyPath)
  KEL_CHANGE_ELEMENTS(kUri, Pyrm::Uri)
#undef KEL_CHANGE_ELEMENTS
  return false;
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
