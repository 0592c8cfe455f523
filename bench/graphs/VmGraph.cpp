/*
 * Builds the same virtual machine configuration twice: once as Kel library objects (BuildLibrary)
 * and once as Plain baseline structs (BuildPlain). Both share one set of helpers so the two graphs
 * carry the same values. Layout lists 200 device slots (5 root controllers, a keyboard, a video
 * card, 4 SCSI controllers, 2 CD drives, 140 disks and 47 NICs), each with its key, controller key
 * and unit number. Label, Summary and the Disk, Mac and Extra helpers turn a slot or index into
 * strings. LibDevice and PlainDevice dispatch on a slot's Kind, and each controller finds its
 * children by scanning the whole layout.
 */
#include "graphs/VmGraph.h"

#include <vector>

#include "kel/Description.h"
#include "kel/ResourceAllocationInfo.h"
#include "kel/SharesInfo.h"
#include "kel/StorageResourceManager.IOAllocationInfo.h"
#include "kel/option/OptionValue.h"
#include "kel/vm/BootOptions.h"
#include "kel/vm/ConfigInfo.DatastoreUrlPair.h"
#include "kel/vm/ConfigInfo.OverheadInfo.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/DefaultPowerOpInfo.h"
#include "kel/vm/FileInfo.h"
#include "kel/vm/FlagInfo.h"
#include "kel/vm/ToolsConfigInfo.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/ParaVirtualSCSIController.h"
#include "kel/vm/device/VirtualCdrom.AtapiBackingInfo.h"
#include "kel/vm/device/VirtualCdrom.IsoBackingInfo.h"
#include "kel/vm/device/VirtualCdrom.h"
#include "kel/vm/device/VirtualDevice.ConnectInfo.h"
#include "kel/vm/device/VirtualDevice.PciBusSlotInfo.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "kel/vm/device/VirtualDisk.h"
#include "kel/vm/device/VirtualE1000.h"
#include "kel/vm/device/VirtualE1000e.h"
#include "kel/vm/device/VirtualEthernetCard.NetworkBackingInfo.h"
#include "kel/vm/device/VirtualIDEController.h"
#include "kel/vm/device/VirtualKeyboard.h"
#include "kel/vm/device/VirtualLsiLogicController.h"
#include "kel/vm/device/VirtualLsiLogicSASController.h"
#include "kel/vm/device/VirtualPCIController.h"
#include "kel/vm/device/VirtualPS2Controller.h"
#include "kel/vm/device/VirtualParanet2.h"
#include "kel/vm/device/VirtualSIOController.h"
#include "kel/vm/device/VirtualVideoCard.h"
#include "pyrm/Boxed.h"
#include "pyrm/MoRef.h"
#include "support/Format.h"

