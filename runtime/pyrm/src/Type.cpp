/*
 * Classifies field kinds by testing one bit of a 64-bit mask per kind, and answers questions about
 * data-object descriptors by walking the chain of `base_` pointers from a type up to its root.
 * Each walk starts at the type itself, so a type's own fields and its bases' fields are all
 * reached. Field positions put inherited fields first, from the root down, while a search by name
 * looks at the most derived type first.
 */
#include "pyrm/Type.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Pyrm {

// ---------------------------------------------------------------------------
// Field kinds

namespace {

constexpr std::uint64_t kReferenceKinds = KindsWith(IsReferenceShape);
constexpr std::uint64_t kArrayKinds = KindsWith(IsArrayShape);
constexpr std::uint64_t kOptionalKinds = KindsWith(IsOptionalShape);
constexpr std::uint64_t kRequiredKinds = KindsWith(IsRequiredShape);

// Whether `kind` is one of `kinds`; false for a number that is no kind.
// (One test and no load: these are called on every held member's access.)
bool OneOf(std::uint64_t kinds, FieldKind kind) noexcept {
  // The bound rejects a value cast from a number that is no kind before it becomes a shift count,
  // so such a value answers false instead of reading an unrelated bit.
  const auto bit = static_cast<std::size_t>(kind);
  return bit < kFieldKindCount && ((kinds >> bit) & 1u) != 0;
}

}  // namespace

bool IsReferenceKind(FieldKind kind) noexcept { return OneOf(kReferenceKinds, kind); }
bool IsArrayKind(FieldKind kind) noexcept { return OneOf(kArrayKinds, kind); }
bool IsOptionalKind(FieldKind kind) noexcept { return OneOf(kOptionalKinds, kind); }
bool IsRequiredKind(FieldKind kind) noexcept { return OneOf(kRequiredKinds, kind); }
const char* FieldKindName(FieldKind kind) noexcept { return InfoOf(kind).spelling; }

// ---------------------------------------------------------------------------
// Descriptors

const char* Type::GetName() const { return name_; }
Type* Type::GetArrayType() const { return arrayType_; }

// Compares descriptor addresses, so a type counts as a subtype of itself and of each of its bases;
// a null `other` never matches and gives false.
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

// Positions below the inherited count go to the base recursively: for a base with 2 fields and a
// type with 3, index 3 gives `fields_[1]`. `index` must be below GetAllFieldCount(), and each
// level recounts the fields of its bases.
const FieldInfo& DataObjectType::GetAllField(std::size_t index) const noexcept {
  const std::size_t inherited = base_ != nullptr ? base_->GetAllFieldCount() : 0;
  return index < inherited ? base_->GetAllField(index) : fields_[index - inherited];
}

// The most derived type is searched first, so a field name it repeats hides the base's field.
// `name` must be a non-null C string for strcmp.
const FieldInfo* DataObjectType::FindField(const char* name) const noexcept {
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) {
    for (std::size_t i = 0; i < t->fieldCount_; ++i) {
      if (std::strcmp(t->fields_[i].name, name) == 0) return &t->fields_[i];
    }
  }
  return nullptr;
}

}  // namespace Pyrm
