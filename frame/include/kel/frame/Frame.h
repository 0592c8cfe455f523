// Shared routines of the generated classes: reference handling, array
// members, value equality and differences, size terms and descriptor
// caching. Internal to the library; generated sources include it.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Compare.h"
#include "pyrm/MoRef.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Object.h"
#include "strob/Optional.h"
#include "strob/Stack.h"

#define KEL_INTERNAL __attribute__((visibility("hidden")))
// The helpers below are called thousands of times from each generated
// translation unit; in units that large the compiler stops inlining plain
// `inline` functions, so the small hot ones are always inlined.
#define KEL_HOT inline __attribute__((always_inline))

namespace Kel {
namespace Frame {

// ---------------------------------------------------------------------------
// References and arrays

// Takes the reference that a constructor's shared argument gets.
template <class T>
KEL_HOT void Retain(T* p) noexcept {
  if (p != nullptr) p->IncRef();
}

// Setter of a reference member: the new reference is taken before the old
// one is released, so setting the object already held is safe.
template <class T>
KEL_HOT void Share(T*& slot, T* value) noexcept {
  if (value != nullptr) value->IncRef();
  T* old = slot;
  slot = value;
  if (old != nullptr) old->DecRef();
}

// Destructor of a reference member.
template <class T>
KEL_HOT void Release(T*& slot) noexcept {
  if (slot != nullptr) slot->DecRef();
  slot = nullptr;
}

// Array members follow the runtime's protocol (pyrm/ArrayMember.h); these
// are its steps under the names the generated code uses.

// Setter of an array member: atomic exchange, then the old array released.
template <class A>
KEL_HOT void Install(A*& slot, A* value) noexcept {
  ::Pyrm::ArrayMember::Install(slot, value);
}

// Destructor of an array member. No other thread may use an object being
// destroyed, so the member is read and cleared without an atomic exchange.
template <class A>
KEL_HOT void ReleaseArray(A*& slot) noexcept {
  ::Pyrm::ArrayMember::Release(slot);
}

// Reads an array member that a getter may be installing on another thread
// (every read of an array member outside the getter and the destructor).
template <class A>
inline A* Loaded(A* const& slot) noexcept {
  return ::Pyrm::ArrayMember::Load(slot);
}

// Getter of an array member: installs a new empty array on first use; of
// racing first readers exactly one array survives and all see it.
template <class A>
inline A* GetOrCreate(A*& slot) {
  return ::Pyrm::ArrayMember::GetOrCreate(slot, [] { return new A(); });
}

// Copy constructor of a reference member: a deep clone, held.
template <class T>
KEL_HOT void CloneInto(T*& slot, T* source) {
  if (source != nullptr) {
    ::Strob::CheckStack();
    T* copy = static_cast<T*>(source->_Clone());
    copy->IncRef();
    slot = copy;
  }
}

// Copy constructor of an array member: the array's clone, held. The object
// under construction is not shared yet: a plain store suffices.
template <class A>
KEL_HOT void CloneArrayInto(A*& slot, A* source) {
  if (source != nullptr) {
    A* copy = static_cast<A*>(source->_Clone());  // a data array checks the stack itself
    copy->IncRef();
    slot = copy;
  }
}

// ---------------------------------------------------------------------------
// Equality of values

KEL_HOT bool Equal(const std::string& a, const std::string& b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
KEL_HOT bool Equal(const std::vector<unsigned char>& a,
                   const std::vector<unsigned char>& b) noexcept {
  return a == b;
}
KEL_HOT bool Equal(const ::Pyrm::TypeName& a, const ::Pyrm::TypeName& b) noexcept {
  return Equal(a.ToString(), b.ToString());
}
KEL_HOT bool Equal(const ::Pyrm::MethodName& a, const ::Pyrm::MethodName& b) noexcept {
  return Equal(a.ToString(), b.ToString());
}
KEL_HOT bool Equal(const ::Pyrm::Uri& a, const ::Pyrm::Uri& b) noexcept {
  return Equal(a.ToString(), b.ToString());
}
KEL_HOT bool Equal(const ::Pyrm::PropertyPath& a, const ::Pyrm::PropertyPath& b) noexcept {
  return a.Compare(b) == 0;
}
KEL_HOT bool Equal(const ::Strob::System::DateTime& a,
                   const ::Strob::System::DateTime& b) noexcept {
  return a.GetUtcTime() == b.GetUtcTime();
}
// bool, integers, enumerations; floating point == (NaN matches nothing).
template <class T>
KEL_HOT bool Equal(T a, T b) noexcept {
  return a == b;
}

// Both unset, or both set with equal values.
template <class T>
KEL_HOT bool Equal(const ::Strob::Optional<T>& a, const ::Strob::Optional<T>& b) noexcept {
  if (!a.IsSet()) return !b.IsSet();
  return b.IsSet() && Equal(*a, *b);
}
KEL_HOT bool Equal(const ::Strob::Optional<std::string>& a,
                   const ::Strob::Optional<std::string>& b) noexcept {
  if (a.Get() == nullptr) return b.Get() == nullptr;
  return b.Get() != nullptr && Equal(*a.Get(), *b.Get());
}

// The operations that descend into held objects check the stack once, on
// entry (::Strob::CheckStack in the generated code), in the classes whose
// fields can nest further; the helpers below do not check again.

// A reference field of `this` against the same field of `other`, as
// Pyrm::AreEqualAnysInt compares them; the common cases (both set, both
// unset, an optional field the template leaves out) are decided here, the
// others by the runtime. `flags` is a constant: for a required field the
// template test folds away.
KEL_HOT bool EqualReference(::Pyrm::Any* a, ::Pyrm::Any* b, unsigned int flags, bool flag) {
  if (a != nullptr && b != nullptr) return a->_IsEqual(b, flag);
  if (b == nullptr && (a == nullptr || ::Pyrm::MatchesAnything(true, flags, flag))) return true;
  return ::Pyrm::AreEqualAnysInt(a, b, flags, flag);
}
// A managed-object reference (the class is final): two set ones compare by
// value in place, by Pyrm::MoRef::_IsEqual's rule; the rest as above.
KEL_HOT bool EqualReference(::Pyrm::MoRef* a, ::Pyrm::MoRef* b, unsigned int flags, bool flag) {
  if (a != nullptr && b != nullptr) return a->SameValue(*b);
  return EqualReference(static_cast<::Pyrm::Any*>(a), static_cast<::Pyrm::Any*>(b), flags, flag);
}

// An array field likewise. Under the partial flag, an optional array of the
// template that is empty matches anything, as a null one does
// (Pyrm::MatchesAnything; `flags` is a constant, so the test folds away for
// a required array, and costs one test of `flag` for an optional one).
template <class A>
KEL_HOT bool EqualArray(A* a, A* b, unsigned int flags, bool flag) {
  if (a != nullptr && b != nullptr) {
    if (::Pyrm::MatchesAnything(true, flags, flag) && b->GetLength() == 0) return true;
    return a->_IsEqual(b, flag);  // an array checks the stack itself
  }
  if (b == nullptr && (a == nullptr || ::Pyrm::MatchesAnything(true, flags, flag))) return true;
  return ::Pyrm::AreEqualAnysInt(a, b, flags, flag);
}

// An optional field of `this` against the same field of `other`: with the
// partial flag, an unset optional of `other` matches anything.
template <class T>
KEL_HOT bool Match(const ::Strob::Optional<T>& a, const ::Strob::Optional<T>& b,
                   bool flag) noexcept {
  return (flag && !b.IsSet()) || Equal(a, b);
}

// ---------------------------------------------------------------------------
// Differences

// Appends prefix + name (name starts with the full stop).
KEL_INTERNAL void AppendPath(::Pyrm::PropertyDiffSet& diffs, const std::string& prefix,
                             const char* name);

template <class V>
KEL_HOT void DiffValue(const V& a, const V& b, const std::string& prefix, const char* name,
                       ::Pyrm::PropertyDiffSet& diffs) {
  if (!Equal(a, b)) AppendPath(diffs, prefix, name);
}

// A reference or array field: the runtime reports whatever differs under
// the field's path, walking the two values once; the path becomes a string
// of its own only for a reported difference.
KEL_HOT void DiffReference(::Pyrm::Any* a, ::Pyrm::Any* b, const std::string& prefix,
                           const char* name, unsigned int flags, ::Pyrm::PropertyDiffSet& diffs) {
  if (a == nullptr && b == nullptr) return;
  ::Pyrm::DiffField(a, b, prefix, name, flags, diffs);
}
// Two managed-object references are one value: the field's path when they
// differ, as the runtime reports them.
KEL_HOT void DiffReference(::Pyrm::MoRef* a, ::Pyrm::MoRef* b, const std::string& prefix,
                           const char* name, unsigned int flags, ::Pyrm::PropertyDiffSet& diffs) {
  if (a != nullptr && b != nullptr) {
    if (!a->SameValue(*b)) diffs.AddField(prefix, name);
    return;
  }
  DiffReference(static_cast<::Pyrm::Any*>(a), static_cast<::Pyrm::Any*>(b), prefix, name, flags,
                diffs);
}

// ---------------------------------------------------------------------------
// Size terms

KEL_HOT unsigned long SizeOf(const std::string& value, ::Pyrm::SizeFn fn) {
  return fn(value.capacity());
}
KEL_HOT unsigned long SizeOf(const ::Pyrm::PropertyPath& value, ::Pyrm::SizeFn fn) {
  return fn(value.ToString().capacity());
}
// A set optional string: the block holding the string object, then its characters.
KEL_HOT unsigned long SizeOf(const ::Strob::Optional<std::string>& value, ::Pyrm::SizeFn fn) {
  const std::string* s = value.Get();
  if (s == nullptr) return 0;
  unsigned long size = fn(sizeof(std::string));
  return size + fn(s->capacity());
}
KEL_HOT unsigned long SizeOf(const ::Strob::Optional<::Pyrm::PropertyPath>& value,
                             ::Pyrm::SizeFn fn) {
  return value.IsSet() ? fn(value.GetValue().ToString().capacity()) : 0;
}
// An optional string holding the key of another element: its characters only.
KEL_HOT unsigned long KeySizeOf(const ::Strob::Optional<std::string>& value, ::Pyrm::SizeFn fn) {
  const std::string* s = value.Get();
  return s != nullptr ? fn(s->capacity()) : 0;
}
KEL_HOT unsigned long SizeOf(const ::Pyrm::Any* value, ::Pyrm::SizeFn fn) {
  return value != nullptr ? value->_GetSize(fn) : 0;
}
// A managed-object reference: its final class's _GetSize, called directly.
KEL_HOT unsigned long SizeOf(const ::Pyrm::MoRef* value, ::Pyrm::SizeFn fn) {
  return value != nullptr ? value->_GetSize(fn) : 0;
}

// ---------------------------------------------------------------------------
// Descriptors

// Narrows a registered descriptor: null stays null; another kind of
// descriptor raises the type-mismatch exception.
KEL_INTERNAL ::Pyrm::DataObjectType* NarrowToDataType(::Pyrm::Type* type);
KEL_INTERNAL ::Pyrm::ManagedObjectType* NarrowToManagedType(::Pyrm::Type* type);

// T's descriptor through its process-wide cache cell. The cell is read and
// written without a lock; racing first callers store the same pointer.
template <class T>
inline ::Pyrm::DataObjectType* CachedDataType() {
  std::atomic<::Pyrm::DataObjectType*>& cell = ::Pyrm::GetTypeHelper<T, ::Pyrm::DataObjectType>();
  ::Pyrm::DataObjectType* type = cell.load(std::memory_order_relaxed);
  if (type == nullptr) {
    type = NarrowToDataType(::Pyrm::GetType<T>());
    cell.store(type, std::memory_order_relaxed);
  }
  return type;
}

template <class T>
inline ::Pyrm::ManagedObjectType* CachedManagedType() {
  std::atomic<::Pyrm::ManagedObjectType*>& cell =
      ::Pyrm::GetTypeHelper<T, ::Pyrm::ManagedObjectType>();
  ::Pyrm::ManagedObjectType* type = cell.load(std::memory_order_relaxed);
  if (type == nullptr) {
    type = NarrowToManagedType(::Pyrm::GetType<T>());
    cell.store(type, std::memory_order_relaxed);
  }
  return type;
}

// Factories of the descriptors.
template <class T>
::Pyrm::DataObject* NewData() {
  return new T();
}
template <class A>
::Pyrm::Any* NewArray() {
  return new A();
}

}  // namespace Frame
}  // namespace Kel
