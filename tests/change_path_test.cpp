// Property paths resolved against objects: a small configuration for each
// kind of place and each error, and every path that _DiffProperties reports
// between two different graphs of every class of the catalogue, resolved on
// both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/change/Path.h"
#include "kel/json/Json.h"
#include "kel/option/OptionValue.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualDevice.FileBackingInfo.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "support/ChangeSupport.h"

namespace {

using Kel::Change::PathError;
using Kel::Change::Place;
using Kel::Change::PlaceKind;
using Kel::Change::Resolve;
using Kel::Vm::ConfigSpec;
using Kel::Vm::Device::VirtualDeviceSpec;
using Kel::Vm::Device::VirtualDisk;

// A configuration with two device changes; the second holds a disk whose
// backing is a subclass of the declared backing type.
Strob::Ref<ConfigSpec> Spec() {
  auto spec = Strob::MakeRef<ConfigSpec>();
  spec->name = "web-01";
  spec->memoryMB = 8192;
  spec->GetNpivNodeWorldWideName()->Append(7);
  spec->GetNpivNodeWorldWideName()->Append(9);
  spec->GetDeviceChange()->Append(Strob::MakeRef<VirtualDeviceSpec>().get());
  auto change = Strob::MakeRef<VirtualDeviceSpec>();
  change->operation = VirtualDeviceSpec::Operation::add;
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->key = 2000;
  auto backing = Strob::MakeRef<VirtualDisk::FlatVer2BackingInfo>();
  backing->fileName = "[ds1] web-01/web-01.vmdk";
  disk->SetBacking(backing.get());
  change->SetDevice(disk.get());
  spec->GetDeviceChange()->Append(change.get());
  auto option = Strob::MakeRef<Kel::Option::OptionValue>();
  option->key = "answer";
  option->SetValue(new Pyrm::Boxed<int>(42));
  spec->GetExtraConfig()->Append(option.get());
  return spec;
}

std::string Json(const Place& place) {
  return place.value ? Kel::Json::Encode(place.value.get()) : std::string("-");
}

TEST(ChangePath, ResolvesEveryKindOfPlace) {
  auto spec = Spec();
  struct Case {
    const char* path;
    PlaceKind kind;
    const char* json;  // the codec's form of the value ("-" when absent)
    bool item;
  };
  const Case cases[] = {
      {"", PlaceKind::object, nullptr, false},
      {".name", PlaceKind::value, R"({"_type":"string","_value":"web-01"})", false},
      {".memoryMB", PlaceKind::value, R"({"_type":"long","_value":8192})", false},
      {".numCPUs", PlaceKind::absent, "-", false},           // unset optional
      {".files", PlaceKind::absent, "-", false},             // null reference
      {".files.vmPathName", PlaceKind::absent, "-", false},  // below an absent value
      {".deviceChange", PlaceKind::array, nullptr, false},
      {".deviceChange[0].device", PlaceKind::absent, "-", false},
      {".deviceChange[1].operation", PlaceKind::value, R"({"_type":"string","_value":"add"})",
       false},
      {".deviceChange[1].device.key", PlaceKind::value, R"({"_type":"int","_value":2000})", false},
      // A field of the dynamic class, below a field of its base class.
      {".deviceChange[1].device.backing.fileName", PlaceKind::value,
       R"({"_type":"string","_value":"[ds1] web-01/web-01.vmdk"})", false},
      {".deviceChange[2]", PlaceKind::absent, "-", true},  // past the end
      {".npivNodeWorldWideName[1]", PlaceKind::value, R"({"_type":"long","_value":9})", true},
      {".npivNodeWorldWideName[2]", PlaceKind::absent, "-", true},
      {".npivPortWorldWideName", PlaceKind::absent, "-", false},
      {".extraConfig[0].value", PlaceKind::value, R"({"_type":"int","_value":42})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Place place = Resolve(spec.get(), c.path);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.item, c.item);
    if (c.json != nullptr) {
      EXPECT_EQ(Json(place), c.json);
    }
  }
  EXPECT_EQ(Resolve(spec.get(), "").value.get(), spec.get());
  const Place device = Resolve(spec.get(), ".deviceChange[1].device");
  EXPECT_EQ(device.value.get(), spec->GetDeviceChange()->at(1)->device);    // the object itself
  EXPECT_EQ(device.type, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());  // as declared
  EXPECT_EQ(Resolve(spec.get(), ".deviceChange[1]").type, Pyrm::GetType<VirtualDeviceSpec>());
  EXPECT_EQ(Resolve(spec.get(), ".memoryMB").type, &Pyrm::Builtin::kLong);
  EXPECT_STREQ(Resolve(spec.get(), ".memoryMB").field->name, "memoryMB");
}

TEST(ChangePath, ResolvesBelowARootArray) {
  auto devices = Strob::MakeRef<Pyrm::DataArray<VirtualDeviceSpec>>();
  devices->Append(Strob::MakeRef<VirtualDeviceSpec>().get());
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->key = 7;
  devices->at(0)->SetDevice(disk.get());
  const Place place = Resolve(devices.get(), "[0].device.key");
  EXPECT_EQ(Json(place), R"({"_type":"int","_value":7})");
  EXPECT_EQ(Kel::Change::ToJsonPointer("[0].device.key"), "/_value/0/device/key");
  EXPECT_EQ(Kel::Change::JsonPointer(devices.get(), "[0].device.key"), "/_value/0/device/key");
}

TEST(ChangePath, JsonPointers) {
  auto spec = Spec();
  EXPECT_EQ(Kel::Change::ToJsonPointer(""), "");
  EXPECT_EQ(Kel::Change::ToJsonPointer(".deviceChange[1].device.backing.fileName"),
            "/deviceChange/1/device/backing/fileName");
  // An array held by an `any` field is written {"_type": ..., "_value": [...]}.
  auto longs = Strob::MakeRef<Pyrm::Array<long>>(std::vector<long>{1, 2});
  spec->GetExtraConfig()->at(0)->SetValue(longs.get());
  EXPECT_EQ(Kel::Change::JsonPointer(spec.get(), ".extraConfig[0].value[1]"),
            "/extraConfig/0/value/_value/1");
  EXPECT_EQ(Json(Resolve(spec.get(), ".extraConfig[0].value[1]")),
            R"({"_type":"long","_value":2})");
}

TEST(ChangePath, ErrorsNameThePathAndTheStep) {
  auto spec = Spec();
  struct Case {
    const char* path;
    const char* failedAt;
    const char* message;
  };
  const Case cases[] = {
      {".nmae", ".nmae", "kel.vm.ConfigSpec has no field \"nmae\""},
      {".deviceChange[1].device.backing.colour", ".deviceChange[1].device.backing.colour",
       "kel.vm.device.VirtualDisk.FlatVer2BackingInfo has no field \"colour\""},
      {".name.first", ".name.first", "a value of type string has no fields"},
      {".name[0]", ".name[0]", "a value of type string has no items"},
      {".npivNodeWorldWideName[0].x", ".npivNodeWorldWideName[0].x",
       "a value of type long has no fields"},
      {".deviceChange.device", ".deviceChange.device",
       "an array of type kel.vm.device.VirtualDeviceSpec[] has no fields"},
      {".deviceChange[1][0]", ".deviceChange[1][0]",
       "an object of type kel.vm.device.VirtualDeviceSpec has no items"},
      {".extraConfig[0].value.x", ".extraConfig[0].value.x", "a value of type int has no fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Resolve(spec.get(), c.path);
      ADD_FAILURE() << "resolved";
    } catch (const PathError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.FailedAt(), c.failedAt);
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(std::string(e.what()), std::string(c.message) + " (at " + c.failedAt + ")");
    }
  }
  // Text that is not a path.
  for (const char* bad : {"name", ".", "..name", ".a[", ".a[x]", ".a[1", ".a[]", "[1]]",
                          ".a[99999999999999999999999]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Kel::Change::ParsePath(bad), PathError);
    EXPECT_THROW(Resolve(spec.get(), bad), PathError);
    EXPECT_THROW(Kel::Change::ToJsonPointer(bad), PathError);
  }
  EXPECT_THROW(Resolve(nullptr, ".name"), std::invalid_argument);
}

TEST(ChangePath, EveryReportedPathResolvesOnBothSides) {
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  std::size_t resolved = 0;
  std::size_t failures = 0;
  unsigned seed = 1;
  for (Pyrm::DataObjectType* type : types) {
    change_test::ForEachPair(type, seed++, [&](Pyrm::DataObject* a, Pyrm::DataObject* b) {
      for (const std::string& path : graph::Diff(a, b, "")) {
        for (Pyrm::DataObject* side : {a, b}) {
          try {
            Resolve(side, path);
            ++resolved;
          } catch (const std::exception& e) {
            if (++failures <= 20)
              ADD_FAILURE() << type->GetName() << " " << path << ": " << e.what();
          }
        }
      }
    });
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(resolved, 20000u);
}

}  // namespace
