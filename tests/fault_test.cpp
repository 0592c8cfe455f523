// Faults as data and as native exceptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kel/fault/ActiveVMsBlockingEVC.h"
#include "kel/fault/FileFault.h"
#include "kel/fault/FileNotFound.h"
#include "kel/fault/InvalidIndexArgument.h"
#include "kel/fault/InvalidState.h"
#include "kel/fault/KelFault.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

// A FileNotFound fault thrown through Throw() is caught by the handler of its own exception class
// and by the handler of each ancestor, up to Strob::Exception, but not by RuntimeFault's handler.
// InvalidIndexArgument, below, is the contrasting case: it reaches InvalidArgument's handler and
// never KelFault's.
TEST(FaultExceptions, CaughtByEveryAncestorsHandler) {
  Strob::Ref<Kel::Fault::FileNotFound> fault(new Kel::Fault::FileNotFound("/vmfs/a.vmdk"));
  // The std::type_identity tag lets one generic lambda name the handler type in its catch clause.
  // It returns true only when that clause, not the catch-all, takes the throw.
  auto catches = [&](auto tag) {
    using Handler = typename decltype(tag)::type;
    try {
      fault->Throw();
    } catch (Handler&) {
      return true;
    } catch (...) {
    }
    return false;
  };
  EXPECT_TRUE(catches(std::type_identity<Kel::Fault::FileNotFound::Exception>{}));
  EXPECT_TRUE(catches(std::type_identity<Kel::Fault::FileFault::Exception>{}));
  EXPECT_TRUE(catches(std::type_identity<Kel::Fault::KelFault::Exception>{}));
  EXPECT_TRUE(catches(std::type_identity<Pyrm::MethodFault::Exception>{}));
  EXPECT_TRUE(catches(std::type_identity<Strob::Exception>{}));
  EXPECT_FALSE(catches(std::type_identity<Pyrm::RuntimeFault::Exception>{}));

  Strob::Ref<Kel::Fault::InvalidIndexArgument> index(new Kel::Fault::InvalidIndexArgument(
      Strob::Optional<Pyrm::PropertyPath>(Pyrm::PropertyPath("spec.device")), "dev-3"));
  // Set only when the exception caught as InvalidArgument hands back the very object that was
  // thrown, not a copy.
  bool runtime = false;
  try {
    index->Throw();
  } catch (Kel::Fault::KelFault::Exception&) {
    FAIL() << "a runtime-derived fault is not a KelFault";
  } catch (Pyrm::Fault::InvalidArgument::Exception& e) {
    runtime = e.GetFault() == index.Get();
  }
  EXPECT_TRUE(runtime);
}

// The Ref holds one reference. The thrown exception holds a second, so the count is 2 inside the
// handler and drops back to 1 once the handler ends and the exception is destroyed.
TEST(FaultExceptions, HoldOneReferenceOnTheSameFault) {
  Strob::Ref<Kel::Fault::InvalidState> fault(new Kel::Fault::InvalidState());
  EXPECT_EQ(fault->GetRefCount(), 1);
  try {
    fault->Throw();
  } catch (Kel::Fault::KelFault::Exception& e) {
    EXPECT_EQ(e.GetFault(), fault.Get());  // the fault itself, not a copy
    EXPECT_EQ(fault->GetRefCount(), 2);
    // Writing through the Ref and reading through GetFault() shows both point at one shared
    // object.
    fault->msg = "changed after the throw";
    EXPECT_EQ(e.GetFault()->msg, "changed after the throw");
  }
  EXPECT_EQ(fault->GetRefCount(), 1);

  // CreateException builds the exception without throwing it. Its dynamic class is the fault's own
  // Exception class even when held as a MethodFault::Exception, and it keeps a reference until
  // reset.
  std::unique_ptr<Pyrm::MethodFault::Exception> created(fault->CreateException());
  const Pyrm::MethodFault::Exception& exception = *created;
  EXPECT_EQ(typeid(exception), typeid(Kel::Fault::InvalidState::Exception));
  EXPECT_EQ(fault->GetRefCount(), 2);
  created.reset();
  EXPECT_EQ(fault->GetRefCount(), 1);
}

// what() depends on the type alone: FileFaults built with "/a" and "/b" give the same text.
TEST(FaultExceptions, MessageIsTheTypeNameWhateverTheFields) {
  Strob::Ref<Kel::Fault::FileFault> a(new Kel::Fault::FileFault("/a"));
  Strob::Ref<Kel::Fault::FileFault> b(new Kel::Fault::FileFault("/b"));
  std::unique_ptr<Pyrm::MethodFault::Exception> ea(a->CreateException());
  std::unique_ptr<Pyrm::MethodFault::Exception> eb(b->CreateException());
  EXPECT_STREQ(ea->what(), "kel.fault.FileFault");
  EXPECT_STREQ(ea->what(), eb->what());
}

