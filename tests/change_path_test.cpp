// Property paths resolved against objects: a small configuration for each
// kind of place and each error, JSON Pointers read back as paths, and every
// path that _DiffProperties reports between two different graphs of every
// class of the catalogue, resolved on both sides and read back from its
// pointer.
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
#include "pyrm/MoRef.h"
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
  // Each field set below is read back by a case in ResolvesEveryKindOfPlace; fields left unset,
  // such as numCPUs, files and npivPortWorldWideName, serve as the absent places.
  auto spec = Strob::MakeRef<ConfigSpec>();
  spec->name = "web-01";
  spec->memoryMB = 8192;
  // The array holds 7 then 9, so index 1 resolves to 9 and index 2 lies one past the end.
  spec->GetNpivNodeWorldWideName()->Append(7);
  spec->GetNpivNodeWorldWideName()->Append(9);
  // The first device change is left empty, so ".deviceChange[0].device" resolves as absent rather
  // than failing.
  spec->GetDeviceChange()->Append(Strob::MakeRef<VirtualDeviceSpec>().get());
  auto change = Strob::MakeRef<VirtualDeviceSpec>();
  change->operation = VirtualDeviceSpec::Operation::add;
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->key = 2000;
  // The backing's dynamic class is FlatVer2BackingInfo, so "fileName" and "datastore" can only be
  // found through the object's own class, not through the type the device declares.
  auto backing = Strob::MakeRef<VirtualDisk::FlatVer2BackingInfo>();
  backing->fileName = "[ds1] web-01/web-01.vmdk";
  // The reference's two parts, "Datastore" and "ds-1", are what the ".datastore.type" and
  // ".datastore.value" cases expect.
  backing->SetDatastore(Strob::MakeRef<Pyrm::MoRef>("Datastore", "ds-1").get());
  disk->SetBacking(backing.get());
  change->SetDevice(disk.get());
  spec->GetDeviceChange()->Append(change.get());
  auto option = Strob::MakeRef<Kel::Option::OptionValue>();
  option->key = "answer";
  // The `any` field holds a boxed int, which the codec writes as {"_type":"int","_value":42}.
  option->SetValue(new Pyrm::Boxed<int>(42));
  spec->GetExtraConfig()->Append(option.get());
  return spec;
}

// The encoded value of a place, or "-" when it holds no value, so absent places can be compared as
// text in the case table.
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
  // A null json skips the comparison; the root and the array place are checked by identity and
  // type further down instead.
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
      // The two parts of a managed-object reference, as its JSON form names them.
      {".deviceChange[1].device.backing.datastore", PlaceKind::object,
       R"({"_type":"pyrm.MoRef","type":"Datastore","value":"ds-1"})", false},
      {".deviceChange[1].device.backing.datastore.type", PlaceKind::value,
       R"({"_type":"string","_value":"Datastore"})", false},
      {".deviceChange[1].device.backing.datastore.value", PlaceKind::value,
       R"({"_type":"string","_value":"ds-1"})", false},
  };
  // Each case checks the kind and the item flag. In this table, item is expected true only for
  // paths that end in an index, whether or not that index is in range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Place place = Resolve(spec.get(), c.path);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.item, c.item);
    if (c.json != nullptr) {
      EXPECT_EQ(Json(place), c.json);
    }
  }
  // The empty path is the root itself, the same object rather than a copy.
  EXPECT_EQ(Resolve(spec.get(), "").value.get(), spec.get());
  const Place device = Resolve(spec.get(), ".deviceChange[1].device");
  // The value is the object held in the array, but the type is the field's declared VirtualDevice,
  // not the dynamic VirtualDisk.
  EXPECT_EQ(device.value.get(), spec->GetDeviceChange()->at(1)->device);    // the object itself
  EXPECT_EQ(device.type, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());  // as declared
  EXPECT_EQ(Resolve(spec.get(), ".deviceChange[1]").type, Pyrm::GetType<VirtualDeviceSpec>());
  // A plain field reports the builtin type and the descriptor of the field it was read from.
  EXPECT_EQ(Resolve(spec.get(), ".memoryMB").type, &Pyrm::Builtin::kLong);
  EXPECT_STREQ(Resolve(spec.get(), ".memoryMB").field->name, "memoryMB");
  // A part of a managed-object reference has a type (string) but no field descriptor, because the
  // reference is not a data object with declared fields.
  const Place part = Resolve(spec.get(), ".deviceChange[1].device.backing.datastore.value");
  EXPECT_EQ(part.type, &Pyrm::Builtin::kString);
  EXPECT_EQ(part.field, nullptr);
}

// When the root is itself an array, a path may begin with an index and no leading dot.
TEST(ChangePath, ResolvesBelowARootArray) {
  auto devices = Strob::MakeRef<Pyrm::DataArray<VirtualDeviceSpec>>();
  devices->Append(Strob::MakeRef<VirtualDeviceSpec>().get());
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->key = 7;
  devices->at(0)->SetDevice(disk.get());
  const Place place = Resolve(devices.get(), "[0].device.key");
  EXPECT_EQ(Json(place), R"({"_type":"int","_value":7})");
  // The text alone is enough here: a leading index means a root array, which the JSON form boxes,
  // so "/_value" comes first.
  EXPECT_EQ(Kel::Change::ToJsonPointer("[0].device.key"), "/_value/0/device/key");
  // Given the root, the same pointer results, as the root is indeed an array.
  EXPECT_EQ(Kel::Change::JsonPointer(devices.get(), "[0].device.key"), "/_value/0/device/key");
}

