// The runtimes' allocation pair (strob/Memory.h): objects made every way,
// optional strings' blocks and data arrays' buffers all come from
// Strob::Allocate and go back through Strob::Release, whichever library
// makes or frees them. A hook tracks every block of the pair: a release of
// a block the pair never handed out (or with another size), or a block
// left behind, is a block that crossed allocators.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"
#include "pyrm/Pyrm.h"
#include "strob/Memory.h"
#include "support/TestSupport.h"

namespace {

using Kel::Vm::ConfigSpec;
using Kel::Vm::Device::VirtualDeviceSpec;
using Kel::Vm::Device::VirtualDisk;
using Pyrm::Any;

// Every live block of the pair, with its size; counts the releases that do
// not match a live block of the same size.
class Tracker final : public Strob::AllocationHook {
 public:
  Tracker() { previous_ = Strob::SetAllocationHook(this); }
  ~Tracker() { Strob::SetAllocationHook(previous_); }

  void OnAllocate(void* block, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    live_[block] = size;
    ++allocations_;
  }
  void OnRelease(void* block, std::size_t size) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end() || it->second != size) {
      ++foreign_;
    } else {
      live_.erase(it);
    }
  }

  // True when `block` is a live block of the pair of `size` bytes (any
  // size when 0).
  bool Holds(const void* block, std::size_t size = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(const_cast<void*>(block));
    return it != live_.end() && (size == 0 || it->second == size);
  }
  bool HoldsBlockOf(std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [block, bytes] : live_) {
      if (bytes == size) return true;
    }
    return false;
  }
  long Allocations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocations_;
  }
  std::size_t Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }
  long Foreign() {
    std::lock_guard<std::mutex> lock(mutex_);
    return foreign_;
  }

 private:
  Strob::AllocationHook* previous_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<void*, std::size_t> live_;
  long allocations_ = 0;
  long foreign_ = 0;
};

// The block of an object is its most-derived address.
const void* BlockOf(const Any* object) { return dynamic_cast<const void*>(object); }

// A configuration with an optional string set, a grown data array, a
// nested object in each item and a plain array: made with `new` here.
Strob::Ref<ConfigSpec> MakeSpec(int devices) {
  Strob::Ref<ConfigSpec> spec(new ConfigSpec());
  spec->name = "a name long enough to leave the inline buffer of std::string";
  spec->annotation = "set, then reset";
  spec->annotation.reset();
  for (int i = 0; i < devices; ++i) {  // grows the item buffer several times
    auto disk = Strob::MakeRef<VirtualDisk>();
    disk->key = 2000 + i;
    auto change = Strob::MakeRef<VirtualDeviceSpec>();
    change->SetDevice(disk.get());
    spec->GetDeviceChange()->Append(change.get());
  }
  spec->GetNpivNodeWorldWideName()->Append(42);
  return spec;
}

// Checks that the objects of `spec`'s graph, its optional string's block and
// the plain array's object live in blocks of the pair, and that the plain
// array's elements (a public std::vector) do not.
void ExpectInPair(Tracker& tracker, const ConfigSpec* spec) {
  EXPECT_TRUE(tracker.Holds(BlockOf(spec)));
  EXPECT_TRUE(tracker.Holds(spec->name.Get(), sizeof(std::string))) << "optional string's block";
  const auto* changes = spec->GetDeviceChange();
  EXPECT_TRUE(tracker.Holds(BlockOf(changes)));
  for (const VirtualDeviceSpec* change : *changes) {
    EXPECT_TRUE(tracker.Holds(BlockOf(change), sizeof(VirtualDeviceSpec)));
    EXPECT_TRUE(tracker.Holds(BlockOf(change->device), sizeof(VirtualDisk)));
  }
  const auto* plain = spec->GetNpivNodeWorldWideName();
  EXPECT_TRUE(tracker.Holds(BlockOf(plain)));
  EXPECT_FALSE(tracker.Holds(plain->GetElements().data())) << "Array<P>'s vector is the standard's";
}

