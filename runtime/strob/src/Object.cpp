#include "strob/Object.h"

#include <atomic>
#include <cstdio>

namespace Strob {

unsigned char AtomicUseFence = 0;

namespace {
std::atomic<LifetimeObserver*> gObserver{nullptr};
}  // namespace

LifetimeObserver* SetLifetimeObserver(LifetimeObserver* observer) {
  return gObserver.exchange(observer, std::memory_order_acq_rel);
}

void ObjectImpl::IncRef() const {
  if (__atomic_fetch_add(&refCount_, 1, __ATOMIC_RELAXED) == 0 &&
      gObserver.load(std::memory_order_relaxed) != nullptr) {
    const_cast<ObjectImpl*>(this)->FirstIncRef(typeid(*this));
  }
}

void ObjectImpl::DecRef() const {
  // The holder of the only reference is the only thread that can reach the
  // object: releasing it needs no atomic read-modify-write. This is the
  // common case when a graph is destroyed.
  if (__atomic_load_n(&refCount_, __ATOMIC_ACQUIRE) == 1 ||
      __atomic_fetch_sub(&refCount_, 1, __ATOMIC_ACQ_REL) == 1) {
    __atomic_store_n(&refCount_, 0, __ATOMIC_RELAXED);
    if (gObserver.load(std::memory_order_relaxed) != nullptr) {
      const_cast<ObjectImpl*>(this)->FinalDecRef(typeid(*this));
    }
    delete this;
  }
}

std::string ObjectImpl::ToString() {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "@%p", static_cast<const void*>(this));
  return typeid(*this).name() + std::string(buffer);
}

std::int32_t ObjectImpl::GetRefCount() const {
  return __atomic_load_n(&refCount_, __ATOMIC_RELAXED);
}

ObjectImpl::~ObjectImpl() = default;

void ObjectImpl::FirstIncRef(const std::type_info& type) {
  if (LifetimeObserver* observer = gObserver.load(std::memory_order_acquire)) {
    observer->OnFirstIncRef(*this, type);
  }
}

void ObjectImpl::FinalDecRef(const std::type_info& type) {
  if (LifetimeObserver* observer = gObserver.load(std::memory_order_acquire)) {
    observer->OnFinalDecRef(*this, type);
  }
}

}  // namespace Strob
