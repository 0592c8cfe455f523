// Generic access to the fields of data objects through their descriptors.
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"

namespace Pyrm {

namespace {

// Enumeration members are reached as 32-bit values: a plain one is the
// value itself; an optional one has the layout of Optional<std::int32_t>,
// which the generated code asserts for every enumeration
// (HasRuntimeEnumLayout).
using OptionalEnumLayout = Strob::Optional<std::int32_t>;
// The flag and value offsets come from Optional<std::int32_t> itself. The raw byte accesses below
// therefore follow its real layout and do not assume an order.
constexpr std::size_t kEnumFlagOffset = OptionalEnumLayout::FlagOffset();
constexpr std::size_t kEnumValueOffset = OptionalEnumLayout::ValueOffset();
static_assert(kEnumFlagOffset + sizeof(bool) <= sizeof(OptionalEnumLayout) &&
                  kEnumValueOffset + sizeof(std::int32_t) <= sizeof(OptionalEnumLayout),
              "the optional's flag and value lie inside it");

// The type a caller passed: the value's class, or std::nullptr_t for null.
const std::type_info& TypeOfValue(const Any* value) noexcept {
  // typeid on a dereferenced polymorphic object gives its dynamic class. Null has no object to
  // inspect, so std::nullptr_t names it in mismatch messages.
  return value != nullptr ? typeid(*value) : typeid(std::nullptr_t);
}

// The reference that SetReference and SetArray take on their value before
// any check. Until Keep() hands it to the field, it is released when the
// scope ends, normally or by an exception, so that a refused value with
// count 0 is destroyed rather than leaked (a mismatch reads the value's
// type for its message before it is thrown, so before the release).
class TakenReference {
 public:
  // The reference is taken at once, so the value stays alive through the checks even when it
  // arrived with a count of 0.
  explicit TakenReference(Any* value) : value_(value) {
    if (value_ != nullptr) value_->IncRef();
  }
  TakenReference(const TakenReference&) = delete;
  TakenReference& operator=(const TakenReference&) = delete;
  // After Keep() value_ is null, so this releases only a value the field refused.
  ~TakenReference() {
    if (value_ != nullptr) value_->DecRef();
  }
  // The value, whose reference now belongs to the caller.
  Any* Keep() noexcept {
    Any* value = value_;
    value_ = nullptr;
    return value;
  }