TEST(Allocator, ObjectsMadeAndFreedEveryWayBalanceInThePair) {
  struct Case {
    const char* name;
    // Makes objects and frees them (or leaves them to `source`'s release).
    std::function<void(Tracker&, const Strob::Ref<ConfigSpec>& source)> run;
  };
  const std::vector<Case> cases = {
      {"new, MakeRef, grown arrays, optional strings set and reset",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>&) {
         auto spec = MakeSpec(3);
         ExpectInPair(tracker, spec.get());
       }},
      {"_Clone in the library, freed by a Ref here",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>& source) {
         auto copy = Pyrm::Clone(source);
         ExpectInPair(tracker, copy.get());
       }},
      {"_Clone in the library, freed by delete here",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>& source) {
         auto* copy = static_cast<ConfigSpec*>(source->_Clone());
         EXPECT_TRUE(tracker.Holds(BlockOf(copy), sizeof(ConfigSpec)));
         delete copy;  // count 0: nothing holds it
       }},
      {"registry factory, filled here, freed through the base class",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>&) {
         auto* type = dynamic_cast<Pyrm::DataObjectType*>(Pyrm::GetType<ConfigSpec>());
         ASSERT_NE(type, nullptr);
         Strob::Ref<Pyrm::DataObject> made(type->CreateInstance());
         ASSERT_NE(made, nullptr);
         EXPECT_TRUE(tracker.Holds(BlockOf(made.get()), sizeof(ConfigSpec)));
         static_cast<ConfigSpec*>(made.get())->name = "from the registry";
       }},
      {"JSON decode",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>& source) {
         Strob::Ref<Any> decoded = Kel::Json::Decode(Kel::Json::Encode(source.get()));
         ASSERT_TRUE(decoded->_IsEqual(source.get(), false));
         ExpectInPair(tracker, static_cast<const ConfigSpec*>(decoded.get()));
       }},
      {"array of references made by the runtime's descriptor, item buffer reserved here",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>&) {
         Strob::Ref<Any> made(Pyrm::Builtin::kMoRefArray.CreateInstance());
         auto* array = dynamic_cast<Pyrm::DataArrayBase*>(made.get());
         ASSERT_NE(array, nullptr);
         array->Reserve(37);
         EXPECT_TRUE(tracker.HoldsBlockOf(37 * sizeof(Any*))) << "the item buffer";
         for (int i = 0; i < 40; ++i) {  // past the reserve: grown again
           EXPECT_TRUE(
               array->AppendAny(new Pyrm::MoRef("VirtualMachine", "vm-" + std::to_string(i))));
         }
         EXPECT_TRUE(tracker.Holds(BlockOf(array->at(39)), sizeof(Pyrm::MoRef)));
       }},
      {"objects made here, released by the library's destructors",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>& source) {
         auto disk = Strob::MakeRef<VirtualDisk>();
         auto change = Strob::MakeRef<VirtualDeviceSpec>();
         change->SetDevice(disk.get());
         source->GetDeviceChange()->SetAt(0, change.get());  // the old item goes now
         EXPECT_TRUE(tracker.Holds(BlockOf(disk.get()), sizeof(VirtualDisk)));
       }},
      {"a local object's optional string and array buffer",
       [](Tracker& tracker, const Strob::Ref<ConfigSpec>&) {
         ConfigSpec local;
         local.name = "local";
         local.GetExtraConfig()->Reserve(3);
         EXPECT_TRUE(tracker.Holds(local.name.Get(), sizeof(std::string)));
         EXPECT_FALSE(tracker.Holds(&local));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker tracker;
    {
      const Strob::Ref<ConfigSpec> source = MakeSpec(9);
      const long before = tracker.Allocations();
      c.run(tracker, source);
      EXPECT_GT(tracker.Allocations(), before) << "the case allocated nothing through the pair";
    }
    EXPECT_EQ(tracker.Foreign(), 0) << "blocks released that the pair never handed out";
    EXPECT_EQ(tracker.Live(), 0u) << "blocks of the pair never released through it";
  }
}

// The pair serves the allocator the build chose, through its own API: the
// process's malloc and operator new stay the ones the program links.
TEST(Allocator, TheBuildsChoiceLeavesTheProcessHeapAlone) {
  EXPECT_STREQ(Strob::AllocatorName(), KEL_EXPECTED_ALLOCATOR);
  for (const char* symbol : {"malloc", "free", "_Znwm", "_ZdlPv"}) {
    Dl_info info{};
    void* address = dlsym(RTLD_DEFAULT, symbol);
    ASSERT_NE(address, nullptr) << symbol;
    ASSERT_NE(dladdr(address, &info), 0) << symbol;
    EXPECT_EQ(std::strstr(info.dli_fname, "mimalloc"), nullptr)
        << symbol << " comes from " << info.dli_fname;
  }
}

// A hook that throws std::bad_alloc fails the allocation: nothing is
// allocated, the caller sees the exception, the object is not made.
TEST(Allocator, AHookThatRefusesFailsTheAllocation) {
  struct Refuser final : Strob::AllocationHook {
    int released = 0;
    void OnAllocate(void*, std::size_t) override { throw std::bad_alloc(); }
    void OnRelease(void*, std::size_t) noexcept override { ++released; }
  } refuser;
  Strob::AllocationHook* previous = Strob::SetAllocationHook(&refuser);
  bool threw = false;
  try {
    Strob::Ref<VirtualDisk> disk(new VirtualDisk());
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  Strob::SetAllocationHook(previous);
  EXPECT_TRUE(threw);
  EXPECT_EQ(refuser.released, 0) << "a refused block is not reported as released";
}

}  // namespace
