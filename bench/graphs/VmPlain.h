// Baseline structs of the virtual machine configuration graph: every field
// of each class the graph uses, in declaration order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/Plain.h"

namespace Plain {

// A value-initialized SharesLevel, as in the level{} member below, is low, because low is the
// first enumerator and has value 0. A default SharesInfo therefore reads as shares 0 at level low,
// not normal.
enum class SharesLevel { low, normal, high, custom };

// Share settings used by ResourceAllocationInfo, IOAllocationInfo and VirtualDisk, each through
// its own Box member.
struct SharesInfo : Record {
  int shares = 0;
  SharesLevel level{};

  // The defaulted equality compares members one by one in declaration order, so two records are
  // equal only when every field is. A new member joins == automatically, but Visit only learns of
  // it through a matching PLAIN_FIELD line added by hand.
  bool operator==(const SharesInfo&) const = default;
  // Visit walks this record and o side by side and hands v each field in turn. The PLAIN_FIELD
  // lines keep the order of the members above, as the header promises, so visit order and
  // declaration order must change together.
  template <class V>
  void Visit(const SharesInfo& o, V& v) const {
    PLAIN_FIELD(shares);
    PLAIN_FIELD(level);
  }
};

struct Description : Record {
  std::string label;
  std::string summary;

  bool operator==(const Description&) const = default;
  template <class V>
  void Visit(const Description& o, V& v) const {
    PLAIN_FIELD(label);
    PLAIN_FIELD(summary);
  }
};

struct OptionValue : Record {
  std::string key;
  // Each extraConfig entry keeps its value here. In the benchmark graph every one of these values
  // holds a string.
  Box<AnyValue> value;

  bool operator==(const OptionValue&) const = default;
  template <class V>
  void Visit(const OptionValue& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(value);
  }
};

namespace Vm {

struct FileInfo : Record {
  // Every field is optional, so a default FileInfo carries no paths at all. Under ==, an empty
  // optional and an optional holding an empty string compare unequal.
  std::optional<std::string> vmPathName;
  std::optional<std::string> snapshotDirectory;
  std::optional<std::string> suspendDirectory;
  std::optional<std::string> logDirectory;
  std::optional<std::string> ftMetadataDirectory;

  bool operator==(const FileInfo&) const = default;
  template <class V>
  void Visit(const FileInfo& o, V& v) const {
    PLAIN_FIELD(vmPathName);
    PLAIN_FIELD(snapshotDirectory);
    PLAIN_FIELD(suspendDirectory);
    PLAIN_FIELD(logDirectory);
    PLAIN_FIELD(ftMetadataDirectory);
  }
};

struct ToolsConfigInfo : Record {
  std::optional<int> toolsVersion;
  std::optional<bool> afterPowerOn;
  std::optional<bool> afterResume;
  std::optional<bool> beforeGuestStandby;
  std::optional<bool> beforeGuestShutdown;
  std::optional<bool> beforeGuestReboot;
  std::optional<std::string> toolsUpgradePolicy;
  std::optional<std::string> pendingCustomization;
  std::optional<bool> syncTimeWithHost;
  // This and the other Box<Unused> fields keep their place in the member list and in the Visit
  // order, so the structs still list every field of their classes.
  Box<Unused> lastInstallInfo;
  std::optional<bool> upgradeRebootPredict;

  bool operator==(const ToolsConfigInfo&) const = default;
  template <class V>
  void Visit(const ToolsConfigInfo& o, V& v) const {
    PLAIN_FIELD(toolsVersion);
    PLAIN_FIELD(afterPowerOn);
    PLAIN_FIELD(afterResume);
    PLAIN_FIELD(beforeGuestStandby);
    PLAIN_FIELD(beforeGuestShutdown);
    PLAIN_FIELD(beforeGuestReboot);
    PLAIN_FIELD(toolsUpgradePolicy);
    PLAIN_FIELD(pendingCustomization);
    PLAIN_FIELD(syncTimeWithHost);
    PLAIN_FIELD(lastInstallInfo);
    PLAIN_FIELD(upgradeRebootPredict);
  }
};

struct FlagInfo : Record {
  std::optional<bool> disableAcceleration;
  std::optional<bool> enableLogging;
  std::optional<bool> useToe;
  std::optional<bool> runWithDebugInfo;
  std::optional<std::string> monitorType;
  std::optional<std::string> htSharing;
  std::optional<bool> snapshotDisabled;
  std::optional<bool> snapshotLocked;
  std::optional<bool> diskUuidEnabled;
  std::optional<std::string> virtualMmuUsage;
  std::optional<std::string> virtualExecUsage;
  std::optional<std::string> snapshotPowerOffBehavior;
  std::optional<bool> recordReplayEnabled;
  std::optional<std::string> faultToleranceType;

