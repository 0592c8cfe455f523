// Printing and comparing for tests and logs: Refs print their object (the
// codec's text where its header is included, the class and address where
// not), native enumerations their value string, the change library's kinds,
// changes and reports their text; Kel::Equal over const values; and the
// GoogleTest matcher Kel::Testing::EqualsObject with its change report.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kel/HostSystem.h"
#include "kel/StorageResourceManager.IORMDeviceModel.h"
#include "kel/change/Report.h"
#include "kel/frame/Decl.h"
#include "kel/json/Json.h"
#include "kel/testing/Matchers.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"

namespace printing_test {

// Both are defined in tests/printing_fallback.cpp, a unit that does not include the codec's
// header. Declaring them here lets one test compare that unit's printing of a Ref with this unit's
// printing of the same Ref type.
std::string PrintedWithoutCodec(const Strob::Ref<Kel::Vm::ConfigSpec>& ref);
std::string GoogleTestPrintedWithoutCodec(const Strob::Ref<Kel::Vm::ConfigSpec>& ref);

namespace {

using Kel::Vm::ConfigSpec;
using Kel::Vm::Device::VirtualDeviceSpec;

// Streams any value through its operator<< into a string, so each assertion sees exactly what a
// log line would show.
template <class T>
std::string Printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A held ConfigSpec with only name and memoryMB set; MakeRef leaves the returned Ref holding its
// single reference.
Strob::Ref<ConfigSpec> Spec(const char* name, long memoryMB) {
  auto spec = Strob::MakeRef<ConfigSpec>();
  spec->name = name;
  spec->memoryMB = memoryMB;
  return spec;
}

// A ConfigInfo with hardware of memoryMB and one VirtualDisk per key, appended in the order given.
// For example, Config(4096, {2000, 2001}) gives device[0].key 2000 and device[1].key 2001, the
// positions that the change reports and keyed options below refer to.
Strob::Ref<Kel::Vm::ConfigInfo> Config(int memoryMB, std::vector<int> diskKeys) {
  auto config = Strob::MakeRef<Kel::Vm::ConfigInfo>();
  config->SetHardware(new Kel::Vm::VirtualHardware());
  config->hardware->memoryMB = memoryMB;
  for (int key : diskKeys) {
    auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
    disk->key = key;
    config->hardware->GetDevice()->Append(disk.get());
  }
  return config;
}

// This unit includes kel/json/Json.h, so a Ref prints as Kel::ToString of its object, whatever
// const or base type the Ref has.
TEST(RefPrinting, ObjectsPrintAsTheCodecsTextWhereItsHeaderIsIncluded) {
  auto spec = Spec("web-01", 8192);
  EXPECT_EQ(Printed(spec), Kel::ToString(*spec));
  EXPECT_EQ(::testing::PrintToString(spec), Kel::ToString(*spec));
  EXPECT_EQ(Printed(Strob::Ref<const ConfigSpec>(spec)), Kel::ToString(*spec));
  // Converting to Ref<Pyrm::Any> changes only the static type; the printed text still follows the
  // object held.
  EXPECT_EQ(Printed(Strob::Ref<Pyrm::Any>(spec)), Kel::ToString(*spec));
  EXPECT_EQ(Printed(Strob::Ref<ConfigSpec>()), "null");
  // An object with an operator of its own prints through it.
  EXPECT_EQ(Printed(Strob::MakeRef<Pyrm::MoRef>("VirtualMachine", "vm-42")),
            "VirtualMachine:vm-42");
}

TEST(RefPrinting, WithoutTheCodecsHeaderTheClassAndAddressPrint) {
  // The same Ref type is printed in a unit that sees the codec's operator
  // and in one that does not: each keeps its own form.
  auto spec = Spec("web-01", 8192);
  // The expected fallback is the qualified class name, "@", then the address as ostream prints a
  // const void*.
  std::ostringstream address;
  address << static_cast<const void*>(spec.get());
  const std::string expected = "Kel::Vm::ConfigSpec@" + address.str();
  EXPECT_EQ(PrintedWithoutCodec(spec), expected);
  EXPECT_EQ(GoogleTestPrintedWithoutCodec(spec), expected);
  EXPECT_EQ(PrintedWithoutCodec(Strob::Ref<ConfigSpec>()), "null");
  // The same spec printed in this unit still gives the codec's text, so neither unit's form leaks
  // into the other.
  EXPECT_EQ(Printed(spec), Kel::ToString(*spec));
  // DescribeObject, given the object's dynamic type_info, must build the very string the fallback
  // printed.
  EXPECT_EQ(Strob::DescribeObject(typeid(*spec), spec.get()), expected);
}

TEST(EnumPrinting, NativeEnumerationsPrintTheirValueString) {
  using PowerState = Kel::HostSystem::PowerState;
  EXPECT_EQ(Printed(PowerState::poweredOn), "poweredOn");
  EXPECT_EQ(Printed(PowerState::unknown), "unknown");
  EXPECT_EQ(Printed(VirtualDeviceSpec::Operation::edit), "edit");
  EXPECT_EQ(::testing::PrintToString(PowerState::standBy), "standBy");
  // Values that name no enumerator print as their number.
  EXPECT_EQ(Printed(static_cast<PowerState>(4)), "4");
  EXPECT_EQ(Printed(static_cast<PowerState>(-1)), "-1");
  // Optionals print what they hold.
  VirtualDeviceSpec change;
  // A default VirtualDeviceSpec leaves operation unset, and the optional prints "<unset>" rather
  // than any enumerator.
  EXPECT_EQ(Printed(change.operation), "<unset>");
  change.operation = VirtualDeviceSpec::Operation::remove;
  EXPECT_EQ(Printed(change.operation), "remove");
}

TEST(EnumPrinting, EveryRegisteredEnumerationPrintsEachValueByItsString) {
  struct Seen {
    int enumerations = 0;
    std::vector<std::string> wrong;
  } seen;
  // The lambda captures nothing, so its running state reaches it through the context pointer
  // &seen.
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto& s = *static_cast<Seen*>(context);
        // Only enumerations that have a C++ type_info can be checked, since PrintEnum looks the
        // type up by it.
        if (type->GetKind() != Pyrm::TypeKind::Enumeration || type->GetTypeInfo() == nullptr)
          return;
        const auto& enumeration = *static_cast<Pyrm::EnumType*>(type);
        ++s.enumerations;
        // The loop runs one step past the last value to cover the numeric fallback too. An
        // enumeration of 3 values checks 0, 1 and 2 against their strings and 3 against "3".
        for (std::size_t i = 0; i <= enumeration.GetValueCount(); ++i) {
          std::ostringstream out;
          Kel::Frame::PrintEnum(out, *type->GetTypeInfo(), static_cast<int>(i));
          const std::string expected =
              i < enumeration.GetValueCount() ? enumeration.GetValue(i) : std::to_string(i);
          // Mismatches are collected rather than asserted, so a single failure lists every wrong
          // enumeration with its text.
          if (out.str() != expected) s.wrong.push_back(type->GetName() + (": " + out.str()));
        }
      },
      &seen);
  // A floor on the count keeps an empty or cut-short registry walk from passing with nothing
  // checked.
  EXPECT_GE(seen.enumerations, 53);
  EXPECT_THAT(seen.wrong, ::testing::IsEmpty());
  std::ostringstream out;
  Kel::Frame::PrintEnum(out, typeid(int), 3);  // not an enumeration: the number
  EXPECT_EQ(out.str(), "3");
}

