#include "pyrm/Compare.h"

#include "pyrm/Array.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "strob/Stack.h"

namespace Pyrm {

namespace {

bool IsEmptyCollection(const Any* value) {
  const auto* collection = dynamic_cast<const Collection*>(value);
  return collection != nullptr && collection->GetCollectionLength() == 0;
}

template <class T>
unsigned long StringVectorSize(const std::vector<T>& elements, SizeFn fn,
                               const std::string& (*text)(const T&)) {
  unsigned long size = fn(elements.capacity() * sizeof(T));
  for (const T& element : elements) size += fn(text(element).capacity());
  return size;
}

}  // namespace

bool AreEqualAnysInt(Any* a, Any* b, unsigned int flags, bool flag) {
  if (b == nullptr) {
    if (a == nullptr) return true;
    return (flag && (flags & kFlagOptional) != 0) || IsEmptyCollection(a);
  }
  if (a == nullptr) return IsEmptyCollection(b);
  return a->_IsEqual(b, flag);
}

void DiffAnyPropertiesInt(Any* a, Any* b, const std::string& path, unsigned int /*flags*/,
                          PropertyDiffSet& diffs) {
  if (a == nullptr || b == nullptr) {
    Any* present = a != nullptr ? a : b;
    if (present != nullptr && !IsEmptyCollection(present)) diffs.Add(path);
    return;
  }
  if (typeid(*a) != typeid(*b)) {
    diffs.Add(path);
    return;
  }
  Strob::CheckStack();
  a->_DiffProperties(b, path, diffs);
}

template <>
unsigned long GetExtraSize<std::string>(const std::vector<std::string>& elements, SizeFn fn) {
  return StringVectorSize<std::string>(
      elements, fn, [](const std::string& s) -> const std::string& { return s; });
}

template <>
unsigned long GetExtraSize<TypeName>(const std::vector<TypeName>& elements, SizeFn fn) {
  return StringVectorSize<TypeName>(
      elements, fn, [](const TypeName& s) -> const std::string& { return s.ToString(); });
}

template <>
unsigned long GetExtraSize<PropertyPath>(const std::vector<PropertyPath>& elements, SizeFn fn) {
  return StringVectorSize<PropertyPath>(
      elements, fn, [](const PropertyPath& s) -> const std::string& { return s.ToString(); });
}

template <>
unsigned long GetExtraSize<Uri>(const std::vector<Uri>& elements, SizeFn fn) {
  return StringVectorSize<Uri>(elements, fn,
                               [](const Uri& s) -> const std::string& { return s.ToString(); });
}

}  // namespace Pyrm