  bool operator==(const FlagInfo&) const = default;
  template <class V>
  void Visit(const FlagInfo& o, V& v) const {
    PLAIN_FIELD(disableAcceleration);
    PLAIN_FIELD(enableLogging);
    PLAIN_FIELD(useToe);
    PLAIN_FIELD(runWithDebugInfo);
    PLAIN_FIELD(monitorType);
    PLAIN_FIELD(htSharing);
    PLAIN_FIELD(snapshotDisabled);
    PLAIN_FIELD(snapshotLocked);
    PLAIN_FIELD(diskUuidEnabled);
    PLAIN_FIELD(virtualMmuUsage);
    PLAIN_FIELD(virtualExecUsage);
    PLAIN_FIELD(snapshotPowerOffBehavior);
    PLAIN_FIELD(recordReplayEnabled);
    PLAIN_FIELD(faultToleranceType);
  }
};

struct DefaultPowerOpInfo : Record {
  std::optional<std::string> powerOffType;
  std::optional<std::string> suspendType;
  std::optional<std::string> resetType;
  std::optional<std::string> defaultPowerOffType;
  std::optional<std::string> defaultSuspendType;
  std::optional<std::string> defaultResetType;
  std::optional<std::string> standbyAction;

  bool operator==(const DefaultPowerOpInfo&) const = default;
  template <class V>
  void Visit(const DefaultPowerOpInfo& o, V& v) const {
    PLAIN_FIELD(powerOffType);
    PLAIN_FIELD(suspendType);
    PLAIN_FIELD(resetType);
    PLAIN_FIELD(defaultPowerOffType);
    PLAIN_FIELD(defaultSuspendType);
    PLAIN_FIELD(defaultResetType);
    PLAIN_FIELD(standbyAction);
  }
};

// ConfigInfo holds two separate instances of this record: one for CPU allocation and one for
// memory allocation.
struct ResourceAllocationInfo : Record {
  std::optional<long> reservation;
  std::optional<bool> expandableReservation;
  std::optional<long> limit;
  Box<SharesInfo> shares;
  std::optional<long> overheadLimit;

  bool operator==(const ResourceAllocationInfo&) const = default;
  template <class V>
  void Visit(const ResourceAllocationInfo& o, V& v) const {
    PLAIN_FIELD(reservation);
    PLAIN_FIELD(expandableReservation);
    PLAIN_FIELD(limit);
    PLAIN_FIELD(shares);
    PLAIN_FIELD(overheadLimit);
  }
};

// The field types differ from ResourceAllocationInfo: reservation here is int while limit is long.
// Values copied between the two records need a conversion.
struct IOAllocationInfo : Record {
  std::optional<long> limit;
  Box<SharesInfo> shares;
  std::optional<int> reservation;

  bool operator==(const IOAllocationInfo&) const = default;
  template <class V>
  void Visit(const IOAllocationInfo& o, V& v) const {
    PLAIN_FIELD(limit);
    PLAIN_FIELD(shares);
    PLAIN_FIELD(reservation);
  }
};

struct DatastoreUrlPair : Record {
  std::string name;
  std::string url;

  bool operator==(const DatastoreUrlPair&) const = default;
  template <class V>
  void Visit(const DatastoreUrlPair& o, V& v) const {
    PLAIN_FIELD(name);
    PLAIN_FIELD(url);
  }
};

struct OverheadInfo : Record {
  std::optional<long> initialMemoryReservation;
  std::optional<long> initialSwapReservation;

