// Cases of the catalogue that its shape makes worth a test of their own:
// field order of large reports, byte arrays against binary values, derived
// items in base-typed arrays, self-referencing chains, and the fault
// families that descend from the runtime's faults.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "kel/fault/DatabaseError.h"
#include "kel/fault/DatacenterMismatch.Argument.h"
#include "kel/fault/ExpiredAddonLicense.h"
#include "kel/fault/ExpiredFeatureLicense.h"
#include "kel/fault/HostAccessRestrictedToManagementServer.h"
#include "kel/fault/KelFault.h"
#include "kel/fault/NoPermission.h"
#include "kel/fault/NotAuthenticated.h"
#include "kel/host/ConfigInfo.h"
#include "kel/host/ScsiDisk.h"
#include "kel/host/StorageDeviceInfo.h"
#include "kel/vm/customization/Specification.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "kel/vm/guest/WindowsRegistryManager.RegistryValueBinary.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using kel_test::Identity;
using kel_test::Paths;

// Reads the field names from the descriptor of ConfigInfo itself through GetFieldCount and
// GetField, in index order, and compares them with the list as a whole. A field that is added,
// dropped, renamed or moved fails here, and both sequences are printed.
TEST(HostConfigInfo, HasItsFiftyFieldsInOrder) {
  const std::vector<std::string> expected = {"host",
                                             "product",
                                             "hyperThread",
                                             "consoleReservation",
                                             "virtualMachineReservation",
                                             "storageDevice",
                                             "multipathState",
                                             "fileSystemVolume",
                                             "systemFile",
                                             "network",
                                             "lumet",
                                             "virtualNicManagerInfo",
                                             "capabilities",
                                             "datastoreCapabilities",
                                             "offloadCapabilities",
                                             "service",
                                             "firewall",
                                             "autoStart",
                                             "activeDiagnosticPartition",
                                             "option",
                                             "optionDef",
                                             "datastorePrincipal",
                                             "localSwapDatastore",
                                             "systemSwapConfiguration",
                                             "systemResources",
                                             "dateTimeInfo",
                                             "flags",
                                             "adminDisabled",
                                             "lockdownMode",
                                             "ipmi",
                                             "sslThumbprintInfo",
                                             "sslThumbprintData",
                                             "certificate",
                                             "pciPassthruInfo",
                                             "authenticationManagerInfo",
                                             "featureVersion",
                                             "powerSystemCapability",
                                             "powerSystemInfo",
                                             "cacheConfigurationInfo",
                                             "wakeOnLanCapable",
                                             "featureCapability",
                                             "maskedFeatureCapability",
                                             "drelloConfigInfo",
                                             "torvaHostConfig",
                                             "domainList",
                                             "scriptCheckSum",
                                             "hostConfigCheckSum",
                                             "graphicsInfo",
                                             "sharedPassthruGpuTypes",
                                             "ioFilterInfo"};
  // The instance is a temporary that serves only to reach its descriptor; the loop below reads
  // names from the descriptor alone.
  const Pyrm::DataObjectType* type = Kel::Host::ConfigInfo()._GetDataType();
  std::vector<std::string> actual;
  for (std::size_t i = 0; i < type->GetFieldCount(); ++i) actual.push_back(type->GetField(i).name);
  EXPECT_EQ(actual, expected);
}

TEST(ByteArrays, AreArraysWhileBinaryValuesAreNotCharged) {
  // Compile-time checks of the member types. The two byte fields are pointers to arrays of signed
  // char, while the registry value is an optional vector of unsigned char held in the object.
  static_assert(std::is_same_v<decltype(Kel::Vm::Customization::Specification::encryptionKey),
                               Pyrm::Array<signed char>*>);
  static_assert(
      std::is_same_v<decltype(Kel::Host::ConfigInfo::certificate), Pyrm::Array<signed char>*>);
  static_assert(
      std::is_same_v<decltype(Kel::Vm::Guest::WindowsRegistryManager::RegistryValueBinary::value),
                     Strob::Optional<std::vector<unsigned char>>>);

  Kel::Vm::Customization::Specification spec;
  // The expected growth below includes the array object itself, so this measure counts no array
  // yet; GetEncryptionKey supplies the array that is filled next.
  const unsigned long empty = spec._GetSize(Identity);
  spec.GetEncryptionKey()->GetElements().assign(64, 7);
  // Capacity rather than size is charged, since the vector may reserve more than the 64 bytes
  // assigned; the growth is therefore at least the size of the array object plus 64.
  EXPECT_EQ(spec._GetSize(Identity) - empty,
            sizeof(Pyrm::Array<signed char>) + spec.encryptionKey->GetElements().capacity());

  Kel::Vm::Guest::WindowsRegistryManager::RegistryValueBinary binary;
  // A million bytes in the binary value leave the size unchanged: binary values are not charged,
  // unlike the byte array above.
  const unsigned long unset = binary._GetSize(Identity);
  binary.value = std::vector<unsigned char>(1000000, 1);
  EXPECT_EQ(binary._GetSize(Identity), unset);

  // The copy differs only in its last byte, index 999999 of 1000000, so the diff has to compare
  // the whole content. It reports the field under the prefix given, as "v.value".
  Kel::Vm::Guest::WindowsRegistryManager::RegistryValueBinary other(binary);
  other.value.GetValue()[999999] = 2;
  Pyrm::PropertyDiffSet diffs;
  binary._DiffProperties(&other, "v", diffs);
  EXPECT_EQ(Paths(diffs), std::vector<std::string>{"v.value"});
}

