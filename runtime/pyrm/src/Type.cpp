#include "pyrm/Type.h"

#include <cstring>

namespace Pyrm {

// ---------------------------------------------------------------------------
// Field kinds

bool IsReferenceKind(FieldKind kind) noexcept {
  return kind == FieldKind::Data || kind == FieldKind::MoRef || kind == FieldKind::AnyRef;
}

bool IsArrayKind(FieldKind kind) noexcept {
  return kind == FieldKind::DataArray || kind == FieldKind::MoRefArray ||
         kind == FieldKind::AnyArray || kind == FieldKind::PrimitiveArray;
}

bool IsOptionalKind(FieldKind kind) noexcept {
  return kind >= FieldKind::OptionalBool && kind <= FieldKind::OptionalMethodName;
}

const char* FieldKindName(FieldKind kind) noexcept {
  static const char* const kNames[] = {"bool",
                                       "byte",
                                       "short",
                                       "int",
                                       "long",
                                       "float",
                                       "double",
                                       "enum",
                                       "string",
                                       "dateTime",
                                       "binary",
                                       "TypeName",
                                       "PropertyPath",
                                       "MethodName",
                                       "Uri",
                                       "optional bool",
                                       "optional short",
                                       "optional int",
                                       "optional long",
                                       "optional float",
                                       "optional enum",
                                       "optional string",
                                       "optional dateTime",
                                       "optional binary",
                                       "optional TypeName",
                                       "optional PropertyPath",
                                       "optional MethodName",
                                       "data",
                                       "moRef",
                                       "any",
                                       "data[]",
                                       "moRef[]",
                                       "any[]",
                                       "primitive[]"};
  return kNames[static_cast<unsigned>(kind)];
}

// ---------------------------------------------------------------------------
// Descriptors

const char* Type::GetName() const { return name_; }
Type* Type::GetArrayType() const { return arrayType_; }

bool DataObjectType::IsSubtypeOf(const Type* other) const noexcept {
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) {
    if (t == other) return true;
  }
  return false;
}

std::size_t DataObjectType::GetAllFieldCount() const noexcept {
  std::size_t count = 0;
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) count += t->fieldCount_;
  return count;
}

const FieldInfo& DataObjectType::GetAllField(std::size_t index) const noexcept {
  const std::size_t inherited = base_ != nullptr ? base_->GetAllFieldCount() : 0;
  return index < inherited ? base_->GetAllField(index) : fields_[index - inherited];
}

const FieldInfo* DataObjectType::FindField(const char* name) const noexcept {
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) {
    for (std::size_t i = 0; i < t->fieldCount_; ++i) {
      if (std::strcmp(t->fields_[i].name, name) == 0) return &t->fields_[i];
    }
  }
  return nullptr;
}

}  // namespace Pyrm