  bool operator==(const OverheadInfo&) const = default;
  template <class V>
  void Visit(const OverheadInfo& o, V& v) const {
    PLAIN_FIELD(initialMemoryReservation);
    PLAIN_FIELD(initialSwapReservation);
  }
};

struct BootOptions : Record {
  std::optional<long> bootDelay;
  std::optional<bool> enterBIOSSetup;
  std::optional<bool> bootRetryEnabled;
  std::optional<long> bootRetryDelay;
  // An empty vector by default. Equality compares its elements in order, so a reordered boot list
  // counts as a different value.
  std::vector<Box<Unused>> bootOrder;
  std::optional<std::string> networkBootProtocol;

  bool operator==(const BootOptions&) const = default;
  template <class V>
  void Visit(const BootOptions& o, V& v) const {
    PLAIN_FIELD(bootDelay);
    PLAIN_FIELD(enterBIOSSetup);
    PLAIN_FIELD(bootRetryEnabled);
    PLAIN_FIELD(bootRetryDelay);
    PLAIN_FIELD(bootOrder);
    PLAIN_FIELD(networkBootProtocol);
  }
};

// --- Devices: connection, bus slots and backings

struct ConnectInfo : Record {
  // These three flags are plain bools, so they are always present and default to false. Only
  // status can be absent.
  bool startConnected = false;
  bool allowGuestControl = false;
  bool connected = false;
  std::optional<std::string> status;

  bool operator==(const ConnectInfo&) const = default;
  template <class V>
  void Visit(const ConnectInfo& o, V& v) const {
    PLAIN_FIELD(startConnected);
    PLAIN_FIELD(allowGuestControl);
    PLAIN_FIELD(connected);
    PLAIN_FIELD(status);
  }
};

// The root of the slot kinds. It declares no fields of its own, so PciBusSlotInfo::Visit below has
// no PLAIN_BASE line.
struct BusSlotInfo : Derive<BusSlotInfo, Polymorphic<BusSlotInfo>> {
  bool operator==(const BusSlotInfo&) const = default;
};

struct PciBusSlotInfo : Derive<PciBusSlotInfo, BusSlotInfo> {
  int pciSlotNumber = 0;

  bool operator==(const PciBusSlotInfo&) const = default;
  template <class V>
  void Visit(const PciBusSlotInfo& o, V& v) const {
    PLAIN_FIELD(pciSlotNumber);
  }
};

// The root of every backing kind that VirtualDevice::backing can hold. It declares no fields,
// which is why DeviceBackingInfo and FileBackingInfo visit only their own members and call no
// PLAIN_BASE.
struct BackingInfo : Derive<BackingInfo, Polymorphic<BackingInfo>> {
  bool operator==(const BackingInfo&) const = default;
};

struct DeviceBackingInfo : Derive<DeviceBackingInfo, BackingInfo> {
  std::string deviceName;
  std::optional<bool> useAutoDetect;

  bool operator==(const DeviceBackingInfo&) const = default;
  template <class V>
  void Visit(const DeviceBackingInfo& o, V& v) const {
    PLAIN_FIELD(deviceName);
    PLAIN_FIELD(useAutoDetect);
  }
};

struct FileBackingInfo : Derive<FileBackingInfo, BackingInfo> {
  std::string fileName;
  // When present, this names the datastore through a MoRef, not by its name or URL.
  std::optional<MoRef> datastore;
  std::optional<std::string> backingObjectId;

  bool operator==(const FileBackingInfo&) const = default;
  template <class V>
  void Visit(const FileBackingInfo& o, V& v) const {
    PLAIN_FIELD(fileName);
    PLAIN_FIELD(datastore);
    PLAIN_FIELD(backingObjectId);
  }
};

// The disk backing. It extends FileBackingInfo, so a disk's backing also carries fileName,
// datastore and backingObjectId.
struct FlatVer2BackingInfo : Derive<FlatVer2BackingInfo, FileBackingInfo> {
  std::string diskMode;
  std::optional<bool> split;
  std::optional<bool> writeThrough;
  std::optional<bool> thinProvisioned;
  std::optional<bool> eagerlyScrub;
  std::optional<std::string> uuid;
  std::optional<std::string> contentId;
  std::optional<std::string> changeId;
  // A parent is another FlatVer2BackingInfo, which may have its own parent, so the chain can be
  // any depth. The member has to go through Box, because a struct cannot contain itself by value.
  // VmConfigGraph::kDeepLeaf reads contentId one parent down from the backing of device 143.
  Box<FlatVer2BackingInfo> parent;
  std::optional<std::string> deltaDiskFormat;
  std::optional<bool> digestEnabled;
  std::optional<int> deltaGrainSize;
  std::optional<std::string> deltaDiskFormatVariant;
  std::optional<std::string> sharing;

