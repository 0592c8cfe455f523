// Generic visit of the fields of data objects: one call of a visitor per
// field, with the field's descriptor and its member in a typed form.
//
// - A value kind passes the member itself, as `V&` (or `const V&` when the
//   object is const), V being the kind's member type from
//   PYRM_FOR_EACH_VALUE_FIELD_KIND: bool, signed char, short, int, long,
//   float, double, std::string, Strob::System::DateTime,
//   std::vector<unsigned char>, TypeName, PropertyPath, MethodName, Uri, or
//   Strob::Optional of one of them. Each value kind has a type of its own,
//   so the member's type tells the kind.
// - Enum and OptionalEnum pass an EnumField (ConstEnumField): the value as
//   32 bits and as the enumeration's value string.
// - Reference and array kinds pass a HeldField (ConstHeldField): the held
//   object or array, and checked, counted replacement.
//
// The visitor is called as visitor(const FieldInfo& field, Member& member)
// and usually is a generic lambda; `field.kind` tells a data reference from
// a managed-object one, and the descriptor gives the name and types. A
// reader of every field of any object, e.g. the start of a text encoder:
//
//   void Print(const Pyrm::DataObject* object, std::ostream& out) {
//     Pyrm::VisitFields(object, [&](const Pyrm::FieldInfo& field, const auto& member) {
//       using M = std::decay_t<decltype(member)>;
//       out << field.name << ": ";
//       if constexpr (std::is_same_v<M, std::string>) {
//         out << member;
//       } else if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
//         const char* name = member.GetName();  // null when unset or unnamed
//         out << (name != nullptr ? name : "-");
//       } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
//         out << (member.Get() != nullptr ? member.Get()->_GetType()->GetName() : "null");
//       } else {
//         out << "(" << Pyrm::FieldKindName(field.kind) << ")";
//       }
//       out << "\n";
//     });
//   }
//
// and a writer sets members the same way on a non-const object:
// `member = value` for value kinds, `member.SetName("running")` for
// enumerations, `member.Set(new Pyrm::MoRef("Folder", "group-1"))` for
// references (a refused value is released).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pyrm/Type.h"

namespace Pyrm {

// An Enum or OptionalEnum field of one object, read-only. Cheap to copy;
// valid while the object lives.
class PYRM_API ConstEnumField {
 public:
  // Throws Strob::TypeMismatchException unless `field` is an enumeration.
  ConstEnumField(const FieldInfo& field, const DataObject* object);

  const FieldInfo& Field() const noexcept { return *field_; }
  // The enumeration's descriptor, or null when the field names none.
  const EnumType* GetType() const noexcept;
  bool IsOptional() const noexcept { return field_->kind == FieldKind::OptionalEnum; }
  // False only for an unset optional enumeration.
  bool IsSet() const;
  // The 32-bit value (0 when unset).
  std::int32_t Get() const { return field_->GetEnum(object_); }
  // The value string ("running"), or null when unset or when the value has
  // no string in the enumeration. Constant time.
  const char* GetName() const;

 protected:
  const FieldInfo* field_;
  const DataObject* object_;
};

// An Enum or OptionalEnum field of one object, writable.
class PYRM_API EnumField : public ConstEnumField {
 public:
  // Throws Strob::TypeMismatchException unless `field` is an enumeration.
  EnumField(const FieldInfo& field, DataObject* object) : ConstEnumField(field, object) {}

  // Stores the 32-bit value (not checked against the enumeration's range);
  // an optional becomes set.
  void Set(std::int32_t value) const { field_->SetEnum(Object(), value); }
  // Stores the value whose string is `name`; returns false, changing
  // nothing, when the enumeration has no such value (or the field names no
  // enumeration). Linear in the number of values.
  bool SetName(std::string_view name) const;
  // Unsets an optional enumeration. Throws Strob::TypeMismatchException
  // on a plain one, which is always set.
  void Unset() const { field_->SetOptionalEnum(Object(), false, 0); }

 private:
  DataObject* Object() const noexcept { return const_cast<DataObject*>(object_); }
};

// A reference (Data, MoRef, AnyRef) or array field of one object,
// read-only. Cheap to copy; valid while the object lives.
class PYRM_API ConstHeldField {
 public:
  // Throws Strob::TypeMismatchException unless `field` is a reference or
  // array field.
  ConstHeldField(const FieldInfo& field, const DataObject* object);

  const FieldInfo& Field() const noexcept { return *field_; }
  bool IsArray() const noexcept { return IsArrayKind(field_->kind); }
  // The declared type: the data type (kMoRef, kAny for the other reference
  // kinds) of a reference, the ArrayType of an array.
  Type* GetType() const noexcept { return field_->type; }
  // The held object or array, or null; nothing is created.
  const Any* Get() const;
  // True when `value` may be stored (null may).
  bool Accepts(const Any* value) const { return field_->Accepts(value); }

 protected:
  const FieldInfo* field_;
  const DataObject* object_;
};

// A reference or array field of one object, writable.
class PYRM_API HeldField : public ConstHeldField {
 public:
  // Throws Strob::TypeMismatchException unless `field` is a reference or
  // array field.
  HeldField(const FieldInfo& field, DataObject* object) : ConstHeldField(field, object) {}

  Any* Get() const { return const_cast<Any*>(ConstHeldField::Get()); }
  // Arrays: the held array, created empty first when null (null when the
  // array type has no instantiation). References: the held object.
  Any* GetOrCreate() const;
  // Stores `value` (null allowed), taking a reference on it first, as
  // FieldInfo::SetReference and SetArray do: a refused count-0 value is
  // destroyed. Throws Strob::TypeMismatchException, changing nothing, when
  // the field does not accept `value`.
  void Set(Any* value) const;

