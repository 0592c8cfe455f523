#include "kel/frame/Frame.h"

#include <typeinfo>

#include "strob/Exception.h"

namespace Kel {
namespace Frame {

void AppendPath(::Pyrm::PropertyDiffSet& diffs, const std::string& prefix, const char* name) {
  std::string path;
  path.reserve(prefix.size() + std::char_traits<char>::length(name));
  path += prefix;
  path += name;
  diffs.changedPaths.emplace_back(std::move(path));
}

void DiffReference(::Pyrm::Any* a, ::Pyrm::Any* b, const std::string& prefix, const char* name,
                   unsigned int flags, ::Pyrm::PropertyDiffSet& diffs) {
  if (a == b && a == nullptr) return;
  ::Strob::CheckStack();
  if (::Pyrm::AreEqualAnysInt(a, b, flags, false)) return;
  std::string path;
  path.reserve(prefix.size() + std::char_traits<char>::length(name));
  path += prefix;
  path += name;
  ::Pyrm::DiffAnyPropertiesInt(a, b, path, flags, diffs);
}

::Pyrm::DataObjectType* NarrowToDataType(::Pyrm::Type* type) {
  if (type == nullptr) return nullptr;
  auto* narrowed = dynamic_cast<::Pyrm::DataObjectType*>(type);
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

}  // namespace Frame
}  // namespace Kel
