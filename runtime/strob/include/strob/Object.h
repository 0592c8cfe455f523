// Intrusive reference counting: the abstract object interface, its
// standard implementation with an atomic 32-bit count, and Ref, the handle
// that owns one reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>  // also declares std::hash
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "strob/Export.h"
#include "strob/Memory.h"

namespace Strob {

// The reference-counted object interface. Objects are destroyed through
// ObjectImpl's virtual destructor when their last reference goes.
class STROB_API Object {
 public:
  virtual void IncRef() const = 0;
  virtual void DecRef() const = 0;
  virtual std::string ToString() = 0;
  virtual std::int32_t GetRefCount() const = 0;

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
  ~Object() = default;
};

// Observes the first reference taken on an object and the release of its
// last one. Installed process-wide (tests use it to check that counts
// balance); the calls cost one relaxed load when no observer is installed.
// OnFinalDecRef runs once per object, when its count returns to 0 and
// before the object is deleted.
class STROB_API LifetimeObserver {
 public:
  virtual void OnFirstIncRef(const Object& object, const std::type_info& type) = 0;
  virtual void OnFinalDecRef(const Object& object, const std::type_info& type) = 0;

 protected:
  ~LifetimeObserver() = default;
};

// Installs `observer` (or none with nullptr) and returns the previous one.
STROB_API LifetimeObserver* SetLifetimeObserver(LifetimeObserver* observer);

// A new object, including one made by copying, has count 0. IncRef and
// DecRef are atomic; the DecRef that brings the count to 0 deletes the
// object through its virtual destructor. When that DecRef runs deep inside
// the release of a graph (more than 4 KiB of stack below the outermost
// release on the thread), the object is queued instead and deleted by the
// outermost release before it returns: releasing a graph takes bounded stack
// however deep the graph is. A DecRef on an object whose count is already 0
// is a misuse: it prints the object's class and address to stderr and aborts.
class STROB_API ObjectImpl : public virtual Object {
 public:
  void IncRef() const override;
  void DecRef() const override;
  std::string ToString() override;
  std::int32_t GetRefCount() const override;

  virtual ~ObjectImpl();

  // Hooks run when the count leaves 0 and when it returns to 0; they
  // forward to the installed lifetime observer, if any.
  virtual void FirstIncRef(const std::type_info& type);
  virtual void FinalDecRef(const std::type_info& type);

  // Every object of a class derived from ObjectImpl lives in a block of
  // Strob::Allocate (strob/Memory.h), whoever calls `new`, and goes back
  // through Strob::Release when deleted, whoever calls `delete`: the virtual
  // destructor passes the size of the most-derived class. Throws
  // std::bad_alloc. Placement new builds in memory the caller provides.
  static void* operator new(std::size_t size) { return Allocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { Release(block, size); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}

 protected:
  ObjectImpl() noexcept : Object(), refCount_(0) {}
  ObjectImpl(const ObjectImpl&) noexcept : Object(), refCount_(0) {}
  ObjectImpl& operator=(const ObjectImpl&) noexcept { return *this; }

 private:
  mutable std::int32_t refCount_;  // changed only atomically
};

// The process-wide flag that asks code to issue a load fence after each
// atomic exchange or compare-and-swap on a shared member.
extern STROB_API unsigned char AtomicUseFence;

// Issues a load fence when AtomicUseFence is set.
inline void FenceIfRequested() noexcept {
  if (__atomic_load_n(&AtomicUseFence, __ATOMIC_RELAXED) != 0) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_lfence();
#endif
#if !defined(__SANITIZE_THREAD__)  // GCC's thread sanitizer models no fences (-Wtsan)
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
#endif
  }
}

// Holds one reference on a reference-counted object: the owning handle of
// the object model, as std::shared_ptr is for other objects. A Ref takes a
// reference when it starts to hold an object (IncRef) and releases it when it
// stops (DecRef), so the object lives at least as long as some Ref holds it;
// the last release deletes it. A null Ref holds nothing. Nothing here
// allocates or throws; copying costs one atomic increment, destruction and
// reassignment one atomic decrement (and the object's deletion if it was the
// last reference). Like a shared_ptr, one Ref must not be used by two threads
// at once unless all of them only read it; distinct Refs to one object may.
template <class T>
class Ref {
 public:
  using element_type = T;

  // A null Ref.
  constexpr Ref() noexcept = default;
  // Holds `p` (takes a reference on it unless it is null). A new object has
  // count 0, so `Ref<X> x(new X())` makes x its only owner.
  Ref(T* p) noexcept : p_(p) {  // NOLINT: implicit by design
    if (p_ != nullptr) p_->IncRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  // Takes over the reference of `other`, which is left null.
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // From a Ref to a derived class (any U* that converts to T*).
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}  // NOLINT: implicit by design
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  Ref(Ref<U>&& other) noexcept : p_(other.release()) {}  // NOLINT: implicit by design
  ~Ref() {
    if (p_ != nullptr) p_->DecRef();
  }