namespace Bench {

namespace {

// ---------------------------------------------------------------------------
// The values both builders use

constexpr int kDisks = 140;
// Gives NIC keys 4000-4046, units 7-53 on the PCI controller and PCI slots 192-238.
constexpr int kNics = 47;
// Disks are spread round-robin over this many SCSI controllers (keys 1000-1003), so each gets 140
// / 4 = 35 disks. Layout's scsi array must have this many entries.
constexpr int kScsiControllers = 4;
// Number of extraConfig options, with keys guestinfo.bench.setting.000 through .199.
constexpr int kExtraConfig = 200;
// Microseconds since the epoch. BuildLibrary converts this value through FromUtcTime, while
// BuildPlain stores it raw in utcMicros, so both graphs must use this one constant.
constexpr std::int64_t kModified = 1714564800123456;  // 2024-05-01T12:00:00.123456Z

// Order matters: the device builders treat every kind up to SioController as a non-SCSI controller
// through s.kind <= Kind::SioController. New controller kinds must stay among the first four, and
// every other kind must come after them.
enum class Kind {
  PciController,
  IdeController,
  Ps2Controller,
  SioController,
  Keyboard,
  VideoCard,
  ScsiParavirtual,
  ScsiLsiLogic,
  ScsiLsiLogicSas,
  CdromIso,
  CdromAtapi,
  Disk,
  E1000,
  Paranet2,
  E1000e,
};

// One device of the list: its class, its number among its kind, and where
// it is attached.
struct Slot {
  Kind kind;
  // Position among devices of the same family. It drives bus numbers, labels (plus 1 for disks, CD
  // drives and NICs), PCI slot numbers and per-index helpers such as DiskFile and Mac.
  int ordinal;
  // Unique device key, with ranges by family: 100-600 for root devices, 1000+ for SCSI
  // controllers, 2000+ for disks, 3000+ for CD drives and 4000+ for NICs.
  int key;
  int controllerKey;  // 0: none
  int unitNumber;     // -1: none
};

bool IsScsi(Kind kind) {
  return kind == Kind::ScsiParavirtual || kind == Kind::ScsiLsiLogic ||
         kind == Kind::ScsiLsiLogicSas;
}

// Disk d goes to controller d % 4 at unit d / 4, skipping 7. For example, d = 27 gives 6, d = 28
// gives 7 and becomes 8, and d = 139 gives 34 and becomes 35, so each controller uses units 0-6
// and 8-35.
int DiskUnit(int disk) {
  const int unit = disk / kScsiControllers;
  return unit < 7 ? unit : unit + 1;  // unit 7 is the controller's own
}

// Both builders append devices in this slot order, and Attached reports children in the same
// order. Reordering pushes therefore changes the hardware list and each controller's device list
// alike.
std::vector<Slot> Layout() {
  // The keyboard hangs off the PS2 controller (300) and the video card off the PCI controller
  // (100), both at unit 0. The five root controllers have no controller and no unit.
  std::vector<Slot> slots = {
      {Kind::PciController, 0, 100, 0, -1}, {Kind::IdeController, 0, 200, 0, -1},
      {Kind::IdeController, 1, 201, 0, -1}, {Kind::Ps2Controller, 0, 300, 0, -1},
      {Kind::SioController, 0, 400, 0, -1}, {Kind::Keyboard, 0, 600, 300, 0},
      {Kind::VideoCard, 0, 500, 100, 0},
  };
  const Kind scsi[kScsiControllers] = {Kind::ScsiParavirtual, Kind::ScsiParavirtual,
                                       Kind::ScsiLsiLogic, Kind::ScsiLsiLogicSas};
  // The SCSI controllers sit on the PCI controller at units 3-6 with ordinals 0-3, which become
  // their bus numbers.
  for (int k = 0; k < kScsiControllers; ++k) slots.push_back({scsi[k], k, 1000 + k, 100, 3 + k});
  // The ISO drive is on IDE 200 and the ATAPI drive on IDE 201, each at unit 0. The ATAPI drive
  // takes ordinal 1, so its label reads CD/DVD drive 2.
  slots.push_back({Kind::CdromIso, 0, 3000, 200, 0});
  slots.push_back({Kind::CdromAtapi, 1, 3001, 201, 0});
  for (int d = 0; d < kDisks; ++d) {
    // For example, disk 29 gets key 2029, controller 1001 and unit 8 (29 / 4 = 7, which is moved
    // past 7).
    slots.push_back({Kind::Disk, d, 2000 + d, 1000 + d % kScsiControllers, DiskUnit(d)});
  }
  const Kind nics[3] = {Kind::E1000, Kind::Paranet2, Kind::E1000e};
  // NIC kinds rotate E1000, Paranet2, E1000e, so 47 NICs give 16, 16 and 15 of each. For example,
  // n = 4 is a Paranet2 with key 4004 at unit 11.
  for (int n = 0; n < kNics; ++n) slots.push_back({nics[n % 3], n, 4000 + n, 100, 7 + n});
  return slots;
}

// Keys of the devices attached to controller `key`, in device order.
std::vector<int> Attached(const std::vector<Slot>& slots, int key) {
  // Scans all 200 slots on each call. For the PCI controller (100) the result is 500, 1000-1003,
  // then 4000-4046, 52 keys in all; for controller 1000 it is 2000, 2004, ..., 2136.
  std::vector<int> keys;
  for (const Slot& slot : slots) {
    if (slot.controllerKey == key) keys.push_back(slot.key);
  }
  return keys;
}

std::string Label(const Slot& s) {
  // Disks, CD drives and NICs are numbered from 1, while IDE and SCSI controllers use their
  // ordinal as is and the other root devices have fixed names.
  switch (s.kind) {
    case Kind::PciController:
      return "PCI controller 0";
    case Kind::IdeController:
      return Format("IDE %d", s.ordinal);
    case Kind::Ps2Controller:
      return "PS2 controller 0";
    case Kind::SioController:
      return "SIO controller 0";
    case Kind::Keyboard:
      return "Keyboard ";
    case Kind::VideoCard:
      return "Video card ";
    case Kind::ScsiParavirtual:
    case Kind::ScsiLsiLogic:
    case Kind::ScsiLsiLogicSas:
      return Format("SCSI controller %d", s.ordinal);
    case Kind::CdromIso:
    case Kind::CdromAtapi:
      return Format("CD/DVD drive %d", s.ordinal + 1);
    case Kind::Disk:
      return Format("Hard disk %d", s.ordinal + 1);
    // Only the three NIC kinds reach this branch, so ordinal 0 becomes Network adapter 1.
    default:
      return Format("Network adapter %d", s.ordinal + 1);
  }
}

// Grows in steps of 16777216 KB by d % 4; for example, d = 6 gives 3 × 16777216 = 50331648 KB. The
// device builders multiply by 1024, reaching 68719476736 bytes when d % 4 == 3, which is beyond
// 32-bit range.
long DiskCapacityKB(int d) { return 16777216L * (1 + d % 4); }
// Every tenth disk (0, 10, ..., 130, 14 disks in all) gets a delta backing with a parent.
bool DiskHasParent(int d) { return d % 10 == 0; }
// For example, d = 12 with suffix -000001 gives [datastore-4] bench-vm/bench-vm_12-000001.vmdk.
// The file's datastore index is d % 8, the same remainder that DatastoreId offsets by 100.
std::string DiskFile(int d, const char* suffix) {
  return Format("[datastore-%d] bench-vm/bench-vm_%d%s.vmdk", d % 8, d, suffix);
}
// generation is 0 for a base backing and 1 for a delta. The last group is zero-padded to 12 hex
// digits; for example, d = 1 gives 00005a17dfcd.
std::string DiskUuid(int d, int generation) {
  return Format("6000C29%d-3f2e-41a7-b0c4-%012x", generation, 0x5a17c0de + d * 7919);
}
// Four zero-padded 8-digit hex words, 32 characters in all. generation changes only the second
// word, so a delta and its parent differ there alone.
std::string DiskContentId(int d, int generation) {
  return Format("%08x%08x%08x%08x", 0xe8d3b2a1 ^ d, 0x1c2d3e4f + generation, 0x0badcafe ^ (d << 8),
                0x600dd00d + d);
}
// Disks report their capacity (d = 6 gives 50331648 KB), NICs their network name from ordinal % 8,
// and every other non-SCSI, non-CD kind falls back to its label.
std::string Summary(const Slot& s) {
  switch (s.kind) {
    case Kind::Disk:
      return Format("%ld KB", DiskCapacityKB(s.ordinal));
    case Kind::CdromIso:
      return "ISO [datastore-0] iso/bench-installer.iso";
    case Kind::CdromAtapi:
      return "Remote device";
    case Kind::ScsiParavirtual:
      return "Kel paravirtual SCSI";
    case Kind::ScsiLsiLogic:
      return "LSI Logic";
    case Kind::ScsiLsiLogicSas:
      return "LSI Logic SAS";
    case Kind::E1000:
    case Kind::Paranet2:
    case Kind::E1000e:
      // This string also becomes the NIC backing's deviceName.
      return Format("VM Network %d", s.ordinal % 8);
    default:
      return Label(s);
  }
}
// Eight ids cycle. For example, n = 9 gives datastore-101 here and network-201 in NetworkId.
std::string DatastoreId(int n) { return Format("datastore-%d", 100 + n % 8); }
std::string NetworkId(int n) { return Format("network-%d", 200 + n % 8); }
// For example, n = 46 gives 00:50:56:8a:02:a6 (46 / 16 = 2; 46 × 37 = 1702; 1702 % 256 = 166).
// Since 37 is odd, the last byte differs for every n below 256, so all 47 addresses are distinct.
std::string Mac(int n) { return Format("00:50:56:8a:%02x:%02x", n / 16, (n * 37) % 256); }
std::string ExtraKey(int i) { return Format("guestinfo.bench.setting.%03d", i); }
// For example, i = 5 gives 1029 (i % 4 == 1). Every value is a string, including TRUE and FALSE,
// and the builders box them as strings.
std::string ExtraValue(int i) {
  switch (i % 4) {
    case 0:
      return "TRUE";
    case 1:
      return std::to_string(1024 + i);
    case 2:
      return Format("/var/lib/bench/setting-%03d.conf", i);
    default:
      return "FALSE";
  }
}
const char* const kIsoFile = "[datastore-0] iso/bench-installer.iso";

// ---------------------------------------------------------------------------
// Library

namespace KD = Kel::Vm::Device;

Pyrm::MoRef* LibMoRef(const char* type, const std::string& id) { return new Pyrm::MoRef(type, id); }

Kel::SharesInfo* LibShares(int shares) {
  // Every share object in this graph uses the normal level; only the count varies.
  return new Kel::SharesInfo(shares, Kel::SharesInfo::Level::normal);
}

// allowGuestControl is always true, while startConnected and connected both follow the argument.
KD::VirtualDevice::ConnectInfo* LibConnect(bool connected, const char* status) {
  auto* info = new KD::VirtualDevice::ConnectInfo();
  info->startConnected = connected;
  info->allowGuestControl = true;
  info->connected = connected;
  info->status = std::string(status);
  return info;
}

// With child set, this builds the -000001 delta with generation 1 ids and recurses once with child
// false for its parent. A chain is therefore at most two backings deep.
KD::VirtualDisk::FlatVer2BackingInfo* LibFlatBacking(int d, bool child) {
  auto* b = new KD::VirtualDisk::FlatVer2BackingInfo();
  b->fileName = DiskFile(d, child ? "-000001" : "");
  b->SetDatastore(LibMoRef("Datastore", DatastoreId(d)));
  b->diskMode = "persistent";
  b->split = false;
  b->writeThrough = false;
  // Even disks are thin-provisioned and odd ones are not.
  b->thinProvisioned = d % 2 == 0;
  b->uuid = DiskUuid(d, child ? 1 : 0);
  b->contentId = DiskContentId(d, child ? 1 : 0);
  if (child) {
    b->SetParent(LibFlatBacking(d, false));
    b->deltaDiskFormat = std::string("redoLogFormat");
  }
  b->digestEnabled = false;
  b->sharing = std::string("sharingNone");
  return b;
}

// Called only for controller kinds. The default branch covers the three SCSI kinds and picks SAS
// for any kind that is neither paravirtual nor LSI Logic.
KD::VirtualController* LibController(const Slot& s, const std::vector<Slot>& slots) {
  KD::VirtualController* c = nullptr;
  switch (s.kind) {
    case Kind::PciController:
      c = new KD::VirtualPCIController();
      break;
    case Kind::IdeController:
      c = new KD::VirtualIDEController();
      break;
    case Kind::Ps2Controller:
      c = new KD::VirtualPS2Controller();
      break;
    case Kind::SioController:
      c = new KD::VirtualSIOController();
      break;
    default: {
      KD::VirtualSCSIController* scsi = nullptr;
      if (s.kind == Kind::ScsiParavirtual) {
        scsi = new KD::ParaVirtualSCSIController();
      } else if (s.kind == Kind::ScsiLsiLogic) {
        scsi = new KD::VirtualLsiLogicController();
      } else {
        scsi = new KD::VirtualLsiLogicSASController();
      }
      scsi->hotAddRemove = true;
      scsi->sharedBus = KD::VirtualSCSIController::Sharing::noSharing;
      // 7 is the unit that DiskUnit never hands to a disk.
      scsi->scsiCtlrUnitNumber = 7;
      // PCI slots 160-163, below the NIC range of 192-238.
      scsi->SetSlotInfo(new KD::VirtualDevice::PciBusSlotInfo(160 + s.ordinal));
      c = scsi;
    }
  }
  // IDE controllers get buses 0 and 1 and SCSI controllers 0-3, while the PCI, PS2 and SIO
  // controllers each get 0.
  c->busNumber = s.ordinal;
  const std::vector<int> attached = Attached(slots, s.key);
  // Children are listed by key in slot order, as Attached returns them.
  for (int key : attached) c->GetDevice()->Append(key);
  return c;
}

KD::VirtualDevice* LibDevice(const Slot& s, const std::vector<Slot>& slots) {
  KD::VirtualDevice* device = nullptr;
  // Relies on the Kind order described at the enum.
  if (s.kind <= Kind::SioController || IsScsi(s.kind)) {
    device = LibController(s, slots);
  } else if (s.kind == Kind::Keyboard) {
    device = new KD::VirtualKeyboard();
  } else if (s.kind == Kind::VideoCard) {
    auto* video = new KD::VirtualVideoCard();
    video->videoRamSizeInKB = 4096L;
    video->numDisplays = 1;
    video->useAutoDetect = false;
    video->enable3DSupport = false;
    video->enableMPTSupport = false;
    video->use3dRenderer = std::string("automatic");
    video->graphicsMemorySizeInKB = 262144L;
    device = video;
  } else if (s.kind == Kind::CdromIso || s.kind == Kind::CdromAtapi) {
    device = new KD::VirtualCdrom();
    if (s.kind == Kind::CdromIso) {
      auto* iso = new KD::VirtualCdrom::IsoBackingInfo();
      iso->fileName = kIsoFile;
      iso->SetDatastore(LibMoRef("Datastore", DatastoreId(0)));
      device->SetBacking(iso);
    } else {
      auto* atapi = new KD::VirtualCdrom::AtapiBackingInfo();
      atapi->deviceName = "/dev/cdrom";
      atapi->useAutoDetect = false;
      device->SetBacking(atapi);
    }
    // Both CD drives start disconnected with status untried, whereas NICs start connected with
    // status ok.
    device->SetConnectable(LibConnect(false, "untried"));
  } else if (s.kind == Kind::Disk) {
    const int d = s.ordinal;
    auto* disk = new KD::VirtualDisk();
    // Disks 0, 10, ..., 130 get a delta backing whose parent is the base file.
    disk->SetBacking(LibFlatBacking(d, DiskHasParent(d)));
    disk->capacityInKB = DiskCapacityKB(d);
    disk->capacityInBytes = DiskCapacityKB(d) * 1024;
    disk->SetShares(LibShares(1000));
    auto* io = new Kel::StorageResourceManager::IOAllocationInfo();
    // Storage I/O gets limit -1 and reservation 0, and both the disk and its I/O allocation use
    // 1000 shares.
    io->limit = -1L;
    io->SetShares(LibShares(1000));
    io->reservation = 0;
    disk->SetStorageIOAllocation(io);
    // Disk ordinal plus 1, then the key; for example, disk 0 gives 1-2000.
    disk->diskObjectId = Format("%d-%d", d + 1, s.key);
    device = disk;
  } else {
    KD::VirtualEthernetCard* nic = nullptr;
    if (s.kind == Kind::E1000) {
      nic = new KD::VirtualE1000();
    } else if (s.kind == Kind::E1000e) {
      nic = new KD::VirtualE1000e();
    } else {
      nic = new KD::VirtualParanet2();
      // Only the Paranet2 kind sets uptCompatibilityEnabled.
      nic->uptCompatibilityEnabled = true;
    }
    auto* backing = new KD::VirtualEthernetCard::NetworkBackingInfo();
    backing->deviceName = Summary(s);
    backing->useAutoDetect = false;
    backing->SetNetwork(LibMoRef("Network", NetworkId(s.ordinal)));
    nic->SetBacking(backing);
    nic->SetConnectable(LibConnect(true, "ok"));
    nic->SetSlotInfo(new KD::VirtualDevice::PciBusSlotInfo(192 + s.ordinal));
    nic->addressType = std::string("assigned");
    nic->macAddress = Mac(s.ordinal);
    nic->wakeOnLanEnabled = true;
    device = nic;
  }
  // Common tail for every kind. The five root controllers have controllerKey 0 and unitNumber -1,
  // so both stay unset for them.
  device->key = s.key;
  device->SetDeviceInfo(new Kel::Description(Label(s), Summary(s)));
  if (s.controllerKey != 0) device->controllerKey = s.controllerKey;
  if (s.unitNumber >= 0) device->unitNumber = s.unitNumber;
  return device;
}

// limit -1 and expandableReservation false for every use; only the reservation and share count
// vary. CPU uses (0, 8000) and memory uses (4096, 163840).
Kel::ResourceAllocationInfo* LibAllocation(long reservation, int shares) {
  auto* a = new Kel::ResourceAllocationInfo();
  a->reservation = reservation;
  a->expandableReservation = false;
  a->limit = -1L;
  a->SetShares(LibShares(shares));
  return a;
}

// ---------------------------------------------------------------------------
// Baseline

namespace PV = Plain::Vm;

Plain::MoRef PlainMoRef(const char* type, const std::string& id) { return {type, id}; }

Plain::SharesInfo PlainShares(int shares) {
  Plain::SharesInfo s;
  s.shares = shares;
  s.level = Plain::SharesLevel::normal;
  return s;
}

PV::ConnectInfo PlainConnect(bool connected, const char* status) {
  PV::ConnectInfo info;
  info.startConnected = connected;
  info.allowGuestControl = true;
  info.connected = connected;
  info.status = status;
  return info;
}

// Sets the same fields to the same values, in the same order, as LibFlatBacking. The parent goes
// into a Plain::Box of the same backing type, and a value changed on one side only makes the two
// graphs differ.
std::unique_ptr<PV::FlatVer2BackingInfo> PlainFlatBacking(int d, bool child) {
  auto b = std::make_unique<PV::FlatVer2BackingInfo>();
  b->fileName = DiskFile(d, child ? "-000001" : "");
  b->datastore = PlainMoRef("Datastore", DatastoreId(d));
  b->diskMode = "persistent";
  b->split = false;
  b->writeThrough = false;
  b->thinProvisioned = d % 2 == 0;
  b->uuid = DiskUuid(d, child ? 1 : 0);
  b->contentId = DiskContentId(d, child ? 1 : 0);
  if (child) {
    b->parent = Plain::Box<PV::FlatVer2BackingInfo>(PlainFlatBacking(d, false));
    b->deltaDiskFormat = "redoLogFormat";
  }
  b->digestEnabled = false;
  b->sharing = "sharingNone";
  return b;
}

// Same dispatch as LibController. The slot info is built as PciBusSlotInfo and stored through a
// Box of the base BusSlotInfo.
std::unique_ptr<PV::VirtualController> PlainController(const Slot& s,
                                                       const std::vector<Slot>& slots) {
  std::unique_ptr<PV::VirtualController> c;
  switch (s.kind) {
    case Kind::PciController:
      c = std::make_unique<PV::VirtualPCIController>();
      break;
    case Kind::IdeController:
      c = std::make_unique<PV::VirtualIDEController>();
      break;
    case Kind::Ps2Controller:
      c = std::make_unique<PV::VirtualPS2Controller>();
      break;
    case Kind::SioController:
      c = std::make_unique<PV::VirtualSIOController>();
      break;
    default: {
      std::unique_ptr<PV::VirtualSCSIController> scsi;
      if (s.kind == Kind::ScsiParavirtual) {
        scsi = std::make_unique<PV::ParaVirtualSCSIController>();
      } else if (s.kind == Kind::ScsiLsiLogic) {
        scsi = std::make_unique<PV::VirtualLsiLogicController>();
      } else {
        scsi = std::make_unique<PV::VirtualLsiLogicSASController>();
      }
      scsi->hotAddRemove = true;
      scsi->sharedBus = PV::ScsiSharing::noSharing;
      scsi->scsiCtlrUnitNumber = 7;
      auto slot = std::make_unique<PV::PciBusSlotInfo>();
      slot->pciSlotNumber = 160 + s.ordinal;
      scsi->slotInfo = Plain::Box<PV::BusSlotInfo>(std::move(slot));
      c = std::move(scsi);
    }
  }
  c->busNumber = s.ordinal;
  const std::vector<int> attached = Attached(slots, s.key);
  // Children are added by key in slot order, matching LibController.
  for (int key : attached) c->device.push_back(key);
  return c;
}

// Mirrors LibDevice branch by branch. Backings are moved into a Box of the base BackingInfo, and
// the common tail also leaves controllerKey and unitNumber unset for root controllers.
std::unique_ptr<PV::VirtualDevice> PlainDevice(const Slot& s, const std::vector<Slot>& slots) {
  std::unique_ptr<PV::VirtualDevice> device;
  if (s.kind <= Kind::SioController || IsScsi(s.kind)) {
    device = PlainController(s, slots);
  } else if (s.kind == Kind::Keyboard) {
    device = std::make_unique<PV::VirtualKeyboard>();
  } else if (s.kind == Kind::VideoCard) {
    auto video = std::make_unique<PV::VirtualVideoCard>();
    video->videoRamSizeInKB = 4096L;
    video->numDisplays = 1;
    video->useAutoDetect = false;
    video->enable3DSupport = false;
    video->enableMPTSupport = false;
    video->use3dRenderer = "automatic";
    video->graphicsMemorySizeInKB = 262144L;
    device = std::move(video);
  } else if (s.kind == Kind::CdromIso || s.kind == Kind::CdromAtapi) {
    device = std::make_unique<PV::VirtualCdrom>();
    if (s.kind == Kind::CdromIso) {
      auto iso = std::make_unique<PV::IsoBackingInfo>();
      iso->fileName = kIsoFile;
      iso->datastore = PlainMoRef("Datastore", DatastoreId(0));
      device->backing = Plain::Box<PV::BackingInfo>(std::move(iso));
    } else {
      auto atapi = std::make_unique<PV::AtapiBackingInfo>();
      atapi->deviceName = "/dev/cdrom";
      atapi->useAutoDetect = false;
      device->backing = Plain::Box<PV::BackingInfo>(std::move(atapi));
    }
    device->connectable = PlainConnect(false, "untried");
  } else if (s.kind == Kind::Disk) {
    const int d = s.ordinal;
    auto disk = std::make_unique<PV::VirtualDisk>();
    disk->backing = Plain::Box<PV::BackingInfo>(PlainFlatBacking(d, DiskHasParent(d)));
    disk->capacityInKB = DiskCapacityKB(d);
    disk->capacityInBytes = DiskCapacityKB(d) * 1024;
    disk->shares = PlainShares(1000);
    // Emplace fills storageIOAllocation in place and returns a reference to it. This takes the
    // place of the separate object and SetStorageIOAllocation call on the library side.
    PV::IOAllocationInfo& io = disk->storageIOAllocation.Emplace();
    io.limit = -1L;
    io.shares = PlainShares(1000);
    io.reservation = 0;
    disk->diskObjectId = Format("%d-%d", d + 1, s.key);
    device = std::move(disk);
  } else {
    std::unique_ptr<PV::VirtualEthernetCard> nic;
    if (s.kind == Kind::E1000) {
      nic = std::make_unique<PV::VirtualE1000>();
    } else if (s.kind == Kind::E1000e) {
      nic = std::make_unique<PV::VirtualE1000e>();
    } else {
      nic = std::make_unique<PV::VirtualParanet2>();
      nic->uptCompatibilityEnabled = true;
    }
    auto backing = std::make_unique<PV::NetworkBackingInfo>();
    backing->deviceName = Summary(s);
    backing->useAutoDetect = false;
    backing->network = PlainMoRef("Network", NetworkId(s.ordinal));
    nic->backing = Plain::Box<PV::BackingInfo>(std::move(backing));
    nic->connectable = PlainConnect(true, "ok");
    auto slot = std::make_unique<PV::PciBusSlotInfo>();
    slot->pciSlotNumber = 192 + s.ordinal;
    nic->slotInfo = Plain::Box<PV::BusSlotInfo>(std::move(slot));
    nic->addressType = "assigned";
    nic->macAddress = Mac(s.ordinal);
    nic->wakeOnLanEnabled = true;
    device = std::move(nic);
  }
  device->key = s.key;
  // Description is filled in place with the same label and summary that LibDevice passes to the
  // Kel::Description constructor.
  Plain::Description& info = device->deviceInfo.Emplace();
  info.label = Label(s);
  info.summary = Summary(s);
  if (s.controllerKey != 0) device->controllerKey = s.controllerKey;
  if (s.unitNumber >= 0) device->unitNumber = s.unitNumber;
  return device;
}

PV::ResourceAllocationInfo PlainAllocation(long reservation, int shares) {
  PV::ResourceAllocationInfo a;
  a.reservation = reservation;
  a.expandableReservation = false;
  a.limit = -1L;
  a.shares = PlainShares(shares);
  return a;
}

}  // namespace

// Builds a Kel::Vm::ConfigInfo with raw new, attaches each sub-object through its setter, and
// returns it as a Pyrm::Any*.
Pyrm::Any* VmConfigGraph::BuildLibrary() {
  auto* c = new Kel::Vm::ConfigInfo();
  // A literal string, set separately from kModified; nothing derives one from the other.
  c->changeVersion = "2024-05-01T12:00:00.123456Z";
  c->modified = Strob::System::DateTime::FromUtcTime(kModified);
  c->name = "bench-vm-0042";
  c->guestFullName = "Other Linux (64-bit)";
  c->version = "kel-19";
  c->uuid = "4213a2b1-9f0c-4d5e-8a6b-7c8d9e0f1a2b";
  c->instanceUuid = std::string("5013c4d2-1a2b-3c4d-5e6f-708192a3b4c5");
  c->locationId = std::string("564d1c2b-3a4f-5e6d-7c8b-9a0f1e2d3c4b");
  c->template_ = false;
  c->guestId = "otherLinux64Guest";
  c->alternateGuestName = "";
  c->annotation = std::string("Benchmark machine with many devices");

  auto* files = new Kel::Vm::FileInfo();
  files->vmPathName = std::string("[datastore-0] bench-vm/bench-vm.vmx");
  files->snapshotDirectory = std::string("[datastore-0] bench-vm/");
  files->suspendDirectory = std::string("[datastore-0] bench-vm/");
  files->logDirectory = std::string("[datastore-0] bench-vm/");
  c->SetFiles(files);

  auto* tools = new Kel::Vm::ToolsConfigInfo();
  tools->toolsVersion = 12352;
  tools->afterPowerOn = true;
  tools->afterResume = true;
  tools->beforeGuestStandby = true;
  tools->beforeGuestShutdown = true;
  tools->beforeGuestReboot = false;
  tools->toolsUpgradePolicy = std::string("manual");
  tools->syncTimeWithHost = false;
  c->SetTools(tools);

  auto* flags = new Kel::Vm::FlagInfo();
  flags->disableAcceleration = false;
  flags->enableLogging = true;
  flags->useToe = false;
  flags->runWithDebugInfo = false;
  flags->monitorType = std::string("release");
  flags->htSharing = std::string("any");
  flags->snapshotDisabled = false;
  flags->snapshotLocked = false;
  flags->diskUuidEnabled = true;
  flags->virtualMmuUsage = std::string("automatic");
  flags->virtualExecUsage = std::string("hvAuto");
  flags->snapshotPowerOffBehavior = std::string("powerOff");
  flags->recordReplayEnabled = false;
  c->SetFlags(flags);

  auto* power = new Kel::Vm::DefaultPowerOpInfo();
  power->powerOffType = std::string("soft");
  power->suspendType = std::string("hard");
  power->resetType = std::string("soft");
  power->defaultPowerOffType = std::string("soft");
  power->defaultSuspendType = std::string("hard");
  power->defaultResetType = std::string("soft");
  power->standbyAction = std::string("checkpoint");
  c->SetDefaultPowerOps(power);

  auto* hardware = new Kel::Vm::VirtualHardware();
  hardware->numCPU = 8;
  hardware->numCoresPerSocket = 4;
  hardware->memoryMB = 16384;
  hardware->virtualICH7MPresent = false;
  hardware->virtualSMCPresent = false;
  // Layout is computed once and passed to every LibDevice call so that controllers can look up
  // their attached keys.
  const std::vector<Slot> slots = Layout();
  for (const Slot& slot : slots) hardware->GetDevice()->Append(LibDevice(slot, slots));
  c->SetHardware(hardware);

  c->SetCpuAllocation(LibAllocation(0, 8000));
  c->SetMemoryAllocation(LibAllocation(4096, 163840));
  c->memoryHotAddEnabled = false;
  c->cpuHotAddEnabled = false;
  c->cpuHotRemoveEnabled = false;

  for (int i = 0; i < kExtraConfig; ++i) {
    // Each option pairs ExtraKey(i) with ExtraValue(i) wrapped in Pyrm::Boxed<std::string>.
    c->GetExtraConfig()->Append(
        new Kel::Option::OptionValue(ExtraKey(i), new Pyrm::Boxed<std::string>(ExtraValue(i))));
  }
  for (int i = 0; i < 2; ++i) {
    // For example, i = 1 gives 4099 = 0x1003, so the URL is /vmfs/volumes/5f2a1003-bench-1; i = 0
    // pads to 0000.
    c->GetDatastoreUrl()->Append(new Kel::Vm::ConfigInfo::DatastoreUrlPair(
        Format("datastore-%d", i), Format("/vmfs/volumes/5f2a%04x-bench-%d", i * 4099, i)));
  }
  c->swapPlacement = std::string("inherit");

  auto* boot = new Kel::Vm::BootOptions();
  boot->bootDelay = 0L;
  boot->enterBIOSSetup = false;
  boot->bootRetryEnabled = false;
  boot->bootRetryDelay = 10000L;
  boot->networkBootProtocol = std::string("ipv4");
  c->SetBootOptions(boot);

  c->vAssertsEnabled = false;
  c->changeTrackingEnabled = true;
  c->firmware = std::string("efi");
  c->maxMksConnections = 40;
  c->guestAutoLockEnabled = true;
  c->memoryReservationLockedToMax = false;
  auto* overhead = new Kel::Vm::ConfigInfo::OverheadInfo();
  overhead->initialMemoryReservation = 412123136L;
  overhead->initialSwapReservation = 109051904L;
  c->SetInitialOverhead(overhead);
  c->nestedHVEnabled = false;
  c->vPMCEnabled = false;
  return c;
}

// Mirrors BuildLibrary step for step with the Plain structs, filling each boxed part in place
// through Emplace and returning the root through std::unique_ptr.
std::unique_ptr<Plain::Vm::ConfigInfo> VmConfigGraph::BuildPlain() {
  auto c = std::make_unique<PV::ConfigInfo>();
  c->changeVersion = "2024-05-01T12:00:00.123456Z";
  // Stores the raw microsecond count that BuildLibrary passes through FromUtcTime.
  c->modified.utcMicros = kModified;
  c->name = "bench-vm-0042";
  c->guestFullName = "Other Linux (64-bit)";
  c->version = "kel-19";
  c->uuid = "4213a2b1-9f0c-4d5e-8a6b-7c8d9e0f1a2b";
  c->instanceUuid = "5013c4d2-1a2b-3c4d-5e6f-708192a3b4c5";
  c->locationId = "564d1c2b-3a4f-5e6d-7c8b-9a0f1e2d3c4b";
  c->template_ = false;
  c->guestId = "otherLinux64Guest";
  c->alternateGuestName = "";
  c->annotation = "Benchmark machine with many devices";

  PV::FileInfo& files = c->files.Emplace();
  files.vmPathName = "[datastore-0] bench-vm/bench-vm.vmx";
  files.snapshotDirectory = "[datastore-0] bench-vm/";
  files.suspendDirectory = "[datastore-0] bench-vm/";
  files.logDirectory = "[datastore-0] bench-vm/";

  PV::ToolsConfigInfo& tools = c->tools.Emplace();
  tools.toolsVersion = 12352;
  tools.afterPowerOn = true;
  tools.afterResume = true;
  tools.beforeGuestStandby = true;
  tools.beforeGuestShutdown = true;
  tools.beforeGuestReboot = false;
  tools.toolsUpgradePolicy = "manual";
  tools.syncTimeWithHost = false;

  PV::FlagInfo& flags = c->flags.Emplace();
  flags.disableAcceleration = false;
  flags.enableLogging = true;
  flags.useToe = false;
  flags.runWithDebugInfo = false;
  flags.monitorType = "release";
  flags.htSharing = "any";
  flags.snapshotDisabled = false;
  flags.snapshotLocked = false;
  flags.diskUuidEnabled = true;
  flags.virtualMmuUsage = "automatic";
  flags.virtualExecUsage = "hvAuto";
  flags.snapshotPowerOffBehavior = "powerOff";
  flags.recordReplayEnabled = false;

  PV::DefaultPowerOpInfo& power = c->defaultPowerOps.Emplace();
  power.powerOffType = "soft";
  power.suspendType = "hard";
  power.resetType = "soft";
  power.defaultPowerOffType = "soft";
  power.defaultSuspendType = "hard";
  power.defaultResetType = "soft";
  power.standbyAction = "checkpoint";

  PV::VirtualHardware& hardware = c->hardware.Emplace();
  hardware.numCPU = 8;
  hardware.numCoresPerSocket = 4;
  hardware.memoryMB = 16384;
  hardware.virtualICH7MPresent = false;
  hardware.virtualSMCPresent = false;
  const std::vector<Slot> slots = Layout();
  for (const Slot& slot : slots) {
    // Same slot order as the library side, so device positions line up between the two graphs.
    hardware.device.emplace_back(PlainDevice(slot, slots));
  }

  c->cpuAllocation = PlainAllocation(0, 8000);
  c->memoryAllocation = PlainAllocation(4096, 163840);
  c->memoryHotAddEnabled = false;
  c->cpuHotAddEnabled = false;
  c->cpuHotRemoveEnabled = false;

  for (int i = 0; i < kExtraConfig; ++i) {
    Plain::OptionValue option;
    option.key = ExtraKey(i);
    // Each value is a BoxedValue<std::string> behind a Box of AnyValue, the counterpart of the
    // library's Pyrm::Boxed<std::string>.
    option.value = Plain::Box<Plain::AnyValue>(
        std::make_unique<Plain::BoxedValue<std::string>>(ExtraValue(i)));
    c->extraConfig.emplace_back(std::move(option));
  }
  for (int i = 0; i < 2; ++i) {
    PV::DatastoreUrlPair pair;
    pair.name = Format("datastore-%d", i);
    pair.url = Format("/vmfs/volumes/5f2a%04x-bench-%d", i * 4099, i);
    c->datastoreUrl.emplace_back(std::move(pair));
  }
  c->swapPlacement = "inherit";

  PV::BootOptions& boot = c->bootOptions.Emplace();
  boot.bootDelay = 0L;
  boot.enterBIOSSetup = false;
  boot.bootRetryEnabled = false;
  boot.bootRetryDelay = 10000L;
  boot.networkBootProtocol = "ipv4";

  c->vAssertsEnabled = false;
  c->changeTrackingEnabled = true;
  c->firmware = "efi";
  c->maxMksConnections = 40;
  c->guestAutoLockEnabled = true;
  c->memoryReservationLockedToMax = false;
  // Same two reservation figures as the OverheadInfo in BuildLibrary.
  PV::OverheadInfo& overhead = c->initialOverhead.Emplace();
  overhead.initialMemoryReservation = 412123136L;
  overhead.initialSwapReservation = 109051904L;
  c->nestedHVEnabled = false;
  c->vPMCEnabled = false;
  return c;
}

}  // namespace Bench