  bool operator==(const FlatVer2BackingInfo&) const = default;
  template <class V>
  void Visit(const FlatVer2BackingInfo& o, V& v) const {
    // The base fields come first. The visit order is therefore fileName, datastore,
    // backingObjectId, then diskMode and the rest in the order declared here.
    PLAIN_BASE(FileBackingInfo);
    PLAIN_FIELD(diskMode);
    PLAIN_FIELD(split);
    PLAIN_FIELD(writeThrough);
    PLAIN_FIELD(thinProvisioned);
    PLAIN_FIELD(eagerlyScrub);
    PLAIN_FIELD(uuid);
    PLAIN_FIELD(contentId);
    PLAIN_FIELD(changeId);
    PLAIN_FIELD(parent);
    PLAIN_FIELD(deltaDiskFormat);
    PLAIN_FIELD(digestEnabled);
    PLAIN_FIELD(deltaGrainSize);
    PLAIN_FIELD(deltaDiskFormatVariant);
    PLAIN_FIELD(sharing);
  }
};

// Adds nothing to FileBackingInfo and declares no Visit, so only its type sets it apart from a
// plain file backing.
struct IsoBackingInfo : Derive<IsoBackingInfo, FileBackingInfo> {
  bool operator==(const IsoBackingInfo&) const = default;
};

struct AtapiBackingInfo : Derive<AtapiBackingInfo, DeviceBackingInfo> {
  std::optional<std::string> description;

  bool operator==(const AtapiBackingInfo&) const = default;
  template <class V>
  void Visit(const AtapiBackingInfo& o, V& v) const {
    // DeviceBackingInfo's deviceName and useAutoDetect are visited before description.
    PLAIN_BASE(DeviceBackingInfo);
    PLAIN_FIELD(description);
  }
};

struct NetworkBackingInfo : Derive<NetworkBackingInfo, DeviceBackingInfo> {
  std::optional<MoRef> network;
  std::optional<bool> inPassthroughMode;

  bool operator==(const NetworkBackingInfo&) const = default;
  template <class V>
  void Visit(const NetworkBackingInfo& o, V& v) const {
    // As with AtapiBackingInfo, the base fields deviceName and useAutoDetect come before network
    // and inPassthroughMode.
    PLAIN_BASE(DeviceBackingInfo);
    PLAIN_FIELD(network);
    PLAIN_FIELD(inPassthroughMode);
  }
};

// --- Devices

struct VirtualDevice : Derive<VirtualDevice, Polymorphic<VirtualDevice>> {
  // The key is a plain int that defaults to 0. These structs do not check that keys are unique
  // across hardware.device.
  int key = 0;
  Box<Description> deviceInfo;
  // Holds whichever backing kind the device uses, such as a FlatVer2BackingInfo for disks or a
  // NetworkBackingInfo for network cards.
  Box<BackingInfo> backing;
  Box<ConnectInfo> connectable;
  Box<BusSlotInfo> slotInfo;
  // The controllerKey, the unitNumber and VirtualController::device are all just ints. Nothing in
  // these structs ties them to any device's key, so whoever builds the graph has to keep them
  // consistent.
  std::optional<int> controllerKey;
  std::optional<int> unitNumber;