TEST(ChangePath, JsonPointers) {
  auto spec = Spec();
  // The empty path maps to the empty pointer, which stands for the whole document.
  EXPECT_EQ(Kel::Change::ToJsonPointer(""), "");
  // Without a root, each ".name" becomes "/name" and each "[n]" becomes "/n".
  EXPECT_EQ(Kel::Change::ToJsonPointer(".deviceChange[1].device.backing.fileName"),
            "/deviceChange/1/device/backing/fileName");
  // An array held by an `any` field is written {"_type": ..., "_value": [...]}.
  auto longs = Strob::MakeRef<Pyrm::Array<long>>(std::vector<long>{1, 2});
  // The boxed int is replaced by a boxed array of longs, so ".value[1]" now indexes into a box.
  spec->GetExtraConfig()->at(0)->SetValue(longs.get());
  // Only with the root can the converter see that "value" holds a boxed array and insert "_value"
  // before the index.
  EXPECT_EQ(Kel::Change::JsonPointer(spec.get(), ".extraConfig[0].value[1]"),
            "/extraConfig/0/value/_value/1");
  // The element is resolved and boxed with its own type: the second long, 2.
  EXPECT_EQ(Json(Resolve(spec.get(), ".extraConfig[0].value[1]")),
            R"({"_type":"long","_value":2})");
}

