// Concurrency checks shared by the catalogue's test (concurrency_test.cpp)
// and the small schema's (tsan_test.cpp): each test there names the classes
// and typed accessors of its catalogue and calls these. They are meant to be
// run under the thread sanitizer, which reports any data race they provoke;
// they check the results as well.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace concurrency {

constexpr int kThreads = 8;

// Runs body(index) on `threads` threads released together: each spins
// (yielding) until all have started.
inline void RunTogether(const std::function<void(int)>& body, int threads = kThreads) {
  std::atomic<int> arrived{0};
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      arrived.fetch_add(1);
      while (arrived.load() < threads) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : running) thread.join();
}

// Races the first read of an array member through `get`. Each round makes a
// batch of objects with `make`, and every thread reads the member of each
// object of the batch in the same order, so that threads meet on the same
// object. Exactly one array survives per object: every thread got it, the
// member holds it with one reference, and every losing array was released.
inline void RaceFirstGet(const std::function<Strob::Ref<Pyrm::DataObject>()>& make,
                         const std::function<Pyrm::Any*(Pyrm::DataObject*)>& get,
                         const std::function<Pyrm::Any*(Pyrm::DataObject*)>& held, int rounds) {
  constexpr std::size_t kBatch = 64;
  graph::LiveObjects live;
  long contended = 0;  // objects for which more than one reader made an array
  for (int round = 0; round < rounds; ++round) {
    std::vector<Strob::Ref<Pyrm::DataObject>> objects;
    for (std::size_t i = 0; i < kBatch; ++i) {
      objects.push_back(make());
      ASSERT_EQ(held(objects.back().Get()), nullptr);
    }
    const long before = live.Live();
    const long created = live.Created();
    std::vector<std::vector<Pyrm::Any*>> seen(kThreads, std::vector<Pyrm::Any*>(kBatch));
    RunTogether([&](int t) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        seen[static_cast<std::size_t>(t)][i] = get(objects[i].Get());
      }
    });
    contended += live.Created() - created - static_cast<long>(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
      Pyrm::Any* survivor = held(objects[i].Get());
      ASSERT_NE(survivor, nullptr);
      for (const auto& thread : seen) EXPECT_EQ(thread[i], survivor);
      EXPECT_EQ(survivor->GetRefCount(), 1);
    }
    EXPECT_EQ(live.Live() - before, static_cast<long>(kBatch))
        << "arrays of the losing readers were kept";
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%ld arrays made by losing readers and released, over %zu objects\n", contended,
              static_cast<std::size_t>(rounds) * kBatch);
}

// Races the first read of every array field of `type` through its
// descriptor.
inline void RaceFirstGetOfEveryArrayField(const Pyrm::DataObjectType& type, int rounds) {
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const Pyrm::FieldInfo& f = type.GetAllField(i);
    if (!Pyrm::IsArrayKind(f.kind)) continue;
    SCOPED_TRACE(std::string(type.GetName()) + "." + f.name);
    RaceFirstGet([&] { return Strob::Ref<Pyrm::DataObject>(type.CreateInstance()); },
                 [&](Pyrm::DataObject* o) { return f.GetOrCreateArray(o); },
                 [&](Pyrm::DataObject* o) { return f.GetArray(o); }, rounds);
  }
}

// Threads read every array member of new objects for the first time (the
// descriptors' getters install empty arrays) while other threads clone,
// compare, diff and measure the same objects. An empty array holds the same
// data as none, so every reader sees each object equal to a new one.
inline void ReadWhileFirstGets(const Pyrm::DataObjectType& type, int rounds) {
  constexpr std::size_t kBatch = 32;
  std::vector<const Pyrm::FieldInfo*> arrays;
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    if (Pyrm::IsArrayKind(type.GetAllField(i).kind)) arrays.push_back(&type.GetAllField(i));
  }
  ASSERT_FALSE(arrays.empty()) << type.GetName();
  Strob::Ref<Pyrm::DataObject> fresh(type.CreateInstance());
  const unsigned long emptySize = fresh->_GetSize(graph::Identity);
  std::atomic<int> wrong{0};
  for (int round = 0; round < rounds; ++round) {
    std::vector<Strob::Ref<Pyrm::DataObject>> objects;
    for (std::size_t i = 0; i < kBatch; ++i) objects.emplace_back(type.CreateInstance());
    RunTogether([&](int t) {
      for (const Strob::Ref<Pyrm::DataObject>& object : objects) {
        if (t % 2 == 0) {
          for (const Pyrm::FieldInfo* f : arrays) {
            if (f->GetOrCreateArray(object.Get()) == nullptr) ++wrong;
          }
          continue;
        }
        Strob::Ref<Pyrm::Any> clone(object->_Clone());
        if (!clone->_IsEqual(fresh.Get(), false) || !object->_IsEqual(fresh.Get(), false) ||
            !fresh->_IsEqual(object.Get(), false)) {
          ++wrong;
        }
        if (!graph::Diff(object.Get(), fresh.Get(), "r").empty()) ++wrong;
        if (object->_GetSize(graph::Identity) < emptySize) ++wrong;
      }
    });
  }
  EXPECT_EQ(wrong.load(), 0) << type.GetName();
}