 private:
  Any* value_;
};

// Whether `value` may be held by a reference or array field of `field`'s
// kind; the kind has been checked.
bool AcceptsHeld(const FieldInfo& field, const Any* value) {
  // Null fits every kind, so any reference or array field can be cleared.
  if (value == nullptr) return true;
  switch (field.kind) {
    case FieldKind::AnyRef:
      return true;
    case FieldKind::MoRef:
      // The class must be exactly MoRef; a derived class is refused.
      return typeid(*value) == typeid(MoRef);
    case FieldKind::Data: {
      const auto* data = dynamic_cast<const DataObject*>(value);
      // A value that is not a DataObject is refused, as is any value for a field without a
      // descriptor.
      if (data == nullptr || field.type == nullptr) return false;
      const DataObjectType* actual = data->_GetDataType();
      return actual != nullptr && actual->IsSubtypeOf(field.type);
    }
    default:  // array kinds
      // Array kinds compare descriptors by identity; no subtype relation is consulted.
      return value->_GetType() == field.type;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds and types

const std::type_info& FieldInfo::HeldType() const noexcept {
  // The result is the expected side of every mismatch message; value kinds map to their C++ type
  // through the macro list.
  switch (kind) {
#define PYRM_HELD_TYPE(Kind, V) \
  case FieldKind::Kind:         \
    return typeid(V);
    PYRM_FOR_EACH_VALUE_FIELD_KIND(PYRM_HELD_TYPE)
#undef PYRM_HELD_TYPE
    case FieldKind::Enum:
    case FieldKind::OptionalEnum:
    case FieldKind::Data:
    case FieldKind::MoRef:
      // The descriptor's own type_info is preferred. Without it, enumerations fall back to
      // std::int32_t and Data and MoRef fields to DataObject.
      if (type != nullptr && type->GetTypeInfo() != nullptr) return *type->GetTypeInfo();
      return kind == FieldKind::Enum || kind == FieldKind::OptionalEnum ? typeid(std::int32_t)
                                                                        : typeid(DataObject);
    case FieldKind::AnyRef:
      return typeid(Any);
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray:
      if (type != nullptr && type->GetTypeInfo() != nullptr) return *type->GetTypeInfo();
      return typeid(Collection);
  }
  // Reached only for a kind value outside every case above.
  return typeid(void);  // not a kind the runtime knows
}

// The field's held type is always the expected side and the caller's type the actual side.
void FieldInfo::ThrowMismatch(const std::type_info& actual) const {
  Strob::ThrowTypeMismatchException(HeldType(), actual);
}

void FieldInfo::CheckEnumAccess(FieldKind expected, const std::type_info& requested,
                                const std::type_info& enumeration,
                                const std::type_info& optional) const {
  // The enumerations match only when the field has a descriptor whose type_info equals the
  // caller's enumeration.
  const bool sameEnumeration =
      type != nullptr && type->GetTypeInfo() != nullptr && *type->GetTypeInfo() == enumeration;
  if (sameEnumeration && kind == expected) return;
  // An optional member of the caller's enumeration: name its whole type.
  if (sameEnumeration && kind == FieldKind::OptionalEnum) {
    Strob::ThrowTypeMismatchException(optional, requested);
  }
  // Every other case, a different enumeration or a non-enumeration field, reports the field's held
  // type against the caller's request.
  ThrowMismatch(requested);
}

// ---------------------------------------------------------------------------
// Enumerations

std::int32_t FieldInfo::GetEnum(const DataObject* object) const {
  // Both enumeration kinds can be read; for an optional member the flag is not consulted, so an
  // unset one yields its stored value (0 after SetOptionalEnum clears it).
  if (kind != FieldKind::Enum && kind != FieldKind::OptionalEnum) {
    ThrowMismatch(typeid(std::int32_t));
  }
  std::int32_t value = 0;
  const char* p = static_cast<const char*>(Address(object));
  // memcpy reads the raw member bytes without a typed access; a plain member's value starts at the
  // member's address.
  std::memcpy(&value, kind == FieldKind::OptionalEnum ? p + kEnumValueOffset : p, sizeof value);
  return value;
}

void FieldInfo::SetEnum(DataObject* object, std::int32_t value) const {
  // Assigning a value to an optional member also marks it set.
  if (kind == FieldKind::OptionalEnum) return SetOptionalEnum(object, true, value);
  if (kind != FieldKind::Enum) ThrowMismatch(typeid(std::int32_t));
  std::memcpy(Address(object), &value, sizeof value);
}

bool FieldInfo::IsOptionalEnumSet(const DataObject* object) const {
  // The caller's request is reported as the whole Optional type.
  if (kind != FieldKind::OptionalEnum) ThrowMismatch(typeid(OptionalEnumLayout));
  bool set = false;
  std::memcpy(&set, static_cast<const char*>(Address(object)) + kEnumFlagOffset, sizeof set);
  return set;
}

void FieldInfo::SetOptionalEnum(DataObject* object, bool set, std::int32_t value) const {
  if (kind != FieldKind::OptionalEnum) ThrowMismatch(typeid(OptionalEnumLayout));
  char* p = static_cast<char*>(Address(object));
  // Clearing also zeroes the value, so a later GetEnum on the member reads 0.
  if (!set) value = 0;  // as Optional::Unset leaves it
  std::memcpy(p + kEnumFlagOffset, &set, sizeof set);
  std::memcpy(p + kEnumValueOffset, &value, sizeof value);
}

// ---------------------------------------------------------------------------
// References and arrays

bool FieldInfo::Accepts(const Any* value) const {
  // A field of another kind throws instead of returning false; false means only that the value's
  // class does not fit.
  if (!IsReferenceKind(kind) && !IsArrayKind(kind)) ThrowMismatch(TypeOfValue(value));
  return AcceptsHeld(*this, value);
}

Any* FieldInfo::GetReference(const DataObject* object) const {
  if (!IsReferenceKind(kind)) ThrowMismatch(typeid(Any));
  // The stored pointer is returned as is, with no reference added.
  return *static_cast<Any* const*>(Address(object));
}

void FieldInfo::SetReference(DataObject* object, Any* value) const {
  // If the check below throws, the destructor of taken releases the reference again.
  TakenReference taken(value);
  if (!IsReferenceKind(kind) || !AcceptsHeld(*this, value)) ThrowMismatch(TypeOfValue(value));
  Any** slot = static_cast<Any**>(Address(object));
  // The old value is released only after the slot holds the new one. Storing the object already
  // held is then harmless: with count 1, taken raises it to 2 and the release brings it back to 1.
  Any* old = *slot;
  *slot = taken.Keep();
  if (old != nullptr) old->DecRef();
}

Any* FieldInfo::GetArray(const DataObject* object) const {
  if (!IsArrayKind(kind)) ThrowMismatch(typeid(Collection));
  // The slot is read through ArrayMember::Load, not a plain pointer read; no reference is added.
  return ArrayMember::Load(*static_cast<Any* const*>(Address(object)));
}

Any* FieldInfo::GetOrCreateArray(DataObject* object) const {
  if (!IsArrayKind(kind)) ThrowMismatch(typeid(Collection));
  // The descriptor is used as an ArrayType to make a new instance when the slot is empty; with no
  // descriptor the factory yields null.
  auto* arrayType = static_cast<ArrayType*>(type);
  return ArrayMember::GetOrCreate(*static_cast<Any**>(Address(object)), [arrayType] {
    return arrayType != nullptr ? arrayType->CreateInstance() : nullptr;
  });
}

void FieldInfo::SetArray(DataObject* object, Any* value) const {
  TakenReference taken(value);
  if (!IsArrayKind(kind) || !AcceptsHeld(*this, value)) ThrowMismatch(TypeOfValue(value));
  // Exchange stores the kept reference and returns the previous occupant, which this field then
  // releases.
  Any* old = ArrayMember::Exchange(*static_cast<Any**>(Address(object)), taken.Keep());
  if (old != nullptr) old->DecRef();
}

// ---------------------------------------------------------------------------
// Generic member operations

namespace {

// The bytes of an enumeration member (see OptionalEnumLayout above).
std::size_t EnumMemberSize(FieldKind kind) noexcept {
  // An optional member copies the whole Optional, flag included; a plain member copies four bytes.
  return kind == FieldKind::OptionalEnum ? sizeof(OptionalEnumLayout) : sizeof(std::int32_t);
}

}  // namespace

// The visitor dispatches on the wrapper type of `from`'s member. Enumeration bytes are copied,
// held pointers are transferred with the source left null, and value members are move-assigned.
void MoveMember(const FieldInfo& field, DataObject* from, DataObject* to) {
  VisitField(field, from, [&](const FieldInfo&, auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, EnumField>) {
      std::memcpy(field.Address(to), field.Address(from), EnumMemberSize(field.kind));
    } else if constexpr (std::is_same_v<M, HeldField>) {
      // Ownership passes from source to target without touching the moved value's count; only
      // target's previous value is released.
      Any*& source = field.Value<Any*>(from);
      Any*& target = field.Value<Any*>(to);
      Any* old;
      if (member.IsArray()) {
        // The inner Exchange empties source first, then its value is installed in target through
        // the outer one.
        old = ArrayMember::Exchange(target,
                                    ArrayMember::Exchange(source, static_cast<Any*>(nullptr)));
      } else {
        old = target;
        target = source;
        source = nullptr;
      }
      if (old != nullptr) old->DecRef();
    } else {
      // member refers to `from`'s own member, so this uses the member type's move assignment.
      field.Value<M>(to) = std::move(member);
    }
  });
}

// Each object only trades pointers or bytes with the other, so no reference counts change.
void SwapMembers(const FieldInfo& field, DataObject* a, DataObject* b) noexcept {
  VisitField(field, a, [&](const FieldInfo&, auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, EnumField>) {
      // The buffer is sized for the larger, optional layout, so it serves both enumeration kinds.
      unsigned char bytes[sizeof(OptionalEnumLayout)];
      const std::size_t size = EnumMemberSize(field.kind);
      std::memcpy(bytes, field.Address(a), size);
      std::memcpy(field.Address(a), field.Address(b), size);
      std::memcpy(field.Address(b), bytes, size);
    } else if constexpr (std::is_same_v<M, HeldField>) {
      Any*& x = field.Value<Any*>(a);
      Any*& y = field.Value<Any*>(b);
      if (member.IsArray()) {
        // x's value goes into y, y's old value comes back from the inner Exchange and goes into x.
        // Every access uses ArrayMember.
        ArrayMember::Exchange(x, ArrayMember::Exchange(y, ArrayMember::Load(x)));
      } else {
        std::swap(x, y);
      }
    } else {
      using std::swap;
      // With using std::swap in scope, an unqualified call picks a member type's own swap when
      // argument-dependent lookup finds one.
      swap(member, field.Value<M>(b));
    }
  });
}

// ---------------------------------------------------------------------------
// The visitor's members

namespace detail {

void ThrowUnknownFieldKind(const FieldInfo& field) {
  // Reports FieldKind as the expected type against the field's held type.
  Strob::ThrowTypeMismatchException(typeid(FieldKind), field.HeldType());
}

}  // namespace detail

ConstEnumField::ConstEnumField(const FieldInfo& field, const DataObject* object)
    : field_(&field), object_(object) {
  // Only enumeration members can be wrapped; any other kind throws at construction.
  if (field.kind != FieldKind::Enum && field.kind != FieldKind::OptionalEnum) {
    Strob::ThrowTypeMismatchException(field.HeldType(), typeid(std::int32_t));
  }
}

const EnumType* ConstEnumField::GetType() const noexcept {
  const Type* type = field_->type;
  // A missing descriptor, or one that is not an enumeration, gives null, so name lookups return
  // nothing instead of failing.
  return type != nullptr && type->GetKind() == TypeKind::Enumeration
             ? static_cast<const EnumType*>(type)
             : nullptr;
}

bool ConstEnumField::IsSet() const {
  // A plain enumeration member is always set.
  return field_->kind == FieldKind::Enum || field_->IsOptionalEnumSet(object_);
}

const char* ConstEnumField::GetName() const {
  const EnumType* type = GetType();
  if (type == nullptr || !IsSet()) return nullptr;
  const std::int32_t value = Get();
  // A value with no entry has no name. The negative test comes first, so the cast to size_t cannot
  // wrap: -1 is refused before it could become a huge index.
  if (value < 0 || static_cast<std::size_t>(value) >= type->GetValueCount()) return nullptr;
  return type->GetValue(static_cast<std::size_t>(value));
}

// A linear scan in which the first matching name's index becomes the value. With no match, or no
// enumeration descriptor, it returns false and leaves the member unchanged.
bool EnumField::SetName(std::string_view name) const {
  const EnumType* type = GetType();
  if (type == nullptr) return false;
  for (std::size_t i = 0; i < type->GetValueCount(); ++i) {
    if (name == type->GetValue(i)) {
      Set(static_cast<std::int32_t>(i));
      return true;
    }
  }
  return false;
}

ConstHeldField::ConstHeldField(const FieldInfo& field, const DataObject* object)
    : field_(&field), object_(object) {
  // Both reference and array kinds are accepted; IsArray() later picks the path.
  if (!IsReferenceKind(field.kind) && !IsArrayKind(field.kind)) {
    Strob::ThrowTypeMismatchException(field.HeldType(), typeid(Any));
  }
}

const Any* ConstHeldField::Get() const {
  return IsArray() ? field_->GetArray(object_) : field_->GetReference(object_);
}

Any* HeldField::GetOrCreate() const {
  // A reference has nothing to create, so its current pointer, possibly null, is returned.
  return IsArray() ? field_->GetOrCreateArray(Object()) : field_->GetReference(object_);
}

void HeldField::Set(Any* value) const {
  if (IsArray()) {
    field_->SetArray(Object(), value);
  } else {
    field_->SetReference(Object(), value);
  }
}

}  // namespace Pyrm