  bool operator==(const VirtualDevice&) const = default;
  // This is the root of the device kinds, so it has no PLAIN_BASE. Every derived device Visit
  // starts from these seven fields.
  template <class V>
  void Visit(const VirtualDevice& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(deviceInfo);
    PLAIN_FIELD(backing);
    PLAIN_FIELD(connectable);
    PLAIN_FIELD(slotInfo);
    PLAIN_FIELD(controllerKey);
    PLAIN_FIELD(unitNumber);
  }
};

struct VirtualController : Derive<VirtualController, VirtualDevice> {
  int busNumber = 0;
  // A list of ints of the same type as VirtualDevice::key. Order counts under ==, and an empty
  // list is the default.
  std::vector<int> device;

  bool operator==(const VirtualController&) const = default;
  template <class V>
  void Visit(const VirtualController& o, V& v) const {
    PLAIN_BASE(VirtualDevice);
    PLAIN_FIELD(busNumber);
    PLAIN_FIELD(device);
  }
};

// These controller kinds add no fields and declare no Visit. They differ from VirtualController
// only in their type.
struct VirtualIDEController : Derive<VirtualIDEController, VirtualController> {
  bool operator==(const VirtualIDEController&) const = default;
};
struct VirtualPCIController : Derive<VirtualPCIController, VirtualController> {
  bool operator==(const VirtualPCIController&) const = default;
};
struct VirtualPS2Controller : Derive<VirtualPS2Controller, VirtualController> {
  bool operator==(const VirtualPS2Controller&) const = default;
};
struct VirtualSIOController : Derive<VirtualSIOController, VirtualController> {
  bool operator==(const VirtualSIOController&) const = default;
};

// The sharedBus{} member below starts as noSharing, the first enumerator.
enum class ScsiSharing { noSharing, virtualSharing, physicalSharing };

struct VirtualSCSIController : Derive<VirtualSCSIController, VirtualController> {
  std::optional<bool> hotAddRemove;
  ScsiSharing sharedBus{};
  std::optional<int> scsiCtlrUnitNumber;

  bool operator==(const VirtualSCSIController&) const = default;
  template <class V>
  void Visit(const VirtualSCSIController& o, V& v) const {
    // For a ParaVirtualSCSIController the full visit order is key through unitNumber, then
    // busNumber and device, then hotAddRemove, sharedBus and scsiCtlrUnitNumber.
    PLAIN_BASE(VirtualController);
    PLAIN_FIELD(hotAddRemove);
    PLAIN_FIELD(sharedBus);
    PLAIN_FIELD(scsiCtlrUnitNumber);
  }
};

// These three SCSI kinds add nothing to VirtualSCSIController, so each one visits exactly the SCSI
// controller fields.
struct ParaVirtualSCSIController : Derive<ParaVirtualSCSIController, VirtualSCSIController> {
  bool operator==(const ParaVirtualSCSIController&) const = default;
};
struct VirtualLsiLogicController : Derive<VirtualLsiLogicController, VirtualSCSIController> {
  bool operator==(const VirtualLsiLogicController&) const = default;
};
struct VirtualLsiLogicSASController : Derive<VirtualLsiLogicSASController, VirtualSCSIController> {
  bool operator==(const VirtualLsiLogicSASController&) const = default;
};

// Adds no fields. A keyboard is a VirtualDevice told apart only by its type.
struct VirtualKeyboard : Derive<VirtualKeyboard, VirtualDevice> {
  bool operator==(const VirtualKeyboard&) const = default;
};

// VirtualVideoCard declares its own useAutoDetect, separate from the one in DeviceBackingInfo. A
// device's backing may therefore carry a second, independent value.
struct VirtualVideoCard : Derive<VirtualVideoCard, VirtualDevice> {
  std::optional<long> videoRamSizeInKB;
  std::optional<int> numDisplays;
  std::optional<bool> useAutoDetect;
  std::optional<bool> enable3DSupport;
  std::optional<bool> enableMPTSupport;
  std::optional<std::string> use3dRenderer;
  std::optional<long> graphicsMemorySizeInKB;

