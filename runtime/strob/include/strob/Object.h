// Intrusive reference counting: the abstract object interface and its
// standard implementation with an atomic 32-bit count.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "strob/Export.h"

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

// Holds one reference on an object for the lifetime of a scope.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(T* p) noexcept : p_(p) {  // NOLINT: implicit by design
    if (p_ != nullptr) p_->IncRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~Ref() {
    if (p_ != nullptr) p_->DecRef();
  }
  Ref& operator=(Ref other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }
  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace Strob
