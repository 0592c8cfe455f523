// Helpers shared by the runtime's own classes.
#pragma once

#include <atomic>

#include "pyrm/Type.h"
#include "strob/Exception.h"

namespace Pyrm {
namespace internal {

// T's descriptor as a data-object descriptor, cached in T's cell.
template <class T>
DataObjectType* CachedDataType() {
  std::atomic<DataObjectType*>& cell = GetTypeHelper<T, DataObjectType>();
  DataObjectType* type = cell.load(std::memory_order_relaxed);
  if (type == nullptr) {
    Type* found = GetType<T>();
    if (found != nullptr) {
      type = dynamic_cast<DataObjectType*>(found);
      if (type == nullptr)
        Strob::ThrowTypeMismatchException(typeid(DataObjectType), typeid(*found));
    }
    cell.store(type, std::memory_order_relaxed);
  }
  return type;
}

// The descriptors the runtime itself contributes.
const TypeModule& BuiltinModule();

}  // namespace internal
}  // namespace Pyrm
