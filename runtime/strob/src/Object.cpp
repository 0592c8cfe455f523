#include "strob/Object.h"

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
  if (refCount_.fetch_add(1, std::memory_order_relaxed) == 0 &&
      gObserver.load(std::memory_order_relaxed) != nullptr) {
    const_cast<ObjectImpl*>(this)->FirstIncRef(typeid(*this));
  }
}

void ObjectImpl::DecRef() const {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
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

std::int32_t ObjectImpl::GetRefCount() const { return refCount_.load(std::memory_order_relaxed); }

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