TEST(ChangePrinting, KindsChangesAndReportsPrintTheirText) {
  using Kel::Change::ChangeKind;
  for (auto [kind, name] :
       std::vector<std::tuple<ChangeKind, const char*>>{{ChangeKind::added, "added"},
                                                        {ChangeKind::removed, "removed"},
                                                        {ChangeKind::modified, "modified"},
                                                        {ChangeKind::typeChanged, "typeChanged"},
                                                        {ChangeKind::moved, "moved"}}) {
    EXPECT_EQ(Printed(kind), name);
    EXPECT_EQ(::testing::PrintToString(kind), name);
  }
  // Two configs that differ only in memoryMB must give exactly one change, a modification at
  // .hardware.memoryMB.
  const auto report = Kel::Change::MakeReport(Config(4096, {}).get(), Config(8192, {}).get());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(Printed(report[0]), "modified .hardware.memoryMB: 4096 -> 8192");
  EXPECT_EQ(::testing::PrintToString(report[0]), "modified .hardware.memoryMB: 4096 -> 8192");
  // A whole report prints each change followed by a newline; an empty report prints nothing.
  EXPECT_EQ(Printed(report), "modified .hardware.memoryMB: 4096 -> 8192\n");
  EXPECT_EQ(::testing::PrintToString(report), Kel::Change::ToString(report));
  EXPECT_EQ(Printed(Kel::Change::Report()), "");
}

TEST(Equal, ComparesConstValues) {
  const auto original = Config(4096, {2000, 2001});
  const Kel::Vm::ConfigInfo& a = *original;
  // Clone makes a deep copy, so the key change below alters only the copy's second disk.
  const Strob::Ref<Kel::Vm::ConfigInfo> copy = Pyrm::Clone(original);
  EXPECT_TRUE(Kel::Equal(a, *copy));
  EXPECT_TRUE(Kel::Equal(original, copy));
  EXPECT_TRUE(Kel::Equal(original.get(), copy.get()));
  copy->hardware->GetDevice()->at(1)->key = 2002;
  EXPECT_FALSE(Kel::Equal(a, *copy));
  EXPECT_FALSE(Kel::Equal(copy, original));
  // Nulls: equal to each other only.
  EXPECT_TRUE(Kel::Equal(Strob::Ref<Pyrm::Any>(), Strob::Ref<ConfigSpec>()));
  // A null and a non-null object are unequal in either argument order.
  EXPECT_FALSE(Kel::Equal(original.get(), nullptr));
  EXPECT_FALSE(Kel::Equal(nullptr, original.get()));
  // Another class is never equal; a NaN equals nothing, as in _IsEqual.
  EXPECT_FALSE(Kel::Equal(*Spec("x", 1), a));
  Kel::StorageResourceManager::IORMDeviceModel nan;
  nan.lqSlope = std::numeric_limits<double>::quiet_NaN();
  // The const reference binds to a local that no Ref holds. Its count staying 0 afterwards shows
  // that Equal left no reference on it.
  const Kel::StorageResourceManager::IORMDeviceModel& constNan = nan;  // a local, count 0
  // Under Equal, a NaN field makes a value unequal even to itself.
  EXPECT_FALSE(Kel::Equal(constNan, constNan));
  EXPECT_EQ(nan.GetRefCount(), 0);
}

