// Strob::Ref, the owning handle of the object model: counts, conversions,
// comparisons, hashing, MakeRef; Pyrm::Clone; and the typed fault accessor of
// every fault's exception class.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kel/fault/FileFault.h"
#include "kel/fault/FileNotFound.h"
#include "kel/fault/InvalidIndexArgument.h"
#include "kel/fault/KelFault.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

// An object that counts the live instances of its class.
struct Counted : Strob::ObjectImpl {
  static inline int live = 0;
  Counted() { ++live; }
  ~Counted() override { --live; }
};

// A second, non-first base puts the Counted part of a Derived at another
// address than the Derived itself, as any multiple inheritance does.
struct Tagged {
  virtual ~Tagged() = default;
  int tag = 7;
};
struct Derived : Tagged, Counted {};

// Fails in its constructor after taking a reference on `part`; counts its
// own allocations.
struct Throwing : Counted {
  static inline int allocated = 0;
  explicit Throwing(Strob::Ref<Counted> part) : part_(std::move(part)) {
    throw std::runtime_error("refused");
  }
  static void* operator new(std::size_t size) {
    ++allocated;
    return ::operator new(size);
  }
  static void operator delete(void* p) noexcept {
    --allocated;
    ::operator delete(p);
  }
  Strob::Ref<Counted> part_;
};

class RefTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "an object leaked"; }
};

using CountedRef = Strob::Ref<Counted>;
using DerivedRef = Strob::Ref<Derived>;

static_assert(std::is_nothrow_move_constructible<CountedRef>::value);
static_assert(std::is_convertible<DerivedRef, CountedRef>::value);
static_assert(std::is_convertible<DerivedRef&&, CountedRef>::value);
static_assert(std::is_convertible<CountedRef, Strob::Ref<const Counted>>::value);
static_assert(!std::is_constructible<DerivedRef, CountedRef>::value, "no implicit downcast");
static_assert(!std::is_assignable<DerivedRef&, CountedRef>::value, "no implicit downcast");

TEST_F(RefTest, CopiesTakeAndDestructionReleasesOneReferenceEach) {
  auto* object = new Counted();
  EXPECT_EQ(object->GetRefCount(), 0);
  {
    CountedRef a(object);
    EXPECT_EQ(object->GetRefCount(), 1);
    {
      CountedRef b = a;
      CountedRef c;
      c = b;
      EXPECT_EQ(object->GetRefCount(), 3);
    }
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);  // the last Ref deleted it
}

TEST_F(RefTest, SelfAssignmentKeepsTheObjectAndItsCount) {
  CountedRef a(new Counted());
  CountedRef& alias = a;
  a = alias;
  EXPECT_EQ(a->GetRefCount(), 1);
  a = std::move(alias);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetRefCount(), 1);
  a.reset(a.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetRefCount(), 1);
  a = a.get();
  EXPECT_EQ(a->GetRefCount(), 1);
  swap(a, alias);
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(Counted::live, 1);
}

TEST_F(RefTest, MovesHandOverTheReferenceAndLeaveTheSourceNull) {
  auto* object = new Derived();
  DerivedRef source(object);
  DerivedRef moved(std::move(source));
  EXPECT_EQ(source, nullptr);  // NOLINT(bugprone-use-after-move): the documented state
  CountedRef converted(std::move(moved));
  EXPECT_EQ(moved, nullptr);  // NOLINT(bugprone-use-after-move)
  CountedRef assigned;
  assigned = std::move(converted);
  EXPECT_EQ(converted, nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned, object);
  EXPECT_EQ(object->GetRefCount(), 1);
  DerivedRef other(new Derived());
  assigned = std::move(other);  // converting move assignment releases the old object
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(assigned->GetRefCount(), 1);
}

TEST_F(RefTest, ConvertsFromDerivedAndCountsOnce) {
  DerivedRef derived(new Derived());
  CountedRef base = derived;
  ASSERT_NE(static_cast<void*>(base.get()), static_cast<void*>(derived.get()))
      << "the fixture must place the base at another address";
  EXPECT_EQ(derived->GetRefCount(), 2);
  Strob::Ref<const Counted> readOnly = base;
  EXPECT_EQ(derived->GetRefCount(), 3);
  CountedRef fromPointer;
  fromPointer = derived.get();
  EXPECT_EQ(derived->GetRefCount(), 4);
  base = DerivedRef(new Derived());  // releases its reference on the first
  EXPECT_EQ(derived->GetRefCount(), 3);
  EXPECT_EQ(Counted::live, 2);
  base = nullptr;
  fromPointer = {};
  readOnly.reset();
  EXPECT_EQ(derived->GetRefCount(), 1);
  EXPECT_EQ(Counted::live, 1);
}

