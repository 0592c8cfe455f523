#include "kel/frame/Frame.h"

#include <typeinfo>

#include "strob/Exception.h"

namespace Kel {
namespace Frame {

void AppendPath(::Pyrm::PropertyDiffSet& diffs, const std::string& prefix, const char* name) {
  diffs.AddField(prefix, name);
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
