#include "pyrm/Boxed.h"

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
  if (!_IsEqual(other, false)) diffs.Add(prefix);
}

template class Boxed<bool>;
template class Boxed<signed char>;
template class Boxed<short>;
template class Boxed<int>;
template class Boxed<long>;
template class Boxed<float>;
template class Boxed<double>;
template class Boxed<std::string>;
template class Boxed<Strob::System::DateTime>;
template class Boxed<std::vector<unsigned char>>;
template class Boxed<TypeName>;
template class Boxed<PropertyPath>;
template class Boxed<MethodName>;
template class Boxed<Uri>;

}  // namespace Pyrm