TEST_F(RefTest, ResetAndRelease) {
  CountedRef a(new Counted());
  a.reset(new Counted());  // takes the new one, then releases the old one
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(a->GetRefCount(), 1);

  Counted* released = a.release();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(released->GetRefCount(), 1);  // the reference is the caller's now
  EXPECT_EQ(Counted::live, 1);
  released->DecRef();  // given back: the object goes
  EXPECT_EQ(Counted::live, 0);

  CountedRef null;
  EXPECT_EQ(null.release(), nullptr);
  null.reset();
  EXPECT_FALSE(null);
}

TEST_F(RefTest, ComparesAsTheObjectHeldWhateverTheStaticType) {
  DerivedRef derived(new Derived());
  CountedRef sameAsBase = derived;
  CountedRef other(new Counted());
  CountedRef null;
  Counted* raw = sameAsBase.get();

  EXPECT_TRUE(derived == sameAsBase && sameAsBase == derived);
  EXPECT_FALSE(derived != sameAsBase || sameAsBase != derived);
  EXPECT_TRUE(derived != other && other != derived);
  EXPECT_TRUE(derived == raw && raw == derived && derived.get() == sameAsBase);
  EXPECT_TRUE(other != raw && raw != other);
  EXPECT_TRUE(null == nullptr && nullptr == null);
  EXPECT_TRUE(derived != nullptr && nullptr != derived);
  EXPECT_TRUE(null == static_cast<Counted*>(nullptr));

  // < is a strict order consistent with ==, across static types too.
  EXPECT_FALSE(derived < sameAsBase || sameAsBase < derived);
  EXPECT_NE(other < sameAsBase, sameAsBase < other);
  EXPECT_NE(other < derived, derived < other);
  EXPECT_EQ(other < derived, other < sameAsBase);
  EXPECT_TRUE(null < other && !(other < null));
}

