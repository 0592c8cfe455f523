/*
 * Out-of-line destructors of the base value classes, and the Any operations of DynamicData, which
 * has no fields: its size is its own object's and a clone is a plain copy.
 */
#include "pyrm/Any.h"

#include "Internal.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"

namespace Pyrm {

Any::~Any() = default;
DataObject::~DataObject() = default;
DynamicData::~DynamicData() = default;

Type* DynamicData::_GetType() const { return GetType<DynamicData>(); }

unsigned long DynamicData::_GetSize(SizeFn fn) const { return fn(sizeof(DynamicData)); }

Any* DynamicData::_Clone() const { return new DynamicData(*this); }

// Equality is only the dynamic class, compared by typeid of the pointee, so a subclass of
// DynamicData never equals a plain one; the flag is unused.
bool DynamicData::_IsEqual(Any* other, bool /*flag*/) const {
  return other != nullptr && typeid(*other) == typeid(*this);
}

void DynamicData::_DiffProperties(Any* other, const std::string& prefix,
                                  PropertyDiffSet& diffs) const {
  if (other == nullptr || typeid(*other) != typeid(*this)) diffs.Add(prefix);
}

DataObjectType* DynamicData::_GetDataType() const {
  return internal::CachedDataType<DynamicData>();
}

}  // namespace Pyrm
