/*
 * Any operations of Boxed<T>, the single-value box around a plain type, instantiated for every row
 * of the plain types table. Equality compares the held values, DateTime by GetUtcTime() rather
 * than by ==, and size adds the heap text of string-like values.
 */
#include "pyrm/Boxed.h"

#include "pyrm/PlainTypes.def"
#include "pyrm/PropertyDiffSet.h"

namespace Pyrm {

namespace {

template <class T>
bool ValuesEqual(const T& a, const T& b) {
  return a == b;
}
bool ValuesEqual(const Strob::System::DateTime& a, const Strob::System::DateTime& b) {
  return a.GetUtcTime() == b.GetUtcTime();
}

// Values with no heap storage of their own add nothing beyond the box.
template <class T>
unsigned long HeldSize(const T&, SizeFn) {
  return 0;
}
unsigned long HeldSize(const std::string& value, SizeFn fn) { return fn(value.capacity()); }
unsigned long HeldSize(const PropertyPath& value, SizeFn fn) {
  return fn(value.ToString().capacity());
}

}  // namespace

template <class T>
Boxed<T>::~Boxed() = default;

template <class T>
unsigned long Boxed<T>::_GetSize(SizeFn fn) const {
  return fn(sizeof(Boxed)) + HeldSize(value, fn);
}

template <class T>
bool Boxed<T>::_IsEqual(Any* other, bool /*flag*/) const {
  const Boxed* o = SameClassPeer(this, other);
  return o != nullptr && ValuesEqual(value, o->value);
}

template <class T>
void Boxed<T>::_DiffProperties(Any* other, const std::string& prefix,
                               PropertyDiffSet& diffs) const {
  // A changed value records only the prefix itself; a boxed value has no inner paths.
  if (!_IsEqual(other, false)) diffs.Add(prefix);
}

#define PYRM_PLAIN_BOXED(Name, Spelling, Native, Arrays) template class Boxed<Native>;
PYRM_PLAIN_TYPES(PYRM_PLAIN_BOXED)
#undef PYRM_PLAIN_BOXED

}  // namespace Pyrm