// One fault shared by exceptions that are thrown, cloned, rethrown and
// destroyed on other threads than the ones that made them. At the end only
// the caller's reference is left.
inline void ShareOneFault(Pyrm::MethodFault* fault, int rounds) {
  Strob::Ref<Pyrm::MethodFault> held(fault);
  const int base = fault->GetRefCount();
  const std::type_info& exceptionType = [&]() -> const std::type_info& {
    std::unique_ptr<Pyrm::MethodFault::Exception> e(fault->CreateException());
    const Pyrm::MethodFault::Exception& made = *e;
    return typeid(made);
  }();
  // Thread t hands what it makes to thread t + 1, which destroys it.
  std::mutex mutex;
  std::vector<std::vector<std::unique_ptr<Strob::Throwable>>> inbox(kThreads);
  std::atomic<int> wrong{0};
  auto check = [&](const Strob::Throwable& e) {
    const auto* m = dynamic_cast<const Pyrm::MethodFault::Exception*>(&e);
    if (m == nullptr || m->GetFault() != fault || typeid(e) != exceptionType) ++wrong;
  };
  RunTogether([&](int t) {
    for (int i = 0; i < rounds; ++i) {
      std::vector<std::unique_ptr<Strob::Throwable>> made;
      try {
        fault->Throw();
      } catch (const Pyrm::MethodFault::Exception& e) {
        check(e);
        made.emplace_back(e.Clone());
      }
      made.emplace_back(fault->CreateException());
      std::vector<std::unique_ptr<Strob::Throwable>> mine;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto& next = inbox[static_cast<std::size_t>((t + 1) % kThreads)];
        for (auto& e : made) next.push_back(std::move(e));
        mine.swap(inbox[static_cast<std::size_t>(t)]);
      }
      for (auto& e : mine) {
        check(*e);
        try {
          e->Rethrow();
        } catch (const Strob::Throwable& again) {
          check(again);
        }
      }
    }  // what this thread received dies here
  });
  inbox.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(fault->GetRefCount(), base);
}

// Threads take and drop references to the nested objects of one graph: by
// holding them, by storing them in objects of their own (through `store`,
// which uses typed setters, and through the runtime's key-value pairs and
// arrays, more than once). The counts return to where they were. Then every
// thread holds one reference to one object and all drop it at once: it is
// destroyed exactly once.
inline void ShareNestedObjects(Pyrm::DataObject* root, const std::function<void(Pyrm::Any*)>& store,
                               int rounds) {
  const std::map<const Pyrm::Any*, int> counts = graph::RefCounts(root);
  std::vector<Pyrm::Any*> nested;
  for (const auto& entry : counts) {
    if (entry.first != root) nested.push_back(const_cast<Pyrm::Any*>(entry.first));
  }
  ASSERT_FALSE(nested.empty());
  RunTogether([&](int t) {
    for (int i = 0; i < rounds; ++i) {
      Pyrm::Any* value = nested[static_cast<std::size_t>(t * 7 + i) % nested.size()];
      Strob::Ref<Pyrm::Any> hold(value);
      Strob::Ref<Pyrm::Any> copy = hold;
      Strob::Ref<Pyrm::KeyAnyValue> pair(new Pyrm::KeyAnyValue("k", value));
      pair->SetValue(value);  // the value it already holds
      Strob::Ref<Pyrm::DataArray<Pyrm::Any>> list(new Pyrm::DataArray<Pyrm::Any>());
      list->Append(value);
      list->Append(value);
      list->SetAt(0, value);
      store(value);
      hold = Strob::Ref<Pyrm::Any>();
    }
  });
  EXPECT_EQ(graph::RefCounts(root), counts);

  graph::LiveObjects live;
  Strob::Ref<Pyrm::Any> first(new Pyrm::MoRef("VirtualMachine", "vm-shared-by-all"));
  std::vector<Strob::Ref<Pyrm::Any>> refs(kThreads, first);
  first = Strob::Ref<Pyrm::Any>();
  const long before = live.Live();
  RunTogether([&](int t) { refs[static_cast<std::size_t>(t)] = Strob::Ref<Pyrm::Any>(); });
  EXPECT_EQ(before - live.Live(), 1);
}

// Threads clone, compare, diff and measure one shared graph at once, and
// read every descriptor it uses. Nothing is written, so the results must be
// the ones a single thread gets.
inline void ReadOneGraph(Pyrm::DataObject* root, int rounds) {
  const unsigned long size = root->_GetSize(graph::Identity);
  const std::vector<graph::Place> places = graph::Places(root);
  std::atomic<int> wrong{0};
  RunTogether([&](int) {
    for (int i = 0; i < rounds; ++i) {
      Strob::Ref<Pyrm::Any> clone(root->_Clone());
      if (!clone->_IsEqual(root, false) || !root->_IsEqual(clone.Get(), false)) ++wrong;
      if (!root->_IsEqual(clone.Get(), true)) ++wrong;
      if (!graph::Diff(root, clone.Get(), "r").empty()) ++wrong;
      if (clone->_GetSize(graph::Identity) != size || root->_GetSize(graph::Identity) != size) {
        ++wrong;
      }
      for (const graph::Place& place : places) {
        if (auto* data = dynamic_cast<Pyrm::DataObject*>(place.value)) {
          if (data->_GetDataType() == nullptr || data->_GetType() == nullptr) ++wrong;
        }
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace concurrency