TEST_F(RefTest, KeysOrderedAndUnorderedContainers) {
  DerivedRef first(new Derived());
  CountedRef second(new Counted());
  {
    std::unordered_set<CountedRef> hashed{first, second, CountedRef(first)};
    std::set<CountedRef> ordered{first, second, CountedRef(first)};
    std::map<CountedRef, int> mapped;
    std::unordered_map<CountedRef, int> hashMapped;
    mapped[first] = 1;
    mapped[second] = 2;
    mapped[first] += 10;
    hashMapped[second] = 3;
    EXPECT_EQ(hashed.size(), 2u);
    EXPECT_EQ(ordered.size(), 2u);
    EXPECT_EQ(hashed.count(first), 1u);
    EXPECT_EQ(ordered.count(second), 1u);
    EXPECT_EQ(mapped.at(first), 11);
    EXPECT_EQ(hashMapped.count(first), 0u);
    EXPECT_EQ(first->GetRefCount(), 1 + 3);  // one per container that keys it
    EXPECT_EQ(std::hash<CountedRef>()(first), std::hash<Counted*>()(CountedRef(first).get()));
  }
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(RefTest, MakeRefHoldsTheNewObjectAndLeaksNothingWhenItsConstructorThrows) {
  CountedRef made = Strob::MakeRef<Derived>();
  EXPECT_EQ(made->GetRefCount(), 1);
  EXPECT_EQ(Counted::live, 1);

  EXPECT_THROW((void)Strob::MakeRef<Throwing>(made), std::runtime_error);
  EXPECT_EQ(Throwing::allocated, 0);  // the memory was given back
  EXPECT_EQ(made->GetRefCount(), 1);  // the reference it took, too
  EXPECT_EQ(Counted::live, 1);        // and its base was destroyed

  auto spec = Strob::MakeRef<Kel::Fault::FileNotFound>("/vmfs/a.vmdk");
  static_assert(std::is_same<decltype(spec), Strob::Ref<Kel::Fault::FileNotFound>>::value);
  EXPECT_EQ(spec->file, "/vmfs/a.vmdk");
  EXPECT_EQ(spec->GetRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Pyrm::Clone

// Counts the objects of the runtimes that are alive, through the lifetime
// observer (objects that were held at least once).
class LiveObjects final : public Strob::LifetimeObserver {
 public:
  LiveObjects() : previous_(Strob::SetLifetimeObserver(this)) {}
  ~LiveObjects() { Strob::SetLifetimeObserver(previous_); }
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;
  long Live() const { return first_ - final_; }
  void OnFirstIncRef(const Strob::Object&, const std::type_info&) override { ++first_; }
  void OnFinalDecRef(const Strob::Object&, const std::type_info&) override { ++final_; }

 private:
  Strob::LifetimeObserver* previous_;
  long first_ = 0;
  long final_ = 0;
};

Strob::Ref<Kel::Vm::ConfigSpec> SampleSpec() {
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  spec->name = std::string("web-01");
  spec->memoryMB = 8192L;
  auto change = Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>();
  change->operation = Kel::Vm::Device::VirtualDeviceSpec::Operation::add;
  spec->GetDeviceChange()->Append(change.get());
  return spec;
}

TEST(Clone, GivesAnEqualObjectOfTheSameStaticAndDynamicType) {
  LiveObjects live;
  {
    const Strob::Ref<Kel::Vm::ConfigSpec> spec = SampleSpec();
    const long before = live.Live();

    auto copy = Pyrm::Clone(spec);
    static_assert(std::is_same<decltype(copy), Strob::Ref<Kel::Vm::ConfigSpec>>::value);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, spec);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(spec->GetRefCount(), 1);
    EXPECT_TRUE(copy->_IsEqual(spec.get(), false));
    EXPECT_NE(copy->GetDeviceChange()->GetAt(0), spec->GetDeviceChange()->GetAt(0));
    EXPECT_EQ(live.Live(), 2 * before);  // a deep copy: as many objects again

    // Through a base: the static type stays the base, the object is a spec.
    Strob::Ref<const Pyrm::DataObject> base = spec;
    auto baseCopy = Pyrm::Clone(base);
    static_assert(std::is_same<decltype(baseCopy), Strob::Ref<Pyrm::DataObject>>::value);
    EXPECT_TRUE(typeid(*baseCopy) == typeid(Kel::Vm::ConfigSpec));
    EXPECT_TRUE(baseCopy->_IsEqual(spec.get(), false));

    // From a pointer; and nothing from nothing.
    const Kel::Vm::ConfigSpec* raw = spec.get();
    auto rawCopy = Pyrm::Clone(raw);
    static_assert(std::is_same<decltype(rawCopy), Strob::Ref<Kel::Vm::ConfigSpec>>::value);
    EXPECT_TRUE(rawCopy->_IsEqual(spec.get(), false));
    EXPECT_EQ(Pyrm::Clone(Strob::Ref<Kel::Vm::ConfigSpec>()), nullptr);
    EXPECT_EQ(Pyrm::Clone(static_cast<const Pyrm::Any*>(nullptr)), nullptr);
  }
  EXPECT_EQ(live.Live(), 0);
}

// ---------------------------------------------------------------------------
// Faults: each exception class gives its fault as its own type.

template <class F>
constexpr bool kGivesOwnFault =
    std::is_same<decltype(std::declval<const typename F::Exception&>().GetFault()), F*>::value&&
        std::is_nothrow_invocable<decltype(&F::Exception::GetFault),
                                  const typename F::Exception&>::value &&
    sizeof(typename F::Exception) == sizeof(Pyrm::MethodFault::Exception);  // no new member

static_assert(kGivesOwnFault<Pyrm::MethodFault>);
static_assert(kGivesOwnFault<Pyrm::RuntimeFault>);
static_assert(kGivesOwnFault<Pyrm::Fault::InvalidArgument>);
static_assert(kGivesOwnFault<Pyrm::Fault::NotSupported>);
static_assert(kGivesOwnFault<Pyrm::Fault::SecurityError>);
static_assert(kGivesOwnFault<Pyrm::Fault::NotEnoughLicenses>);
static_assert(kGivesOwnFault<Kel::Fault::KelFault>);
static_assert(kGivesOwnFault<Kel::Fault::FileFault>);
static_assert(kGivesOwnFault<Kel::Fault::FileNotFound>);
static_assert(kGivesOwnFault<Kel::Fault::InvalidIndexArgument>);

TEST(FaultAccessor, AFamilyHandlerReadsTheFaultsFieldsWithoutACast) {
  auto fault = Strob::MakeRef<Kel::Fault::FileNotFound>("/vmfs/a.vmdk");
  std::string file;
  try {
    fault->Throw();
  } catch (const Kel::Fault::FileFault::Exception& e) {
    file = e.GetFault()->file;  // FileFault*
    EXPECT_EQ(e.GetFault(), fault);
    EXPECT_TRUE(typeid(*e.GetFault()) == typeid(Kel::Fault::FileNotFound));
  }
  EXPECT_EQ(file, "/vmfs/a.vmdk");

  // A catalogue fault under a runtime fault's family.
  auto index = Strob::MakeRef<Kel::Fault::InvalidIndexArgument>(
      Strob::Optional<Pyrm::PropertyPath>(Pyrm::PropertyPath("spec.device")), "dev-3");
  std::string property;
  try {
    index->Throw();
  } catch (const Pyrm::Fault::InvalidArgument::Exception& e) {
    property = e.GetFault()->invalidProperty.GetValue().ToString();  // InvalidArgument*
  }
  EXPECT_EQ(property, "spec.device");

  // The same accessor through the exception's own class, and on a copy.
  Kel::Fault::FileNotFound::Exception own(fault.get());
  const Kel::Fault::FileNotFound::Exception copy = own;
  EXPECT_EQ(copy.GetFault()->file, "/vmfs/a.vmdk");
  EXPECT_EQ(fault->GetRefCount(), 3);
  EXPECT_EQ(Kel::Fault::FileFault::Exception(nullptr).GetFault(), nullptr);
}

}  // namespace
