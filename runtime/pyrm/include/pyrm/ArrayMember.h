// The protocol of array members, the only members of data objects that are
// accessed atomically: a const getter creates an empty array on first use,
// so readers of one object on several threads may race to install it.
//
// - Every read outside the getter and the destructor is an acquire load
//   (Load).
// - Every store is an atomic exchange followed by Strob::FenceIfRequested,
//   and the array held before is released only after it (Install, Exchange).
// - The getter installs its empty array by compare-and-exchange, once: of
//   racing first readers exactly one array survives and all of them see it
//   (GetOrCreate).
// - The destructor reads and clears the member plainly: no other thread may
//   use an object being destroyed (Release).
//
// A is any class with IncRef and DecRef (the array classes, Pyrm::Any).
// Everything is inline: the generated classes reach it through
// kel/frame/Frame.h, the runtime's own classes and FieldInfo directly.
#pragma once

#include "strob/Object.h"

// The protocol's steps are a few instructions each and are called from
// very large generated translation units, where plain `inline` is no longer
// honoured: they are always inlined.
#define PYRM_ARRAY_MEMBER_INLINE inline __attribute__((always_inline))

namespace Pyrm {
namespace ArrayMember {

// The array held, or null.
template <class A>
PYRM_ARRAY_MEMBER_INLINE A* Load(A* const& slot) noexcept {
  return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

// Stores `value`, whose reference the member takes over from the caller,
// and returns the array held before, whose reference the caller now holds.
template <class A>
PYRM_ARRAY_MEMBER_INLINE A* Exchange(A*& slot, A* value) noexcept {
  A* old = __atomic_exchange_n(&slot, value, __ATOMIC_SEQ_CST);
  ::Strob::FenceIfRequested();
  return old;
}

// The setter: takes a reference on `value` (null allowed), stores it and
// releases the array held before.
template <class A>
PYRM_ARRAY_MEMBER_INLINE void Install(A*& slot, A* value) noexcept {
  if (value != nullptr) value->IncRef();
  A* old = Exchange(slot, value);
  if (old != nullptr) old->DecRef();
}

// The getter: the array held, after installing `make()` (a new array with
// count 0, or null for none) when the member is null. When another thread
// installed one first, the new array is released and the other returned.
// Throws what `make` throws, and then changes nothing.
template <class A, class Make>
PYRM_ARRAY_MEMBER_INLINE A* GetOrCreate(A*& slot, Make make) {
  A* current = Load(slot);
  if (current != nullptr) return current;
  A* fresh = make();
  if (fresh == nullptr) return nullptr;
  fresh->IncRef();
  A* expected = nullptr;
  const bool installed = __atomic_compare_exchange_n(&slot, &expected, fresh, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  ::Strob::FenceIfRequested();
  if (!installed) {
    fresh->DecRef();
    return expected;
  }
  return fresh;
}

// The destructor: releases the array held, with a plain read and store.
template <class A>
PYRM_ARRAY_MEMBER_INLINE void Release(A*& slot) noexcept {
  A* old = slot;
  slot = nullptr;
  if (old != nullptr) old->DecRef();
}

}  // namespace ArrayMember
}  // namespace Pyrm