TEST(KeyedArrays, KeepDerivedItemsThroughCloning) {
  Kel::Host::StorageDeviceInfo info;
  // A derived ScsiDisk is appended to an array whose declared item class is ScsiLun.
  auto* disk = new Kel::Host::ScsiDisk();
  disk->key = std::string("key-vim.host.ScsiDisk-0200");
  disk->uuid = "0200000000";
  info.GetScsiLun()->Append(disk);
  // Pins the descriptor flags of the scsiLun field to their exact value, so any change to how the
  // field is declared shows up here.
  EXPECT_EQ(info._GetDataType()->FindField("scsiLun")->flags, 19u);

  // Copy construction gives the array a new item, checked below to be a different pointer that
  // still has the dynamic class ScsiDisk.
  Kel::Host::StorageDeviceInfo copy(info);
  ASSERT_EQ(copy.scsiLun->GetLength(), 1u);
  Kel::Host::ScsiLun* lun = copy.scsiLun->GetAt(0);
  EXPECT_NE(lun, disk);
  // Bound to a reference so that typeid reports the dynamic class of the item rather than the
  // static ScsiLun.
  const Kel::Host::ScsiLun& item = *lun;
  EXPECT_EQ(typeid(item), typeid(Kel::Host::ScsiDisk));
  EXPECT_TRUE(copy._IsEqual(&info, false));

  // The same data held as the base class is not equal.
  auto* plain = new Kel::Host::ScsiLun();
  // Same key and uuid, but of the base class. Equality and diff therefore see a different class at
  // index 0 and report the item's path, not a field path.
  plain->key = disk->key;
  plain->uuid = disk->uuid;
  copy.scsiLun->SetAt(0, plain);
  EXPECT_FALSE(copy._IsEqual(&info, false));
  Pyrm::PropertyDiffSet diffs;
  info._DiffProperties(&copy, "storage", diffs);
  EXPECT_EQ(Paths(diffs), std::vector<std::string>{"storage.scsiLun[0]"});
}

TEST(BackingChains, CloneDeeplyAndDiffAlongTheChain) {
  using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
  // Builds the leaf, then three ancestors linked by SetParent. Level 1 gets "[ds1]
  // vm/vm-000001.vmdk", and level 3 ends the chain.
  auto* leaf = new Backing();
  leaf->fileName = "[ds1] vm/vm.vmdk";
  Backing* parent = leaf;
  for (int level = 1; level <= 3; ++level) {
    auto* grand = new Backing();
    grand->fileName = "[ds1] vm/vm-00000" + std::to_string(level) + ".vmdk";
    parent->SetParent(grand);
    parent = grand;
  }
  Strob::Ref<Backing> chain(leaf);
  // _Clone returns a base pointer, which is cast back to the backing class before the Ref takes
  // it.
  Strob::Ref<Backing> copy(static_cast<Backing*>(chain->_Clone()));
  // Distinct pointers at the first and third hop show that each link was copied rather than
  // shared.
  EXPECT_NE(copy->parent, chain->parent);
  EXPECT_NE(copy->parent->parent->parent, chain->parent->parent->parent);
  EXPECT_TRUE(copy->_IsEqual(chain.Get(), false));
  // Only the deepest file name changes, so the diff path names each hop as "parent" down to
  // fileName.
  copy->parent->parent->parent->fileName = "[ds2] moved.vmdk";
  Pyrm::PropertyDiffSet diffs;
  chain->_DiffProperties(copy.Get(), "backing", diffs);
  EXPECT_EQ(Paths(diffs), std::vector<std::string>{"backing.parent.parent.parent.fileName"});
}