  bool operator==(const VirtualVideoCard&) const = default;
  template <class V>
  void Visit(const VirtualVideoCard& o, V& v) const {
    PLAIN_BASE(VirtualDevice);
    PLAIN_FIELD(videoRamSizeInKB);
    PLAIN_FIELD(numDisplays);
    PLAIN_FIELD(useAutoDetect);
    PLAIN_FIELD(enable3DSupport);
    PLAIN_FIELD(enableMPTSupport);
    PLAIN_FIELD(use3dRenderer);
    PLAIN_FIELD(graphicsMemorySizeInKB);
  }
};

// Adds no fields. The CD-ROM kind is told apart from other devices only by its type.
struct VirtualCdrom : Derive<VirtualCdrom, VirtualDevice> {
  bool operator==(const VirtualCdrom&) const = default;
};

struct VirtualDisk : Derive<VirtualDisk, VirtualDevice> {
  // Here capacityInKB is required while capacityInBytes is optional, and no check relates them.
  // For example, 1048576 KB and 1073741824 bytes describe the same size, but the two fields can
  // also disagree.
  long capacityInKB = 0;
  std::optional<long> capacityInBytes;
  Box<SharesInfo> shares;
  Box<IOAllocationInfo> storageIOAllocation;
  std::optional<std::string> diskObjectId;
  Box<Unused> drelloCacheConfigInfo;
  // The iofilter list holds strings in order and is empty by default.
  std::vector<std::string> iofilter;

  bool operator==(const VirtualDisk&) const = default;
  template <class V>
  void Visit(const VirtualDisk& o, V& v) const {
    PLAIN_BASE(VirtualDevice);
    PLAIN_FIELD(capacityInKB);
    PLAIN_FIELD(capacityInBytes);
    PLAIN_FIELD(shares);
    PLAIN_FIELD(storageIOAllocation);
    PLAIN_FIELD(diskObjectId);
    PLAIN_FIELD(drelloCacheConfigInfo);
    PLAIN_FIELD(iofilter);
  }
};

// The three benchmark network classes share these fields. VirtualParanet2 reaches them through
// VirtualParanet.
struct VirtualEthernetCard : Derive<VirtualEthernetCard, VirtualDevice> {
  std::vector<Box<Unused>> dynamicProperty;
  std::optional<std::string> addressType;
  std::optional<std::string> macAddress;
  std::optional<bool> wakeOnLanEnabled;
  Box<Unused> resourceAllocation;
  std::optional<std::string> externalId;
  std::optional<bool> uptCompatibilityEnabled;

  bool operator==(const VirtualEthernetCard&) const = default;
  template <class V>
  void Visit(const VirtualEthernetCard& o, V& v) const {
    PLAIN_BASE(VirtualDevice);
    PLAIN_FIELD(dynamicProperty);
    PLAIN_FIELD(addressType);
    PLAIN_FIELD(macAddress);
    PLAIN_FIELD(wakeOnLanEnabled);
    PLAIN_FIELD(resourceAllocation);
    PLAIN_FIELD(externalId);
    PLAIN_FIELD(uptCompatibilityEnabled);
  }
};

// The E1000, E1000e and Paranet kinds add no fields, so each one visits only VirtualDevice and
// VirtualEthernetCard members.
struct VirtualE1000 : Derive<VirtualE1000, VirtualEthernetCard> {
  bool operator==(const VirtualE1000&) const = default;
};
struct VirtualE1000e : Derive<VirtualE1000e, VirtualEthernetCard> {
  bool operator==(const VirtualE1000e&) const = default;
};
struct VirtualParanet : Derive<VirtualParanet, VirtualEthernetCard> {
  bool operator==(const VirtualParanet&) const = default;
};
// VirtualParanet2 derives from VirtualParanet, not straight from VirtualEthernetCard, so any test
// for VirtualParanet also matches it.
struct VirtualParanet2 : Derive<VirtualParanet2, VirtualParanet> {
  bool operator==(const VirtualParanet2&) const = default;
};

struct VirtualHardware : Record {
  int numCPU = 0;
  std::optional<int> numCoresPerSocket;
  int memoryMB = 0;
  std::optional<bool> virtualICH7MPresent;
  std::optional<bool> virtualSMCPresent;
  // Each element can hold any VirtualDevice kind. Its position gives the index in paths such as
  // device[143], and == compares positions pairwise, so reordering devices changes both the paths
  // and the equality result.
  std::vector<Box<VirtualDevice>> device;

