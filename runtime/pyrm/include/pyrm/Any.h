// The roots of the object model: every value is a reference-counted Any;
// data objects add their data-type descriptor; DynamicData is the base of
// every generated data-object class.
#pragma once

#include <string>
#include <type_traits>

#include "pyrm/Export.h"
#include "strob/Object.h"

namespace Pyrm {

class Type;
class DataObjectType;
class PropertyDiffSet;

// The accounting function of _GetSize: maps the byte count of one heap
// block to the amount charged for it.
using SizeFn = unsigned long (*)(unsigned long);

// _GetSize, _Clone, _IsEqual and _DiffProperties descend the values held.
// On a graph nested too deeply for the calling thread's stack they raise
// Strob::StackExhaustedException (strob/Stack.h) instead of overflowing it,
// having released whatever they built (_DiffProperties may have appended
// some paths already).
class PYRM_API Any : public Strob::ObjectImpl {
 public:
  // The value's runtime type descriptor.
  virtual Type* _GetType() const = 0;
  // The memory the value holds, with everything it owns, charged through fn.
  virtual unsigned long _GetSize(SizeFn fn) const = 0;
  // A new equal value with reference count 0.
  virtual Any* _Clone() const = 0;
  // True when `other` holds the same data; with `flag`, an optional that is
  // unset in `other` matches anything.
  virtual bool _IsEqual(Any* other, bool flag) const = 0;
  // Appends to `diffs` the paths under `prefix` in which `other` differs.
  virtual void _DiffProperties(Any* other, const std::string& prefix,
                               PropertyDiffSet& diffs) const = 0;

 protected:
  Any() = default;
  Any(const Any&) = default;
  ~Any() override;
};

class PYRM_API DataObject : public Any {
 public:
  virtual DataObjectType* _GetDataType() const = 0;

 protected:
  DataObject() = default;
  DataObject(const DataObject&) = default;
  ~DataObject() override;
};

// The root of every data-object class. It holds no data of its own:
// - _IsEqual is false when `other` is null or not of the same most-derived
//   class as this object, true otherwise;
// - _DiffProperties appends `prefix` itself when `other` is null or not of
//   the same most-derived class, and nothing otherwise;
// - _GetSize charges its own block: fn(sizeof(DynamicData)).
class PYRM_API DynamicData : public DataObject {
 public:
  DynamicData() = default;
  DynamicData(const DynamicData&) = default;
  ~DynamicData() override;

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;
};

// `other` as the same most-derived class as `self`, or null when it is null
// or of another class. Used where a class compares its own fields.
template <class Self>
inline const Self* SameClassPeer(const Self* self, const Any* other) noexcept {
  if (other == nullptr || typeid(*other) != typeid(*self)) return nullptr;
  return static_cast<const Self*>(other);
}

// A new value equal to `*object` (its _Clone: a deep copy of the same
// most-derived class, sharing nothing with the original), held by the
// returned Ref with the static type of `object`; a null Ref for null. Costs
// what _Clone costs, time and memory linear in the size of the graph; throws
// what _Clone throws (std::bad_alloc, Strob::StackExhaustedException), having
// released whatever it built.
template <class T>
Strob::Ref<T> Clone(const T* object) {
  static_assert(std::is_base_of<Any, T>::value, "Pyrm::Clone copies values (classes of Pyrm::Any)");
  if (object == nullptr) return Strob::Ref<T>();
  return Strob::Ref<T>(static_cast<T*>(object->_Clone()));
}

// The same for the object `ref` holds: Clone(ref) of a Ref<T> (or
// Ref<const T>) is a Ref<T>.
template <class T>
Strob::Ref<std::remove_const_t<T>> Clone(const Strob::Ref<T>& ref) {
  return Clone(ref.get());
}

}  // namespace Pyrm
