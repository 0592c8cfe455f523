/*
 * Gives MoRef the generic object operations. Its size counts both strings' capacity, and equality
 * and difference compare SameValue against a peer of the same class. Streaming writes the type
 * name and id separated by a colon.
 */
#include "pyrm/MoRef.h"

#include <ostream>

#include "Internal.h"
#include "pyrm/PropertyDiffSet.h"

namespace Pyrm {

MoRef::~MoRef() = default;

Type* MoRef::_GetType() const { return GetType<MoRef>(); }

unsigned long MoRef::_GetSize(SizeFn fn) const {
  return fn(sizeof(MoRef)) + fn(type_.capacity()) + fn(id_.capacity());
}

Any* MoRef::_Clone() const { return new MoRef(*this); }

bool MoRef::_IsEqual(Any* other, bool /*flag*/) const {
  const MoRef* o = SameClassPeer(this, other);
  return o != nullptr && SameValue(*o);
}

void MoRef::_DiffProperties(Any* other, const std::string& prefix, PropertyDiffSet& diffs) const {
  // A reference has no sub-fields, so any inequality records the whole path.
  if (!_IsEqual(other, false)) diffs.Add(prefix);
}

DataObjectType* MoRef::_GetDataType() const { return internal::CachedDataType<MoRef>(); }

std::ostream& operator<<(std::ostream& out, const MoRef& value) {
  return out << value.GetTypeName() << ':' << value.GetId();
}

}  // namespace Pyrm
