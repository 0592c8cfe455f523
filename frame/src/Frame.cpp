/*
 * Helpers for the object model: one adds a named field under a path prefix to a diff set, two
 * narrow a generic type to a data or managed object type, and one prints an enum value by its
 * registered name. The narrowing helpers return null only for a null input.
 */
#include "kel/frame/Frame.h"

#include <ostream>
#include <typeinfo>

#include "kel/frame/Decl.h"  // the exported declarations
#include "strob/Exception.h"

namespace Kel {
namespace Frame {

void AppendPath(::Pyrm::PropertyDiffSet& diffs, const std::string& prefix, const char* name) {
  diffs.AddField(prefix, name);
}

::Pyrm::DataObjectType* NarrowToDataType(::Pyrm::Type* type) {
  if (type == nullptr) return nullptr;
  auto* narrowed = dynamic_cast<::Pyrm::DataObjectType*>(type);
  // A type of another class throws a type mismatch instead of returning null.
  if (narrowed == nullptr) {
    ::Strob::ThrowTypeMismatchException(typeid(::Pyrm::DataObjectType), typeid(*type));
  }
  return narrowed;
}

::Pyrm::ManagedObjectType* NarrowToManagedType(::Pyrm::Type* type) {
  if (type == nullptr) return nullptr;
  auto* narrowed = dynamic_cast<::Pyrm::ManagedObjectType*>(type);
  if (narrowed == nullptr) {
    ::Strob::ThrowTypeMismatchException(typeid(::Pyrm::ManagedObjectType), typeid(*type));
  }
  return narrowed;
}

std::ostream& PrintEnum(std::ostream& out, const std::type_info& type, int value) {
  const ::Pyrm::Type* found = ::Pyrm::TypeRegistry::Find(type);
  const auto* enumeration = found != nullptr && found->GetKind() == ::Pyrm::TypeKind::Enumeration
                                ? static_cast<const ::Pyrm::EnumType*>(found)
                                : nullptr;
  // A value outside the names prints as a number: with three names, 3 or -1 prints as the integer.
  if (enumeration != nullptr && value >= 0 &&
      static_cast<std::size_t>(value) < enumeration->GetValueCount()) {
    return out << enumeration->GetValue(static_cast<std::size_t>(value));
  }
  return out << value;
}

}  // namespace Frame
}  // namespace Kel
