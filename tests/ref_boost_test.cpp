// boost::intrusive_ptr over the objects of the runtimes, through the hooks
// Strob provides (found by argument-dependent lookup).
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <typeinfo>
#include <utility>

#include "kel/vm/ConfigSpec.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

// Counts the objects whose last reference went.
class Releases final : public Strob::LifetimeObserver {
 public:
  Releases() : previous_(Strob::SetLifetimeObserver(this)) {}
  ~Releases() { Strob::SetLifetimeObserver(previous_); }
  Releases(const Releases&) = delete;
  Releases& operator=(const Releases&) = delete;
  int count = 0;
  void OnFirstIncRef(const Strob::Object&, const std::type_info&) override {}
  void OnFinalDecRef(const Strob::Object&, const std::type_info&) override { ++count; }

 private:
  Strob::LifetimeObserver* previous_;
};

TEST(IntrusivePtr, SharesTheObjectsCountWithRef) {
  Releases releases;
  {
    boost::intrusive_ptr<Kel::Vm::ConfigSpec> spec(new Kel::Vm::ConfigSpec());
    EXPECT_EQ(spec->GetRefCount(), 1);
    spec->memoryMB = 8192L;
    boost::intrusive_ptr<Pyrm::Any> any = spec;  // to a base, through Pyrm::Any's hooks
    EXPECT_EQ(spec->GetRefCount(), 2);
    Strob::Ref<Kel::Vm::ConfigSpec> ref(spec.get());  // one count for both kinds of holder
    EXPECT_EQ(spec->GetRefCount(), 3);
    boost::intrusive_ptr<Kel::Vm::ConfigSpec> moved = std::move(spec);
    EXPECT_EQ(moved->GetRefCount(), 3);
    any.reset();
    moved.reset();
    EXPECT_EQ(ref->GetRefCount(), 1);
    EXPECT_EQ(releases.count, 0);

    // Adopting the reference a Ref gives up.
    boost::intrusive_ptr<Kel::Vm::ConfigSpec> adopted(ref.release(), false);
    EXPECT_EQ(adopted->GetRefCount(), 1);
    EXPECT_EQ(releases.count, 0);
  }
  EXPECT_EQ(releases.count, 1);
}

}  // namespace
