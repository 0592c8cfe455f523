// Generic access to the fields of data objects through their descriptors.
#include <cstring>

#include "pyrm/Array.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"

namespace Pyrm {

// ---------------------------------------------------------------------------
// Generic field access

std::int32_t FieldInfo::GetEnum(const DataObject* object) const noexcept {
  std::int32_t value = 0;
  const char* p = static_cast<const char*>(Address(object));
  // Strob::Optional<E> holds its flag first and the value at the next
  // 4-byte boundary.
  std::memcpy(&value, kind == FieldKind::OptionalEnum ? p + 4 : p, sizeof value);
  return value;
}

void FieldInfo::SetEnum(DataObject* object, std::int32_t value) const noexcept {
  char* p = static_cast<char*>(Address(object));
  std::memcpy(kind == FieldKind::OptionalEnum ? p + 4 : p, &value, sizeof value);
}

bool FieldInfo::IsOptionalEnumSet(const DataObject* object) const noexcept {
  bool set = false;
  std::memcpy(&set, Address(object), sizeof set);
  return set;
}

void FieldInfo::SetOptionalEnum(DataObject* object, bool set, std::int32_t value) const noexcept {
  char* p = static_cast<char*>(Address(object));
  std::memcpy(p, &set, sizeof set);
  if (!set) value = 0;
  std::memcpy(p + 4, &value, sizeof value);
}

Any* FieldInfo::GetReference(const DataObject* object) const noexcept {
  return *static_cast<Any* const*>(Address(object));
}

bool FieldInfo::Accepts(const Any* value) const {
  if (value == nullptr) return true;
  switch (kind) {
    case FieldKind::AnyRef:
      return true;
    case FieldKind::MoRef:
      return typeid(*value) == typeid(MoRef);
    case FieldKind::Data: {
      const auto* data = dynamic_cast<const DataObject*>(value);
      if (data == nullptr || type == nullptr) return false;
      const DataObjectType* actual = data->_GetDataType();
      return actual != nullptr && actual->IsSubtypeOf(type);
    }
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray:
      return value->_GetType() == type;
    default:
      return false;
  }
}

void FieldInfo::SetReference(DataObject* object, Any* value) const {
  if (!Accepts(value)) {
    Strob::ThrowTypeMismatchException(
        type != nullptr && type->GetTypeInfo() != nullptr ? *type->GetTypeInfo() : typeid(Any),
        typeid(*value));
  }
  Any** slot = static_cast<Any**>(Address(object));
  if (value != nullptr) value->IncRef();
  Any* old = *slot;
  *slot = value;
  if (old != nullptr) old->DecRef();
}

Any* FieldInfo::GetArray(const DataObject* object) const noexcept {
  return __atomic_load_n(static_cast<Any* const*>(Address(object)), __ATOMIC_ACQUIRE);
}

Any* FieldInfo::GetOrCreateArray(DataObject* object) const {
  Any** slot = static_cast<Any**>(Address(object));
  Any* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (current != nullptr) return current;
  auto* arrayType = static_cast<ArrayType*>(type);
  Any* fresh = arrayType->CreateInstance();
  if (fresh == nullptr) return nullptr;
  fresh->IncRef();
  Any* expected = nullptr;
  const bool installed = __atomic_compare_exchange_n(slot, &expected, fresh, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  Strob::FenceIfRequested();
  if (!installed) fresh->DecRef();
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

void FieldInfo::SetArray(DataObject* object, Any* value) const {
  if (!Accepts(value)) {
    Strob::ThrowTypeMismatchException(typeid(Collection), typeid(*value));
  }
  if (value != nullptr) value->IncRef();
  Any* old = __atomic_exchange_n(static_cast<Any**>(Address(object)), value, __ATOMIC_SEQ_CST);
  Strob::FenceIfRequested();
  if (old != nullptr) old->DecRef();
}

}  // namespace Pyrm