// JSON Pointers read back as paths: "_value" is a step only where the JSON
// form has a box, anywhere else a field's name (which Resolve then refuses).
TEST(ChangePath, PointersAsPaths) {
  // The roots are built so that "_value" appears both where the JSON form has a box and where it
  // does not.
  auto spec = Spec();
  // A second extraConfig entry holds a boxed string array, giving ".extraConfig[1].value" items to
  // index.
  auto strings = Strob::MakeRef<Kel::Option::OptionValue>();
  strings->key = "list";
  strings->SetValue(
      Strob::MakeRef<Pyrm::Array<std::string>>(std::vector<std::string>{"x", "y"}).get());
  spec->GetExtraConfig()->Append(strings.get());
  // A root data array, whose JSON form puts its items under "_value".
  auto devices = Strob::MakeRef<Pyrm::DataArray<VirtualDeviceSpec>>();
  devices->Append(Strob::MakeRef<VirtualDeviceSpec>().get());
  struct Case {
    const Pyrm::Any* root;
    const char* pointer;
    const char* path;
    bool unboxed;
  };
  const Case cases[] = {
      {spec.get(), "", "", false},
      {spec.get(), "/deviceChange/1/device/key", ".deviceChange[1].device.key", false},
      {spec.get(), "/deviceChange/1/device/backing/datastore/value",
       ".deviceChange[1].device.backing.datastore.value", false},
      {spec.get(), "/extraConfig/0/value/_value", ".extraConfig[0].value", true},
      {spec.get(), "/extraConfig/1/value/_value", ".extraConfig[1].value", true},
      {spec.get(), "/extraConfig/1/value/_value/1", ".extraConfig[1].value[1]", false},
      {devices.get(), "/_value/0/device", "[0].device", false},
      {devices.get(), "/_value", "", true},
      // No box: the document has no "_value" there.
      {spec.get(), "/_value/name", "._value.name", false},
      {spec.get(), "/deviceChange/_value/0", ".deviceChange._value[0]", false},
      {spec.get(), "/extraConfig/1/value/_value/_value", ".extraConfig[1].value._value", false},
      {spec.get(), "/extraConfig/0/value/_value/_value", ".extraConfig[0].value._value", false},
      {spec.get(), "/files/_value", ".files._value", false},  // absent: nothing to tell
      // Escapes, and what follows a step that does not fit, as text.
      {spec.get(), "/a~1b/c~0d/_value", ".a/b.c~d._value", false},
  };
  // `unboxed` starts as the opposite of the expected flag, so a PointerPath that never writes it
  // fails the check. For example, "/extraConfig/0/value/_value" gives ".extraConfig[0].value" with
  // the flag set, because its final "_value" was a box step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    bool unboxed = !c.unboxed;
    EXPECT_EQ(Kel::Change::PointerPath(c.root, c.pointer, &unboxed), c.path);
    EXPECT_EQ(unboxed, c.unboxed);
    // Without a root, only the text.
    if (std::string(c.pointer).find("_value") == std::string::npos) {
      EXPECT_EQ(Kel::Change::PointerPath(nullptr, c.pointer), c.path);
    }
  }
  // "/_value/name" on a ConfigSpec reads "_value" as a field name, and Resolve rejects that path.
  EXPECT_THROW(Resolve(spec.get(), Kel::Change::PointerPath(spec.get(), "/_value/name")),
               PathError);
  // Pointers no path can stand for, with the pointer up to the token at fault.
  const std::pair<const char*, const char*> bad[] = {
      {"name", "a JSON Pointer starts with \"/\" (or is \"\" for the root) (at n)"},
      {"/deviceChange/01/device",
       "malformed JSON Pointer: the index \"01\" has a leading zero "
       "(at /deviceChange/01)"},
      {"/na~2me",
       "malformed JSON Pointer: \"~\" is written \"~0\", and \"/\" in a name \"~1\" "
       "(at /na~2me)"},
      {"/name~",
       "malformed JSON Pointer: \"~\" is written \"~0\", and \"/\" in a name \"~1\" "
       "(at /name~)"},
      {"/deviceChange/-",
       "\"-\" names the end of an array, where nothing is yet (at /deviceChange/-)"},
      {"/files//vmPathName", "no field is named \"\" (at /files/)"},
      {"/hardware.memoryMB", "no field is named \"hardware.memoryMB\" (at /hardware.memoryMB)"},
      {"/npivNodeWorldWideName/99999999999999999999",
       "the index \"99999999999999999999\" is too "
       "large (at /npivNodeWorldWideName/99999999999999999999)"},
  };
  // Each malformed pointer must fail in the same way with and without a root. e.what() ends with
  // the pointer cut after the failing token, while e.Path() returns the whole pointer.
  for (const auto& [pointer, what] : bad) {
    SCOPED_TRACE(pointer);
    for (const Pyrm::Any* root :
         {static_cast<const Pyrm::Any*>(spec.get()), static_cast<const Pyrm::Any*>(nullptr)}) {
      try {
        Kel::Change::PointerPath(root, pointer);
        ADD_FAILURE() << "converted";
      } catch (const PathError& e) {
        // For "/files//vmPathName" the empty token after "/files" is at fault, so the text reads
        // "(at /files/)".
        EXPECT_EQ(std::string(e.what()), what);
        EXPECT_EQ(e.Path(), pointer);
      }
    }
  }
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
      {".deviceChange[1].device.backing.datastore.id",
       ".deviceChange[1].device.backing.datastore.id",
       "pyrm.MoRef has no field \"id\": a managed-object reference has only \"type\" and "
       "\"value\""},
      {".deviceChange[1].device.backing.datastore.value.x",
       ".deviceChange[1].device.backing.datastore.value.x", "a value of type string has no fields"},
  };
  // Each error names the whole path, the prefix at which resolution stopped, and a message. what()
  // joins them: for ".nmae" it gives "kel.vm.ConfigSpec has no field \"nmae\" (at .nmae)".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Resolve(spec.get(), c.path);
      // Reaching this line means Resolve accepted a path it must refuse.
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
    // Syntax errors are shared: the parser, the resolver and the pointer converter each reject the
    // same texts. Examples are "name" (no leading dot), "." (no name), "[1]]" (a stray bracket)
    // and an index too large to hold.
    SCOPED_TRACE(bad);
    EXPECT_THROW(Kel::Change::ParsePath(bad), PathError);
    EXPECT_THROW(Resolve(spec.get(), bad), PathError);
    EXPECT_THROW(Kel::Change::ToJsonPointer(bad), PathError);
  }
  // A null root is an argument error, not a PathError, since no path step is at fault.
  EXPECT_THROW(Resolve(nullptr, ".name"), std::invalid_argument);
}

TEST(ChangePath, EveryReportedPathResolvesOnBothSides) {
  // This is called before the catalogue is listed, as in
  // ChangeReport.PathsAreThoseOfDiffPropertiesOnEveryClass.
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  // The test stops here if the number of "kel." classes changes, rather than looping over a
  // different catalogue.
  ASSERT_EQ(types.size(), 2830u);
  std::size_t resolved = 0;
  std::size_t failures = 0;
  // The seed advances once per class, so each class is given its own seed.
  unsigned seed = 1;
  for (Pyrm::DataObjectType* type : types) {
    change_test::ForEachPair(type, seed++, [&](Pyrm::DataObject* a, Pyrm::DataObject* b) {
      // A path reported by the difference may name a place that exists on only one side. It must
      // still resolve on both, giving an absent place on the other.
      for (const std::string& path : graph::Diff(a, b, "")) {
        for (Pyrm::DataObject* side : {a, b}) {
          try {
            Resolve(side, path);
            // Its pointer reads back as the same path.
            EXPECT_EQ(Kel::Change::PointerPath(side, Kel::Change::JsonPointer(side, path)), path);
            ++resolved;
          } catch (const std::exception& e) {
            // Every failure is counted, but only the first 20 are reported, which keeps the output
            // short across all the classes.
            if (++failures <= 20)
              ADD_FAILURE() << type->GetName() << " " << path << ": " << e.what();
          }
        }
      }
    });
  }
  EXPECT_EQ(failures, 0u);
  // This lower bound keeps the test from passing by resolving almost nothing.
  EXPECT_GT(resolved, 20000u);
}

}  // namespace