  bool operator==(const VirtualHardware&) const = default;
  template <class V>
  void Visit(const VirtualHardware& o, V& v) const {
    PLAIN_FIELD(numCPU);
    PLAIN_FIELD(numCoresPerSocket);
    PLAIN_FIELD(memoryMB);
    PLAIN_FIELD(virtualICH7MPresent);
    PLAIN_FIELD(virtualSMCPresent);
    PLAIN_FIELD(device);
  }
};

// The root of the plain graph, used as VmConfigGraph::PlainRoot.
struct ConfigInfo : Record {
  std::string changeVersion;
  DateTime modified;
  std::string name;
  std::string guestFullName;
  std::string version;
  std::string uuid;
  std::optional<std::string> instanceUuid;
  // Plain vectors rather than optionals, so "no names" and "an empty list" are the same value
  // here.
  std::vector<long> npivNodeWorldWideName;
  std::vector<long> npivPortWorldWideName;
  std::optional<std::string> npivWorldWideNameType;
  std::optional<short> npivDesiredNodeWwns;
  std::optional<short> npivDesiredPortWwns;
  std::optional<bool> npivTemporaryDisabled;
  std::optional<bool> npivOnNonRdmDisks;
  std::optional<std::string> locationId;
  // The member is spelled template_ because template is a C++ keyword. Its visit path keeps the
  // plain name, as the hand-written call in Visit shows.
  bool template_ = false;
  std::string guestId;
  std::string alternateGuestName;
  std::optional<std::string> annotation;
  Box<FileInfo> files;
  Box<ToolsConfigInfo> tools;
  Box<FlagInfo> flags;
  Box<Unused> consolePreferences;
  Box<DefaultPowerOpInfo> defaultPowerOps;
  Box<VirtualHardware> hardware;
  Box<ResourceAllocationInfo> cpuAllocation;
  Box<ResourceAllocationInfo> memoryAllocation;
  Box<Unused> latencySensitivity;
  std::optional<bool> memoryHotAddEnabled;
  std::optional<bool> cpuHotAddEnabled;
  std::optional<bool> cpuHotRemoveEnabled;
  std::optional<long> hotPlugMemoryLimit;
  std::optional<long> hotPlugMemoryIncrementSize;
  Box<Unused> cpuAffinity;
  Box<Unused> memoryAffinity;
  Box<Unused> networkShaper;
  // The benchmark fills this with 200 OptionValue entries. Their order counts for == and for
  // indexed paths, just as it does for hardware.device.
  std::vector<Box<OptionValue>> extraConfig;
  std::vector<Box<Unused>> cpuFeatureMask;
  std::vector<Box<DatastoreUrlPair>> datastoreUrl;
  std::optional<std::string> swapPlacement;
  std::optional<std::string> swapDirectory;
  std::optional<bool> preserveSwapOnPowerOff;
  Box<BootOptions> bootOptions;
  Box<Unused> ftInfo;
  Box<Unused> repConfig;
  Box<Unused> staxConfig;
  std::optional<bool> vAssertsEnabled;
  std::optional<bool> changeTrackingEnabled;
  std::optional<std::string> firmware;
  std::optional<int> maxMksConnections;
  std::optional<bool> guestAutoLockEnabled;
  Box<Unused> managedBy;
  std::optional<bool> memoryReservationLockedToMax;
  Box<OverheadInfo> initialOverhead;
  std::optional<bool> nestedHVEnabled;
  std::optional<bool> vPMCEnabled;
  Box<Unused> scheduledHardwareUpgradeInfo;
  Box<Unused> forkConfigInfo;
  std::optional<long> drelloCacheReservation;
  // Wrapping the vector in an optional lets an absent checksum be told apart from a present but
  // empty one. The two compare unequal.
  std::optional<std::vector<unsigned char>> tarlConfigChecksum;
  std::optional<std::string> messageBusQueuePattern;
  std::optional<bool> messageBusTunnelEnabled;
  std::optional<std::string> vmStorageObjectId;
  std::optional<std::string> swapStorageObjectId;