TEST(EqualsObject, MatchesEqualValuesByReferencePointerOrRef) {
  const auto expected = Config(4096, {2000});
  const auto actual = Pyrm::Clone(expected);
  EXPECT_THAT(actual, Kel::Testing::EqualsObject(expected));
  EXPECT_THAT(*actual, Kel::Testing::EqualsObject(*expected));
  EXPECT_THAT(actual.get(), Kel::Testing::EqualsObject(expected.get()));
  // A null actual Ref matches EqualsObject(nullptr).
  EXPECT_THAT(Strob::Ref<ConfigSpec>(), Kel::Testing::EqualsObject(nullptr));
  EXPECT_THAT(actual, ::testing::Not(Kel::Testing::EqualsObject(Config(8192, {2000}))));
  // The expected value is copied when the matcher is made.
  auto original = Config(4096, {2000});
  // The matcher is made before original changes to 1 MB, and it still matches the 4096 MB clone.
  const auto matcher = Kel::Testing::EqualsObject(original);
  original->hardware->memoryMB = 1;
  EXPECT_THAT(actual, matcher);
  // A NaN equals a NaN, as in change reports.
  Kel::StorageResourceManager::IORMDeviceModel nan;
  nan.lqSlope = std::numeric_limits<double>::quiet_NaN();
  // Unlike Equal, EqualsObject counts a NaN as equal to a NaN.
  EXPECT_THAT(nan, Kel::Testing::EqualsObject(nan));
}

TEST(EqualsObject, AFailureShowsTheExpectedValueAndTheChangeReport) {
  const auto expected = Config(4096, {2000});
  const auto actual = Config(8192, {2001});
  // The failure lists each change from expected to actual with its path. Here these are the memory
  // and the first disk's key.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(actual, Kel::Testing::EqualsObject(expected)),
                          "with these changes from the expected value:\n"
                          "modified .hardware.memoryMB: 4096 -> 8192\n"
                          "modified .hardware.device[0].key: 2000 -> 2001\n");
  // Both expected and actual appear as the codec's JSON text, starting with the _type member.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(actual, Kel::Testing::EqualsObject(expected)),
                          "Expected: equals {\n  \"_type\": \"kel.vm.ConfigInfo\",");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(actual, Kel::Testing::EqualsObject(expected)),
                          "Actual: {\n  \"_type\": \"kel.vm.ConfigInfo\",");
  // A null actual against a non-null expected is explained as "which is null", and the reverse
  // case as "which is not null".
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THAT(Strob::Ref<ConfigSpec>(), Kel::Testing::EqualsObject(expected)), "which is null");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(actual, Kel::Testing::EqualsObject(nullptr)),
                          "which is not null");
}

TEST(EqualsObject, TakesReportOptions) {
  const auto expected = Config(4096, {2000, 2001});
  const auto actual = Config(4096, {2001, 2000});
  // Without options, devices are compared by position, so swapped disks differ.
  EXPECT_THAT(actual, ::testing::Not(Kel::Testing::EqualsObject(expected)));
  Kel::Change::ReportOptions keyed;
  // Keying VirtualDevice objects by their key field pairs disks across positions, so the swap
  // shows up as moves.
  keyed.KeyByType("kel.vm.device.VirtualDevice", "key");
  // Keyed, the reordered disks are moves: still a difference.
  ::testing::StringMatchResultListener listener;
  EXPECT_FALSE(::testing::ExplainMatchResult(Kel::Testing::EqualsObject(expected, keyed), actual,
                                             &listener));
  EXPECT_THAT(listener.str(), ::testing::HasSubstr("moved .hardware.device[0] from"));
  Kel::Change::ReportOptions ignoring;
  // Ignoring the whole .hardware.device path leaves nothing that differs.
  ignoring.Ignore(".hardware.device");
  EXPECT_THAT(actual, Kel::Testing::EqualsObject(expected, ignoring));
  // A comparison the options make impossible is a mismatch that says why.
  const auto twins = Config(4096, {2000, 2000});
  // Clearing the listener makes the substring check see only this second explanation.
  listener.Clear();
  EXPECT_FALSE(::testing::ExplainMatchResult(Kel::Testing::EqualsObject(twins, keyed),
                                             Config(4096, {2000, 2000, 2000}), &listener));
  EXPECT_THAT(listener.str(), ::testing::HasSubstr("which cannot be compared: "));
}

}  // namespace
}  // namespace printing_test