// Dump() adds the fault's msg to its type name (what() stays the type name)
// and reads the fault when it is called, as GetFault() does.
TEST(FaultExceptions, DumpGivesTheTypeNameAndTheMessage) {
  Strob::Ref<Kel::Fault::FileNotFound> fault(new Kel::Fault::FileNotFound("/vmfs/a.vmdk"));
  std::unique_ptr<Pyrm::MethodFault::Exception> exception(fault->CreateException());
  const Strob::Throwable& throwable = *exception;
  EXPECT_EQ(throwable.Dump(), "kel.fault.FileNotFound");
  fault->msg = "the disk is gone";
  EXPECT_EQ(throwable.Dump(), "kel.fault.FileNotFound: the disk is gone");
  EXPECT_STREQ(throwable.what(), "kel.fault.FileNotFound");
  EXPECT_EQ(throwable.Where(), "");
  std::unique_ptr<Strob::Throwable> copy(throwable.Clone());
  EXPECT_EQ(copy->Dump(), "kel.fault.FileNotFound: the disk is gone");
  // An exception built on nullptr has no fault to read, so Dump falls back to the C++ class name
  // followed by "(no fault)".
  Kel::Fault::FileFault::Exception empty(nullptr);
  EXPECT_EQ(empty.Dump(), "Kel::Fault::FileFault::Exception (no fault)");
}

// Each of the two throws is caught as MethodFault::Exception and cloned. Each clone keeps a
// reference, so the count reaches 1 + 2 = 3. The clones keep the class FileNotFound::Exception,
// and Rethrow throws that class.
TEST(FaultExceptions, ThrownTwiceSharesOneFaultAndClonesKeepTheClass) {
  Strob::Ref<Kel::Fault::FileNotFound> fault(new Kel::Fault::FileNotFound("/x"));
  std::vector<std::unique_ptr<Strob::Throwable>> kept;
  for (int i = 0; i < 2; ++i) {
    try {
      fault->Throw();
    } catch (Pyrm::MethodFault::Exception& e) {
      kept.emplace_back(e.Clone());
    }
  }
  EXPECT_EQ(fault->GetRefCount(), 3);
  const Strob::Throwable& first = *kept[0];
  EXPECT_EQ(typeid(first), typeid(Kel::Fault::FileNotFound::Exception));
  EXPECT_THROW(kept[1]->Rethrow(), Kel::Fault::FileNotFound::Exception);
  // Exceptions sharing a fault may die on different threads.
  std::thread other([&] { kept[0].reset(); });
  kept[1].reset();
  other.join();
  EXPECT_EQ(fault->GetRefCount(), 1);
}

// Cloning an exception that holds no fault gives another exception whose GetFault() is null.
TEST(FaultExceptions, NullFaultTakesNothing) {
  Kel::Fault::FileFault::Exception empty(nullptr);
  std::unique_ptr<Strob::Throwable> copy(empty.Clone());
  EXPECT_EQ(static_cast<Pyrm::MethodFault::Exception*>(copy.get())->GetFault(), nullptr);
}

TEST(FaultData, ConstructorsFollowTheChain) {
  // These compile-time checks fix which argument lists each fault accepts. InvalidState has no
  // constructor taking a string.
  static_assert(std::is_constructible_v<Kel::Fault::FileNotFound, const std::string&>);
  static_assert(
      std::is_constructible_v<Kel::Fault::InvalidIndexArgument,
                              const Strob::Optional<Pyrm::PropertyPath>&, const std::string&>);
  static_assert(!std::is_constructible_v<Kel::Fault::InvalidState, const std::string&>);
  static_assert(
      std::is_constructible_v<Kel::Fault::ActiveVMsBlockingEVC, Pyrm::DataArray<Pyrm::MethodFault>*,
                              const Strob::Optional<std::string>&, Pyrm::DataArray<Pyrm::MoRef>*,
                              Pyrm::Array<std::string>*>);
  Kel::Fault::ActiveVMsBlockingEVC blocking;
  EXPECT_NE(blocking.GetFaults(), nullptr);  // an unset array reads as empty, never null
  // The unset optional host name likewise reads as a value of length 0.
  EXPECT_EQ(blocking.GetHostName()->GetLength(), 0u);
}

TEST(FaultData, EqualitySizeAndDifferences) {
  Kel::Fault::FileNotFound a("/a");
  Kel::Fault::FileNotFound b("/b");
  Kel::Fault::FileNotFound a2("/a");
  // Equality goes by field values: a and a2 share "/a", while b has "/b".
  EXPECT_TRUE(a._IsEqual(&a2, false));
  EXPECT_FALSE(a._IsEqual(&b, false));
  Pyrm::PropertyDiffSet diffs;
  a._DiffProperties(&b, "task.error", diffs);  // reported as a whole
  // The equal pair adds nothing, so the one entry is the prefix "task.error" itself and not a path
  // into the fault's fields.
  a._DiffProperties(&a2, "task.error", diffs);
  ASSERT_EQ(diffs.Size(), 1u);
  EXPECT_EQ(diffs.changedPaths[0].ToString(), "task.error");

  // Passing the identity lambda leaves every size unchanged, so the totals can be compared
  // directly.
  auto identity = [](unsigned long n) { return n; };
  Kel::Fault::FileFault parent("/a");
  // FileNotFound adds no storage to FileFault, and _GetSize agrees: both faults built with "/a"
  // report the same size.
  static_assert(sizeof(Kel::Fault::FileNotFound) == sizeof(Kel::Fault::FileFault));
  EXPECT_EQ(a._GetSize(identity), parent._GetSize(identity));
  // _Clone returns a Pyrm::Any whose dynamic type is still FileNotFound and which compares equal
  // to its source.
  Strob::Ref<Pyrm::Any> clone(a._Clone());
  const Pyrm::Any& cloned = *clone;
  EXPECT_EQ(typeid(cloned), typeid(Kel::Fault::FileNotFound));
  EXPECT_TRUE(clone->_IsEqual(&a, false));
}

}  // namespace