  // Holds what `other` holds (a Ref, a Ref<Derived>, a pointer or nullptr)
  // and releases what this Ref held. Self-assignment is safe; a moved-from
  // Ref is left null.
  Ref& operator=(Ref other) noexcept {
    swap(other);
    return *this;
  }

  // Holds `p` instead (null by default), then releases the old object. Safe
  // when `p` is the object already held.
  void reset(T* p = nullptr) noexcept { Ref(p).swap(*this); }

  // Leaves this Ref null and returns the object it held without releasing
  // its reference: the caller then owns that reference and must give it
  // back with DecRef() (or hand it to code documented to take one over),
  // or the object leaks.
  [[nodiscard]] T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  void swap(Ref& other) noexcept {
    T* p = p_;
    p_ = other.p_;
    other.p_ = p;
  }
  friend void swap(Ref& a, Ref& b) noexcept { a.swap(b); }

  // The object held, or null; the Ref keeps its reference.
  T* get() const noexcept { return p_; }
  T* Get() const noexcept { return p_; }  // the same as get()
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A new T built from `args`, held at once by the returned Ref. When T's
// constructor throws, the exception propagates and the memory is freed by the
// new-expression: no reference was taken, nothing leaks.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Refs compare as the pointers they hold: equal when they hold the same
// object (or are both null), whatever their static types. The order of `<`
// is a total order on addresses, consistent with `==`, for ordered
// containers; it says nothing about the objects' values.
template <class T, class U>
bool operator==(const Ref<T>& a, const Ref<U>& b) noexcept {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const Ref<T>& a, const Ref<U>& b) noexcept {
  return a.get() != b.get();
}
template <class T, class U>
bool operator==(const Ref<T>& a, U* b) noexcept {
  return a.get() == b;
}
template <class T, class U>
bool operator!=(const Ref<T>& a, U* b) noexcept {
  return a.get() != b;
}
template <class T, class U>
bool operator==(T* a, const Ref<U>& b) noexcept {
  return a == b.get();
}
template <class T, class U>
bool operator!=(T* a, const Ref<U>& b) noexcept {
  return a != b.get();
}
template <class T>
bool operator==(const Ref<T>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}
template <class T>
bool operator!=(const Ref<T>& a, std::nullptr_t) noexcept {
  return a.get() != nullptr;
}
template <class T>
bool operator==(std::nullptr_t, const Ref<T>& b) noexcept {
  return b.get() == nullptr;
}
template <class T>
bool operator!=(std::nullptr_t, const Ref<T>& b) noexcept {
  return b.get() != nullptr;
}
template <class T, class U>
bool operator<(const Ref<T>& a, const Ref<U>& b) noexcept {
  using P = std::common_type_t<T*, U*>;  // as == converts them
  return reinterpret_cast<std::uintptr_t>(static_cast<P>(a.get())) <
         reinterpret_cast<std::uintptr_t>(static_cast<P>(b.get()));
}

// The class and address of an object, "Kel::Vm::ConfigSpec@0x5581e2c0" (the
// class demangled): what a Ref prints when no operator<< of its object is
// declared. Throws std::bad_alloc.
STROB_API std::string DescribeObject(const std::type_info& type, const void* address);

namespace Detail {
// Whether `out << value` finds an operator for a const T& where it is asked.
template <class Out, class T>
auto PrintsItself(int)
    -> decltype(std::declval<Out&>() << std::declval<const T&>(), std::true_type());
template <class Out, class T>
std::false_type PrintsItself(...);
}  // namespace Detail

// Prints the object a Ref holds through the object's own operator<< where
// one is declared before the Ref is printed (once <kel/json/Json.h> is
// included, the codec's text form of every object: indented JSON), else
// DescribeObject's class and address; a null Ref prints "null". Which of
// the two is part of the instantiation's name, so a program whose units
// differ in what they include keeps both.
template <class Traits, class T,
          bool kPrintsItself =
              decltype(Detail::PrintsItself<std::basic_ostream<char, Traits>, T>(0))::value>
std::basic_ostream<char, Traits>& operator<<(std::basic_ostream<char, Traits>& out,
                                             const Ref<T>& ref) {
  if (ref.get() == nullptr) return out << "null";
  if constexpr (kPrintsItself) {
    return out << *ref;
  } else {
    return out << DescribeObject(typeid(*ref.get()), static_cast<const void*>(ref.get()));
  }
}

// The hooks through which boost::intrusive_ptr (found by argument-dependent
// lookup) takes and releases references on any object of the runtimes.
inline void intrusive_ptr_add_ref(const Object* p) noexcept { p->IncRef(); }
inline void intrusive_ptr_release(const Object* p) noexcept { p->DecRef(); }

}  // namespace Strob

// Hashes a Ref as the pointer it holds, for unordered containers.
namespace std {
template <class T>
struct hash<Strob::Ref<T>> {
  size_t operator()(const Strob::Ref<T>& ref) const noexcept { return hash<T*>()(ref.get()); }
};
}  // namespace std
