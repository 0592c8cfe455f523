// A consumer's GoogleTest suite through find_package(Kel) with Kel::Kel and
// GTest::gmock_main (or pkg-config's kel-all and gmock_main): the matcher
// of kel/testing/Matchers.h, Kel::Equal, and what GoogleTest prints for
// Refs, enumerations and change reports.
#include <gtest/gtest-spi.h>
#include <kel/change/Report.h>
#include <kel/testing/Matchers.h>
#include <kel/vm/ConfigSpec.h>
#include <kel/vm/device/VirtualDeviceSpec.h>

using Kel::Vm::ConfigSpec;
using Kel::Vm::Device::VirtualDeviceSpec;

namespace {

// Builds a spec named "web-01" with the given memory and one device change whose operation is add
// and whose device is left null. Two calls that differ only in memory give objects whose change
// report holds just the memoryMB line.
Strob::Ref<ConfigSpec> Spec(long memoryMB) {
  auto spec = Strob::MakeRef<ConfigSpec>();
  spec->name = "web-01";
  spec->memoryMB = memoryMB;
  auto change = Strob::MakeRef<VirtualDeviceSpec>();
  change->operation = VirtualDeviceSpec::Operation::add;
  spec->GetDeviceChange()->Append(change.get());
  return spec;
}

// EqualsObject accepts a Ref as well as the object itself. The last expectation shows that the
// matcher rejects a spec that differs in memory alone.
TEST(Consumer, EqualObjectsMatch) {
  const auto spec = Spec(4096);
  const auto copy = Pyrm::Clone(spec);
  EXPECT_THAT(copy, Kel::Testing::EqualsObject(spec));
  EXPECT_THAT(*copy, Kel::Testing::EqualsObject(*spec));
  EXPECT_TRUE(Kel::Equal(*copy, *spec));
  EXPECT_THAT(Spec(8192), ::testing::Not(Kel::Testing::EqualsObject(spec)));
}

// The message is matched as a substring, and the report reads from the expected value to the
// actual one, so 4096 comes first.
TEST(Consumer, AFailurePrintsTheChangeReport) {
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Spec(8192), Kel::Testing::EqualsObject(Spec(4096))),
                          "with these changes from the expected value:\n"
                          "modified .memoryMB: 4096 -> 8192\n");
}

// An enumeration prints by its name, a Ref prints as Kel::ToString of its object, and a report
// prints one line per change.
TEST(Consumer, GoogleTestPrintsValuesAsText) {
  EXPECT_EQ(::testing::PrintToString(VirtualDeviceSpec::Operation::edit), "edit");
  const auto spec = Spec(4096);
  EXPECT_EQ(::testing::PrintToString(spec), Kel::ToString(*spec));
  const auto report = Kel::Change::MakeReport(spec.get(), Spec(8192).get());
  EXPECT_EQ(::testing::PrintToString(report), "modified .memoryMB: 4096 -> 8192\n");
  EXPECT_EQ(::testing::PrintToString(report[0].kind), "modified");
}

}  // namespace
