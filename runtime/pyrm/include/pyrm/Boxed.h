// A plain value (bool, int, string, date-time, ...) held as an Any, so that
// an `any` field can hold any value of the object model. Boxed values are
// compared and diffed by value: equal when `other` boxes the same type and
// an equal value (floating point ==), and reported as one path otherwise.
#pragma once

#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"

namespace Pyrm {

template <class T>
class Boxed final : public Any {
 public:
  Boxed() : value() {}
  explicit Boxed(const T& v) : value(v) {}
  Boxed(const Boxed& other) : Any(other), value(other.value) {}
  ~Boxed() override;

  Type* _GetType() const override { return GetType<T>(); }
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override { return new Boxed(*this); }
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;

  T value;
};

extern template class PYRM_API Boxed<bool>;
extern template class PYRM_API Boxed<signed char>;
extern template class PYRM_API Boxed<short>;
extern template class PYRM_API Boxed<int>;
extern template class PYRM_API Boxed<long>;
extern template class PYRM_API Boxed<float>;
extern template class PYRM_API Boxed<double>;
extern template class PYRM_API Boxed<std::string>;
extern template class PYRM_API Boxed<Strob::System::DateTime>;
extern template class PYRM_API Boxed<std::vector<unsigned char>>;
extern template class PYRM_API Boxed<TypeName>;
extern template class PYRM_API Boxed<PropertyPath>;
extern template class PYRM_API Boxed<MethodName>;
extern template class PYRM_API Boxed<Uri>;

}  // namespace Pyrm