  bool operator==(const ConfigInfo&) const = default;
  template <class V>
  void Visit(const ConfigInfo& o, V& v) const {
    PLAIN_FIELD(changeVersion);
    PLAIN_FIELD(modified);
    PLAIN_FIELD(name);
    PLAIN_FIELD(guestFullName);
    PLAIN_FIELD(version);
    PLAIN_FIELD(uuid);
    PLAIN_FIELD(instanceUuid);
    PLAIN_FIELD(npivNodeWorldWideName);
    PLAIN_FIELD(npivPortWorldWideName);
    PLAIN_FIELD(npivWorldWideNameType);
    PLAIN_FIELD(npivDesiredNodeWwns);
    PLAIN_FIELD(npivDesiredPortWwns);
    PLAIN_FIELD(npivTemporaryDisabled);
    PLAIN_FIELD(npivOnNonRdmDisks);
    PLAIN_FIELD(locationId);
    // This call is spelled out by hand so that the field keeps the path ".template" even though
    // the member is named template_. Like the macros around it, it passes v the path, this
    // object's value and o's value.
    v(".template", template_, o.template_);
    PLAIN_FIELD(guestId);
    PLAIN_FIELD(alternateGuestName);
    PLAIN_FIELD(annotation);
    // The files, flags, defaultPowerOps and hardware Boxes go through PLAIN_REQUIRED instead of
    // PLAIN_FIELD. That distinction has to be kept when these lines are edited or reordered.
    PLAIN_REQUIRED(files);
    PLAIN_FIELD(tools);
    PLAIN_REQUIRED(flags);
    PLAIN_FIELD(consolePreferences);
    PLAIN_REQUIRED(defaultPowerOps);
    // Everything under the device list is reached from here, including kDeepLeaf's path through
    // hardware.device.
    PLAIN_REQUIRED(hardware);
    PLAIN_FIELD(cpuAllocation);
    PLAIN_FIELD(memoryAllocation);
    PLAIN_FIELD(latencySensitivity);
    PLAIN_FIELD(memoryHotAddEnabled);
    PLAIN_FIELD(cpuHotAddEnabled);
    PLAIN_FIELD(cpuHotRemoveEnabled);
    PLAIN_FIELD(hotPlugMemoryLimit);
    PLAIN_FIELD(hotPlugMemoryIncrementSize);
    PLAIN_FIELD(cpuAffinity);
    PLAIN_FIELD(memoryAffinity);
    PLAIN_FIELD(networkShaper);
    // Each extraConfig entry is visited as an OptionValue, key first and then value.
    PLAIN_FIELD(extraConfig);
    PLAIN_FIELD(cpuFeatureMask);
    PLAIN_FIELD(datastoreUrl);
    PLAIN_FIELD(swapPlacement);
    PLAIN_FIELD(swapDirectory);
    PLAIN_FIELD(preserveSwapOnPowerOff);
    PLAIN_FIELD(bootOptions);
    PLAIN_FIELD(ftInfo);
    PLAIN_FIELD(repConfig);
    PLAIN_FIELD(staxConfig);
    PLAIN_FIELD(vAssertsEnabled);
    PLAIN_FIELD(changeTrackingEnabled);
    PLAIN_FIELD(firmware);
    PLAIN_FIELD(maxMksConnections);
    PLAIN_FIELD(guestAutoLockEnabled);
    PLAIN_FIELD(managedBy);
    PLAIN_FIELD(memoryReservationLockedToMax);
    PLAIN_FIELD(initialOverhead);
    PLAIN_FIELD(nestedHVEnabled);
    PLAIN_FIELD(vPMCEnabled);
    PLAIN_FIELD(scheduledHardwareUpgradeInfo);
    PLAIN_FIELD(forkConfigInfo);
    PLAIN_FIELD(drelloCacheReservation);
    // This optional vector is visited as one field, like the other members, in declaration order.
    PLAIN_FIELD(tarlConfigChecksum);
    PLAIN_FIELD(messageBusQueuePattern);
    PLAIN_FIELD(messageBusTunnelEnabled);
    PLAIN_FIELD(vmStorageObjectId);
    // The last member, which keeps the visit order aligned with the declarations above.
    PLAIN_FIELD(swapStorageObjectId);
  }
};

}  // namespace Vm
}  // namespace Plain