 private:
  DataObject* Object() const noexcept { return const_cast<DataObject*>(object_); }
};

namespace detail {

template <bool kConst>
struct FieldVisitForms {
  using Object = DataObject;
  using Enum = EnumField;
  using Held = HeldField;
  template <class V>
  using Member = V&;
};
template <>
struct FieldVisitForms<true> {
  using Object = const DataObject;
  using Enum = ConstEnumField;
  using Held = ConstHeldField;
  template <class V>
  using Member = const V&;
};

// Throws Strob::TypeMismatchException for a kind this runtime does not know.
[[noreturn]] PYRM_API void ThrowUnknownFieldKind(const FieldInfo& field);

// One case per row of pyrm/FieldKinds.def, by the row's shape: a row of a
// shape without a PYRM_DETAIL_VISIT_<shape> macro here does not compile.
#define PYRM_DETAIL_VISIT_Value(Type) \
  return static_cast<Result>(visitor(field, field.template Value<Type>(object)));
#define PYRM_DETAIL_VISIT_OptionalValue(Type) \
  return static_cast<Result>(visitor(field, field.template Value<::Strob::Optional<Type>>(object)));
#define PYRM_DETAIL_VISIT_Enum(Type)                    \
  {                                                     \
    typename Forms::Enum member(field, object);         \
    return static_cast<Result>(visitor(field, member)); \
  }
#define PYRM_DETAIL_VISIT_OptionalEnum(Type) PYRM_DETAIL_VISIT_Enum(Type)
#define PYRM_DETAIL_VISIT_Reference(Type)               \
  {                                                     \
    typename Forms::Held member(field, object);         \
    return static_cast<Result>(visitor(field, member)); \
  }
#define PYRM_DETAIL_VISIT_Array(Type) PYRM_DETAIL_VISIT_Reference(Type)
#define PYRM_DETAIL_VISIT_CASE(Kind, Spelling, Element, Shape, Type) \
  case FieldKind::Kind:                                              \
    PYRM_DETAIL_VISIT_##Shape(Type)

template <bool kConst, class Visitor>
decltype(auto) VisitFieldAs(const FieldInfo& field,
                            typename FieldVisitForms<kConst>::Object* object, Visitor& visitor) {
  using Forms = FieldVisitForms<kConst>;
  using Result =
      std::invoke_result_t<Visitor&, const FieldInfo&, typename Forms::template Member<bool>>;
  switch (field.kind) { PYRM_FIELD_KINDS(PYRM_DETAIL_VISIT_CASE) }
  ThrowUnknownFieldKind(field);
}

#undef PYRM_DETAIL_VISIT_CASE
#undef PYRM_DETAIL_VISIT_Array
#undef PYRM_DETAIL_VISIT_Reference
#undef PYRM_DETAIL_VISIT_OptionalEnum
#undef PYRM_DETAIL_VISIT_Enum
#undef PYRM_DETAIL_VISIT_OptionalValue
#undef PYRM_DETAIL_VISIT_Value

}  // namespace detail

// Calls visitor(field, member) once with the typed member of `field` in
// `object` (see the top of this header). `field` must be a field of the
// object's class or of a base: take it from object->_GetDataType(), or use
// VisitFields. Returns what the visitor returns (every call of the visitor
// must return the same type). Costs one switch on the kind; throws what the
// visitor throws.
template <class Visitor>
decltype(auto) VisitField(const FieldInfo& field, DataObject* object, Visitor&& visitor) {
  return detail::VisitFieldAs<false>(field, object, visitor);
}
template <class Visitor>
decltype(auto) VisitField(const FieldInfo& field, const DataObject* object, Visitor&& visitor) {
  return detail::VisitFieldAs<true>(field, object, visitor);
}

// Moves the member of `field` from `from` to `to`, two instances of the
// field's class (or of subclasses) that no other thread uses: a value is
// moved (`from` keeps a valid, unspecified value), an enumeration copied,
// a reference or an array handed over (`from`'s becomes null; the one `to`
// held is released). The value is not checked: it fitted `from`. Costs one
// dispatch on the kind; throws only for a kind this runtime does not know.
PYRM_API void MoveMember(const FieldInfo& field, DataObject* from, DataObject* to);
// Swaps the member of `field` between `a` and `b`, two instances of the
// field's class (or of subclasses) that no other thread uses. Counts of
// held objects do not change. Costs one dispatch on the kind.
PYRM_API void SwapMembers(const FieldInfo& field, DataObject* a, DataObject* b) noexcept;

// Visits every field of `object`'s class, inherited ones first, in
// declaration order; nothing for an object whose class has no descriptor.
// Linear in the number of fields; throws what the visitor throws, and
// stops there.
template <class Visitor>
void VisitFields(DataObject* object, Visitor&& visitor) {
  const DataObjectType* type = object->_GetDataType();
  if (type == nullptr) return;
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    detail::VisitFieldAs<false>(type->GetAllField(i), object, visitor);
  }
}
template <class Visitor>
void VisitFields(const DataObject* object, Visitor&& visitor) {
  const DataObjectType* type = object->_GetDataType();
  if (type == nullptr) return;
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    detail::VisitFieldAs<true>(type->GetAllField(i), object, visitor);
  }
}

}  // namespace Pyrm