// Whether a handler of class H catches the fault's exception. (A thrown
// fault is shared by reference, so it must live on the heap.)
template <class H>
bool Catches(Pyrm::MethodFault& fault) {
  // Throw raises the exception of the fault's own class. A handler of H& also catches any class
  // derived from H, and catch (...) swallows everything else, so the answer is false instead of an
  // exception escaping the test.
  try {
    fault.Throw();
  } catch (H&) {
    return true;
  } catch (...) {
  }
  return false;
}

template <class... Handlers>
std::vector<bool> CaughtBy(Pyrm::MethodFault& fault) {
  // The pack expands in order, so element i of the vector answers for the i-th handler class.
  return std::vector<bool>{Catches<Handlers>(fault)...};
}

TEST(RuntimeFamilies, AreCaughtByTheirRuntimeAncestorsOnly) {
  using AllTrue = std::vector<bool>;
  // ExpiredAddonLicense is caught by its own handler and by the ExpiredFeatureLicense,
  // NotEnoughLicenses, RuntimeFault, MethodFault and Strob::Exception handlers. KelFault and
  // SecurityError handlers do not catch it.
  Strob::Ref<Kel::Fault::ExpiredAddonLicense> addon(new Kel::Fault::ExpiredAddonLicense());
  EXPECT_EQ(
      (CaughtBy<Kel::Fault::ExpiredAddonLicense::Exception,
                Kel::Fault::ExpiredFeatureLicense::Exception,
                Pyrm::Fault::NotEnoughLicenses::Exception, Pyrm::RuntimeFault::Exception,
                Pyrm::MethodFault::Exception, Strob::Exception, Kel::Fault::KelFault::Exception,
                Pyrm::Fault::SecurityError::Exception>(*addon)),
      (AllTrue{true, true, true, true, true, true, false, false}));

  // NotAuthenticated is caught as NoPermission, SecurityError and RuntimeFault, but not as
  // KelFault or NotEnoughLicenses.
  Strob::Ref<Kel::Fault::NotAuthenticated> unauthenticated(new Kel::Fault::NotAuthenticated());
  EXPECT_EQ((CaughtBy<Kel::Fault::NoPermission::Exception, Pyrm::Fault::SecurityError::Exception,
                      Pyrm::RuntimeFault::Exception, Kel::Fault::KelFault::Exception,
                      Pyrm::Fault::NotEnoughLicenses::Exception>(*unauthenticated)),
            (AllTrue{true, true, true, false, false}));

  Strob::Ref<Kel::Fault::HostAccessRestrictedToManagementServer> restricted(
      new Kel::Fault::HostAccessRestrictedToManagementServer());
  // The NotSupported and RuntimeFault handlers catch it; the InvalidArgument handler does not.
  EXPECT_EQ((CaughtBy<Pyrm::Fault::NotSupported::Exception, Pyrm::RuntimeFault::Exception,
                      Pyrm::Fault::InvalidArgument::Exception>(*restricted)),
            (AllTrue{true, true, false}));

  Strob::Ref<Kel::Fault::DatabaseError> database(new Kel::Fault::DatabaseError());
  // Among these handlers, only the two runtime roots are ancestors of DatabaseError.
  EXPECT_EQ(
      (CaughtBy<Pyrm::RuntimeFault::Exception, Pyrm::MethodFault::Exception,
                Pyrm::Fault::NotSupported::Exception, Kel::Fault::KelFault::Exception>(*database)),
      (AllTrue{true, true, false, false}));
}

TEST(FaultParts, NestedDataTypesReportTheirFields) {
  Kel::Fault::DatacenterMismatch::Argument a;
  a.SetEntity(new Pyrm::MoRef("VirtualMachine", "vm-1"));
  // The copy carries the entity set on a. Only inputDatacenter is set afterwards, so the diff
  // names that field alone.
  Kel::Fault::DatacenterMismatch::Argument b(a);
  b.SetInputDatacenter(new Pyrm::MoRef("Datacenter", "dc-2"));
  Pyrm::PropertyDiffSet diffs;
  a._DiffProperties(&b, "arg", diffs);
  EXPECT_EQ(Paths(diffs), std::vector<std::string>{"arg.inputDatacenter"});
}

}  // namespace
