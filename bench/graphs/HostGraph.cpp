/*
 * Builds one host configuration graph in two forms. The library form is made of heap objects
 * created with new and linked through setters and Append. The plain form is made of value structs
 * held in vectors, std::unique_ptr, Plain::Box and Emplace slots. Both forms take every key, name,
 * number and byte run from the same helper functions, which are indexed by LUN, HBA, target,
 * switch, port group, NIC or option number, so the two graphs carry matching data. Storage holds 2
 * plain HBAs, 4 Fibre Channel HBAs and 400 LUNs with four paths each, cross-referenced by key
 * through multipath info and the plug-store topology. Network holds 4 switches, 64 port groups, 8
 * physical NICs and 4 virtual NICs. Neither builder reads the other's output, so they can be
 * called in any order.
 */
#include "graphs/HostGraph.h"

#include <string>
#include <vector>

#include "kel/AboutInfo.h"
#include "kel/host/ConfigInfo.h"
#include "kel/host/DiskDimensions.Lba.h"
#include "kel/host/DnsConfig.h"
#include "kel/host/FibreChannelHba.h"
#include "kel/host/FibreChannelTargetTransport.h"
#include "kel/host/HostAccessManager.h"
#include "kel/host/HostBusAdapter.h"
#include "kel/host/IpConfig.h"
#include "kel/host/MultipathInfo.FixedLogicalUnitPolicy.h"
#include "kel/host/MultipathInfo.LogicalUnit.h"
#include "kel/host/MultipathInfo.LogicalUnitPolicy.h"
#include "kel/host/MultipathInfo.LogicalUnitStorageArrayTypePolicy.h"
#include "kel/host/MultipathInfo.Path.h"
#include "kel/host/MultipathInfo.h"
#include "kel/host/NetOffloadCapabilities.h"
#include "kel/host/NetworkInfo.h"
#include "kel/host/NetworkPolicy.NicOrderPolicy.h"
#include "kel/host/NetworkPolicy.NicTeamingPolicy.h"
#include "kel/host/NetworkPolicy.SecurityPolicy.h"
#include "kel/host/NetworkPolicy.TrafficShapingPolicy.h"
#include "kel/host/NetworkPolicy.h"
#include "kel/host/PhysicalNic.LinkSpeedDuplex.h"
#include "kel/host/PhysicalNic.Specification.h"
#include "kel/host/PhysicalNic.h"
#include "kel/host/PlugStoreTopology.Adapter.h"
#include "kel/host/PlugStoreTopology.Device.h"
#include "kel/host/PlugStoreTopology.Path.h"
#include "kel/host/PlugStoreTopology.Plugin.h"
#include "kel/host/PlugStoreTopology.Target.h"
#include "kel/host/PlugStoreTopology.h"
#include "kel/host/PortGroup.Port.h"
#include "kel/host/PortGroup.Specification.h"
#include "kel/host/PortGroup.h"
#include "kel/host/ScsiDisk.h"
#include "kel/host/ScsiLun.Capabilities.h"
#include "kel/host/ScsiLun.Descriptor.h"
#include "kel/host/ScsiLun.DurableName.h"
#include "kel/host/StorageDeviceInfo.h"
#include "kel/host/VirtualNic.Specification.h"
#include "kel/host/VirtualNic.h"
#include "kel/host/VirtualSwitch.BondBridge.h"
#include "kel/host/VirtualSwitch.Specification.h"
#include "kel/host/VirtualSwitch.h"
#include "kel/option/OptionValue.h"
#include "pyrm/Boxed.h"
#include "pyrm/MoRef.h"
#include "support/Format.h"

namespace Bench {

namespace {

// ---------------------------------------------------------------------------
// The values both builders use

constexpr int kPlainHbas = 2;
// Each LUN gets one path per Fibre Channel HBA. These adapters are numbered after the plain ones,
// so they appear as vmhba2 to vmhba5.
constexpr int kFcHbas = 4;
constexpr int kLuns = 400;
// Two targets per Fibre Channel HBA, which matches TargetOf (h * 2 + l % 2). For example, h = 3
// and l = 5 gives target 7, the highest of targets 0 to 7.
constexpr int kTargets = 2 * kFcHbas;
constexpr int kVswitches = 4;
// Sixteen port groups per switch across the four switches. Both network builders rely on g / 16
// giving the owning switch index.
constexpr int kPortgroups = 64;
// Two physical NICs per switch, numbered 2s and 2s + 1, used for the switch uplinks, the bond
// bridge and the NIC order policy.
constexpr int kPnics = 8;
constexpr int kVnics = 4;
constexpr int kOptions = 100;
constexpr int kCertificateBytes = 512;

// Appends the LUN index as four lowercase hex digits to a fixed prefix. For example, l = 400 ends
// in "0190". Results stay distinct for indices up to 65535.
std::string Naa(int l) { return Format("600a098038303053453f46304572%04x", l); }
// The leading field is l % 256 in two hex digits, so it repeats every 256 LUNs, but the embedded
// Naa keeps each uuid distinct. For example, l = 300 starts "02002c0000".
std::string LunUuid(int l) { return Format("0200%02x0000", l % 256) + Naa(l) + "4c554e20432d"; }
std::string ScsiKey(int l) { return "key-kel.host.ScsiDisk-" + LunUuid(l); }
std::string DiskPath(int l) { return "/vmfs/devices/disks/naa." + Naa(l); }
// The adapter number skips past the plain HBAs, and the target is l % 2, which matches
// targetNumber in the topology paths. For example, l = 5 and h = 1 gives "vmhba3:C0:T1:L5".
std::string PathName(int l, int h) {
  return Format("vmhba%d:C0:T%d:L%d", h + kPlainHbas, l % 2, l);
}
// Key of the h-th Fibre Channel HBA. Multipath paths and topology adapters reference the adapter
// through this string.
std::string FcHbaKey(int h) {
  return Format("key-kel.host.FibreChannelHba-vmhba%d", h + kPlainHbas);
}
std::string LuKey(int l) { return "key-kel.host.MultipathInfo.LogicalUnit-" + LunUuid(l); }
std::string MpPathKey(int l, int h) { return "key-kel.host.MultipathInfo.Path-" + PathName(l, h); }
// Each HBA owns a consecutive pair of targets, and the LUN's parity picks which one. This must
// agree with the target digit PathName prints.
int TargetOf(int l, int h) { return h * 2 + l % 2; }
// Every target gets its own port WWN by adding its index. TargetNwwn returns one node WWN shared
// by all targets.
long TargetPwwn(int t) { return 0x203500a0983030e0L + t; }
long TargetNwwn(int /*t*/) { return 0x200000a0983030e0L; }
std::string PstAdapterKey(int h) {
  return Format("key-kel.host.PlugStoreTopology.Adapter-vmhba%d", h + kPlainHbas);
}
std::string PstPathKey(int l, int h) {
  return "key-kel.host.PlugStoreTopology.Path-" + PathName(l, h);
}
// Prints the node WWN and then the port WWN as 16 hex digits each. The same key names a target
// object and is referenced from every path to it.
std::string PstTargetKey(int t) {
  return Format("key-kel.host.PlugStoreTopology.Target-fc.%016lx:%016lx", TargetNwwn(t),
                TargetPwwn(t));
}
std::string PstDeviceKey(int l) { return "key-kel.host.PlugStoreTopology.Device-" + LunUuid(l); }
// Deterministic filler bytes: (seed * 31 + i * 7) masked to 0 to 127, so every value fits a signed
// char without going negative. For example, seed 1 and i = 2 gives 45. A count of 0 returns an
// empty vector. Equal seeds give equal bytes, which keeps the two graphs' byte fields identical.
std::vector<signed char> Bytes(int seed, int count) {
  std::vector<signed char> bytes;
  for (int i = 0; i < count; ++i)
    bytes.push_back(static_cast<signed char>((seed * 31 + i * 7) & 0x7f));
  return bytes;
}

std::string VswitchName(int s) { return Format("vSwitch%d", s); }
std::string VswitchKey(int s) { return "key-kel.host.VirtualSwitch-" + VswitchName(s); }
// VLAN numbers start at 100, so g = 63 gives "VLAN 0163". This matches the vlanId of 100 + g set
// in each port group specification.
std::string PgName(int g) { return Format("VLAN %04d", 100 + g); }
std::string PgKey(int g) { return "key-kel.host.PortGroup-" + PgName(g); }
// Reserves four key slots per port group from a fixed base, of which only k = 0 and k = 1 are
// used, so keys never collide across groups. For example, g = 1 and k = 1 gives 33554437.
std::string PortKey(int g, int k) {
  return Format("key-kel.host.PortGroup.Port-%d", 33554432 + g * 4 + k);
}
// The fourth octet encodes k, the fifth encodes g, and the last is (g * 7 + k) % 256. For example,
// g = 10 and k = 1 gives 00:50:56:61:0a:47.
std::string PortMac(int g, int k) {
  return Format("00:50:56:%02x:%02x:%02x", 0x60 + k, g, (g * 7 + k) % 256);
}
std::string PnicName(int p) { return Format("vmnic%d", p); }
std::string PnicKey(int p) { return "key-kel.host.PhysicalNic-" + PnicName(p); }
// Zero-pads the option index to three digits, so i = 7 gives "option007" and all 100 keys sort in
// index order.
std::string OptionKey(int i) { return Format("Config.HostAgent.bench.option%03d", i); }

// ---------------------------------------------------------------------------
// Library

namespace KH = Kel::Host;

// Wraps the shared Bytes sequence in a freshly allocated Pyrm::Array for the library graph.
Pyrm::Array<signed char>* LibBytes(int seed, int count) {
  return new Pyrm::Array<signed char>(Bytes(seed, count));
}

KH::ScsiLun::DurableName* LibDurableName(const char* space, signed char id, int seed, int count) {
  return new KH::ScsiLun::DurableName(space, id, LibBytes(seed, count));
}

// Fills one disk from LUN index l. The durable name, the two alternate names and the inquiry data
// use seeds l to l + 3, so each byte field of a disk differs from the others. Capacity is 512-byte
// blocks with 2^31 + l * 1024 blocks, which makes LUN 0 exactly 1 TiB. Every fourth LUN is flagged
// as an SSD.
KH::ScsiDisk* LibDisk(int l) {
  auto* d = new KH::ScsiDisk();
  d->deviceName = DiskPath(l);
  d->deviceType = "disk";
  d->key = ScsiKey(l);
  d->uuid = LunUuid(l);
  // The high-quality descriptor carries the naa name and the medium-quality one carries the vml
  // form of the uuid. The plain side appends them in the same order.
  d->GetDescriptor()->Append(new KH::ScsiLun::Descriptor("highQuality", "naa." + Naa(l)));
  d->GetDescriptor()->Append(new KH::ScsiLun::Descriptor("mediumQuality", "vml." + LunUuid(l)));
  d->canonicalName = "naa." + Naa(l);
  d->displayName = "NETAPP Fibre Channel Disk (naa." + Naa(l) + ")";
  d->lunType = "disk";
  d->vendor = std::string("NETAPP  ");
  d->model = std::string("LUN C-Mode      ");
  d->revision = std::string("9800");
  d->scsiLevel = 6;
  d->serialNumber = Format("80305SE?F0E%04d", l);
  d->SetDurableName(LibDurableName("SERIALNUM", 5, l, 16));
  d->GetAlternateName()->Append(LibDurableName("NAA", 3, l + 1, 16));
  d->GetAlternateName()->Append(LibDurableName("T10", 1, l + 2, 24));
  d->SetStandardInquiry(LibBytes(l + 3, 36));
  d->GetOperationalState()->Append("ok");
  d->queueDepth = 64;
  d->SetCapabilities(new KH::ScsiLun::Capabilities(true));
  d->slornSupport = std::string("supported");
  d->protocolEndpoint = false;
  d->SetCapacity(new KH::DiskDimensions::Lba(512, 2147483648L + l * 1024L));
  d->devicePath = DiskPath(l);
  d->ssd = l % 4 == 0;
  d->localDisk = false;
  d->emulatedDIXDIFEnabled = false;
  return d;
}

KH::FibreChannelTargetTransport* LibTransport(int t) {
  return new KH::FibreChannelTargetTransport(TargetPwwn(t), TargetNwwn(t));
}

// Builds the multipath entry for LUN l with one path per Fibre Channel HBA. HBAs 0 and 1 are
// active and HBAs 2 and 3 are standby, and only HBA 0 is the working path. Every third LUN (l % 3
// == 0) gets a fixed policy that prefers its HBA 0 path; for example, l = 3 prefers
// "vmhba2:C0:T1:L3". All other LUNs get round robin.
KH::MultipathInfo::LogicalUnit* LibLogicalUnit(int l) {
  auto* u = new KH::MultipathInfo::LogicalUnit();
  u->key = LuKey(l);
  u->id = LunUuid(l);
  u->lun = ScsiKey(l);
  for (int h = 0; h < kFcHbas; ++h) {
    auto* p = new KH::MultipathInfo::Path();
    p->key = MpPathKey(l, h);
    p->name = PathName(l, h);
    p->pathState = h < 2 ? "active" : "standby";
    // state mirrors pathState, so the two fields always agree.
    p->state = std::string(p->pathState);
    p->isWorkingPath = h == 0;
    p->adapter = FcHbaKey(h);
    p->lun = LuKey(l);
    // Each path gets its own transport object, built from the target that TargetOf selects for
    // this LUN and HBA.
    p->SetTransport(LibTransport(TargetOf(l, h)));
    u->GetPath()->Append(p);
  }
  if (l % 3 == 0) {
    auto* fixed = new KH::MultipathInfo::FixedLogicalUnitPolicy();
    fixed->policy = "KEL_PSP_FIXED";
    fixed->prefer = PathName(l, 0);
    u->SetPolicy(fixed);
  } else {
    auto* policy = new KH::MultipathInfo::LogicalUnitPolicy();
    policy->policy = "KEL_PSP_RR";
    u->SetPolicy(policy);
  }
  u->SetStorageArrayTypePolicy(
      new KH::MultipathInfo::LogicalUnitStorageArrayTypePolicy("KEL_SATP_ALUA"));
  return u;
}

// Builds a topology whose pieces point at each other by key. There are 4 adapters listing 400
// paths each, 1600 path objects each naming its adapter, target and device, 8 targets, and 400
// devices each listing four paths. A single NMP plugin claims every device and path.
KH::PlugStoreTopology* LibPlugStore() {
  auto* t = new KH::PlugStoreTopology();
  for (int h = 0; h < kFcHbas; ++h) {
    auto* a = new KH::PlugStoreTopology::Adapter();
    a->key = PstAdapterKey(h);
    a->adapter = FcHbaKey(h);
    for (int l = 0; l < kLuns; ++l) a->GetPath()->Append(PstPathKey(l, h));
    t->GetAdapter()->Append(a);
  }
  // Paths are appended LUN-major with the HBA inner, the same order the plugin uses for
  // claimedPath below.
  for (int l = 0; l < kLuns; ++l) {
    for (int h = 0; h < kFcHbas; ++h) {
      auto* p = new KH::PlugStoreTopology::Path();
      p->key = PstPathKey(l, h);
      p->name = PathName(l, h);
      p->channelNumber = 0;
      p->targetNumber = l % 2;
      p->lunNumber = l;
      p->adapter = PstAdapterKey(h);
      p->target = PstTargetKey(TargetOf(l, h));
      p->device = PstDeviceKey(l);
      t->GetPath()->Append(p);
    }
  }
  for (int target = 0; target < kTargets; ++target) {
    auto* x = new KH::PlugStoreTopology::Target();
    x->key = PstTargetKey(target);
    // A new transport is built for each target here, separate from the ones attached to multipath
    // paths, but with the same WWNs.
    x->SetTransport(LibTransport(target));
    t->GetTarget()->Append(x);
  }
  for (int l = 0; l < kLuns; ++l) {
    auto* d = new KH::PlugStoreTopology::Device();
    d->key = PstDeviceKey(l);
    d->lun = ScsiKey(l);
    for (int h = 0; h < kFcHbas; ++h) d->GetPath()->Append(PstPathKey(l, h));
    t->GetDevice()->Append(d);
  }
  auto* plugin = new KH::PlugStoreTopology::Plugin();
  plugin->key = "key-kel.host.PlugStoreTopology.Plugin-NMP";
  plugin->name = "NMP";
  for (int l = 0; l < kLuns; ++l) plugin->GetDevice()->Append(PstDeviceKey(l));
  for (int l = 0; l < kLuns; ++l) {
    for (int h = 0; h < kFcHbas; ++h) plugin->GetClaimedPath()->Append(PstPathKey(l, h));
  }
  t->GetPlugin()->Append(plugin);
  return t;
}

// Plain HBAs are appended first as vmhba0 and vmhba1, then the Fibre Channel HBAs as vmhba2 to
// vmhba5. This matches the kPlainHbas offset every path name and key assumes. After the adapters
// come the 400 disks, the multipath info and the topology.
KH::StorageDeviceInfo* LibStorage() {
  auto* s = new KH::StorageDeviceInfo();
  for (int h = 0; h < kPlainHbas; ++h) {
    auto* hba = new KH::HostBusAdapter();
    hba->key = Format("key-kel.host.HostBusAdapter-vmhba%d", h);
    hba->device = Format("vmhba%d", h);
    hba->bus = 3 + h;
    hba->status = "unknown";
    hba->model = "Cannon Lake PCH SATA AHCI Controller";
    hba->driver = std::string("kahci");
    hba->pci = Format("0000:%02x:00.0", 3 + h);
    s->GetHostBusAdapter()->Append(hba);
  }
  for (int h = 0; h < kFcHbas; ++h) {
    auto* fc = new KH::FibreChannelHba();
    fc->key = FcHbaKey(h);
    fc->device = Format("vmhba%d", h + kPlainHbas);
    fc->bus = 59 + h;
    fc->status = "online";
    fc->model = "Emulex LightPulse LPe32000 PCIe Fibre Channel Adapter";
    fc->driver = std::string("lpfc");
    // Two PCI functions per bus. For example, h = 3 gives "0000:3c:00.1".
    fc->pci = Format("0000:%02x:00.%d", 59 + h / 2, h % 2);
    fc->portWorldWideName = 0x100000109b3a2f00L + h;
    fc->nodeWorldWideName = 0x200000109b3a2f00L + h;
    fc->portType = KH::FibreChannelHba::PortType::fabric;
    fc->speed = 16;
    s->GetHostBusAdapter()->Append(fc);
  }
  for (int l = 0; l < kLuns; ++l) s->GetScsiLun()->Append(LibDisk(l));
  auto* multipath = new KH::MultipathInfo();
  for (int l = 0; l < kLuns; ++l) multipath->GetLun()->Append(LibLogicalUnit(l));
  s->SetMultipathInfo(multipath);
  s->SetPlugStoreTopology(LibPlugStore());
  s->softwareInternetScsiEnabled = false;
  return s;
}

// With full set, fills security, teaming, NIC order and offload. The NIC order lists the same two
// NICs the switch bonds. With full false, the four sub-objects are still attached but left
// default-constructed. Port group specifications take that form, while their computed policy is
// the full one.
KH::NetworkPolicy* LibPolicy(int s, bool full) {
  auto* policy = new KH::NetworkPolicy();
  auto* security = new KH::NetworkPolicy::SecurityPolicy();
  auto* teaming = new KH::NetworkPolicy::NicTeamingPolicy();
  auto* offload = new KH::NetOffloadCapabilities();
  auto* shaping = new KH::NetworkPolicy::TrafficShapingPolicy();
  if (full) {
    security->allowPromiscuous = false;
    security->macChanges = false;
    security->forgedTransmits = false;
    teaming->policy = std::string("loadbalance_srcid");
    teaming->reversePolicy = true;
    teaming->notifySwitches = true;
    teaming->rollingOrder = false;
    auto* order = new KH::NetworkPolicy::NicOrderPolicy();
    order->GetActiveNic()->Append(PnicName(2 * s));
    order->GetActiveNic()->Append(PnicName(2 * s + 1));
    teaming->SetNicOrder(order);
    offload->csumOffload = true;
    offload->tcpSegmentation = true;
    offload->zeroCopyXmit = true;
    shaping->enabled = false;
  }
  policy->SetSecurity(security);
  policy->SetNicTeaming(teaming);
  policy->SetOffloadPolicy(offload);
  policy->SetShapingPolicy(shaping);
  return policy;
}

KH::IpConfig* LibIp(const std::string& address, const std::string& mask) {
  auto* ip = new KH::IpConfig();
  ip->dhcp = false;
  ip->ipAddress = address;
  ip->subnetMask = mask;
  return ip;
}

// Switch s owns port groups 16s to 16s + 15 and NICs 2s and 2s + 1. Its available ports shrink by
// 8 per switch, so s = 3 has 2528 free. The first two switches use MTU 1500 and the last two 9000,
// and the specification repeats these numbers.
KH::NetworkInfo* LibNetwork() {
  auto* n = new KH::NetworkInfo();
  for (int s = 0; s < kVswitches; ++s) {
    auto* v = new KH::VirtualSwitch();
    v->name = VswitchName(s);
    v->key = VswitchKey(s);
    v->numPorts = 2560;
    v->numPortsAvailable = 2560 - 8 * (s + 1);
    v->mtu = s < 2 ? 1500 : 9000;
    for (int g = s * 16; g < s * 16 + 16; ++g) v->GetPortgroup()->Append(PgKey(g));
    v->GetPnic()->Append(PnicKey(2 * s));
    v->GetPnic()->Append(PnicKey(2 * s + 1));
    auto* specification = new KH::VirtualSwitch::Specification();
    specification->numPorts = 2560;
    auto* bridge = new KH::VirtualSwitch::BondBridge();
    bridge->GetNicDevice()->Append(PnicName(2 * s));
    bridge->GetNicDevice()->Append(PnicName(2 * s + 1));
    specification->SetBridge(bridge);
    specification->SetPolicy(LibPolicy(s, true));
    specification->mtu = s < 2 ? 1500 : 9000;
    v->SetSpec(specification);
    n->GetVswitch()->Append(v);
  }
  for (int g = 0; g < kPortgroups; ++g) {
    // Inverts the range loop above to find the owning switch. For example, g = 37 belongs to
    // switch 2.
    const int s = g / 16;
    auto* pg = new KH::PortGroup();
    pg->key = PgKey(g);
    for (int k = 0; k < 2; ++k) {
      auto* port = new KH::PortGroup::Port();
      port->key = PortKey(g, k);
      port->GetMac()->Append(PortMac(g, k));
      // Only port 0 of the first group on each switch is typed "host". That is the port each
      // virtual NIC attaches to below.
      port->type = g % 16 == 0 && k == 0 ? "host" : "virtualMachine";
      pg->GetPort()->Append(port);
    }
    pg->vswitch = VswitchKey(s);
    pg->SetComputedPolicy(LibPolicy(s, true));
    auto* specification = new KH::PortGroup::Specification();
    specification->name = PgName(g);
    specification->vlanId = 100 + g;
    specification->vswitchName = VswitchName(s);
    specification->SetPolicy(LibPolicy(s, false));
    pg->SetSpec(specification);
    n->GetPortgroup()->Append(pg);
  }
  for (int p = 0; p < kPnics; ++p) {
    auto* nic = new KH::PhysicalNic();
    nic->key = PnicKey(p);
    nic->device = PnicName(p);
    // NICs share PCI buses in pairs starting at 0x18. For example, p = 5 gives "0000:1a:00.1".
    nic->pci = Format("0000:%02x:00.%d", 0x18 + p / 2, p % 2);
    nic->driver = std::string("ixgben");
    nic->SetLinkSpeed(new KH::PhysicalNic::LinkSpeedDuplex(10000, true));
    nic->GetValidLinkSpecification()->Append(new KH::PhysicalNic::LinkSpeedDuplex(1000, true));
    nic->GetValidLinkSpecification()->Append(new KH::PhysicalNic::LinkSpeedDuplex(10000, true));
    nic->GetValidLinkSpecification()->Append(new KH::PhysicalNic::LinkSpeedDuplex(25000, true));
    auto* specification = new KH::PhysicalNic::Specification();
    // Physical NICs get a static IP with empty address and mask.
    specification->SetIp(LibIp("", ""));
    nic->SetSpec(specification);
    nic->wakeOnLanSupported = false;
    nic->mac = Format("3c:fd:fe:a1:b2:%02x", p);
    nic->vmBriscoGen2Supported = false;
    nic->resourcePoolSchedulerAllowed = true;
    nic->autoNegotiateSupported = true;
    n->GetPnic()->Append(nic);
  }
  for (int k = 0; k < kVnics; ++k) {
    auto* vnic = new KH::VirtualNic();
    vnic->device = Format("vmk%d", k);
    vnic->key = "key-kel.host.VirtualNic-" + vnic->device;
    vnic->portgroup = PgName(k * 16);
    auto* specification = new KH::VirtualNic::Specification();
    specification->SetIp(LibIp(Format("10.20.%d.41", 30 + k), "255.255.255.0"));
    specification->mac = Format("00:50:56:6b:%02x:%02x", k, 0x41 + k);
    specification->portgroup = PgName(k * 16);
    specification->mtu = 1500;
    specification->tsoEnabled = true;
    specification->netStackInstanceKey = std::string("defaultTcpipStack");
    vnic->SetSpec(specification);
    vnic->port = PortKey(k * 16, 0);
    n->GetVnic()->Append(vnic);
  }
  auto* dns = new KH::DnsConfig();
  dns->dhcp = false;
  dns->hostName = "kel-host-042";
  dns->domainName = "lab.example.test";
  dns->GetAddress()->Append("10.20.0.2");
  dns->GetAddress()->Append("10.20.0.3");
  dns->GetSearchDomain()->Append("lab.example.test");
  n->SetDnsConfig(dns);
  n->ipV6Enabled = true;
  n->atBootIpV6Enabled = true;
  return n;
}

// Cycles value types by i % 3: a long of i * 1024, a formatted string, or a bool that is true for
// even i. For example, i = 6 gives 6144, and i = 5 falls to the bool case and gives false.
Pyrm::Any* LibOptionValue(int i) {
  switch (i % 3) {
    case 0:
      return new Pyrm::Boxed<long>(i * 1024L);
    case 1:
      return new Pyrm::Boxed<std::string>(Format("setting value number %d", i));
    default:
      return new Pyrm::Boxed<bool>(i % 2 == 0);
  }
}

// ---------------------------------------------------------------------------
// Baseline

namespace PH = Plain::Host;

// Value form of LibDurableName. It uses the same seed and count, so its data bytes equal the
// library version.
PH::DurableName PlainDurableName(const char* space, signed char id, int seed, int count) {
  PH::DurableName name;
  name.namespace_ = space;
  name.namespaceId = id;
  name.data = Bytes(seed, count);
  return name;
}

// Mirrors LibDisk field for field, with descriptors, names, inquiry bytes and capacity stored by
// value instead of through setters.
std::unique_ptr<PH::ScsiDisk> PlainDisk(int l) {
  auto d = std::make_unique<PH::ScsiDisk>();
  d->deviceName = DiskPath(l);
  d->deviceType = "disk";
  d->key = ScsiKey(l);
  d->uuid = LunUuid(l);
  d->descriptor.emplace_back(PH::LunDescriptor{{}, "highQuality", "naa." + Naa(l)});
  d->descriptor.emplace_back(PH::LunDescriptor{{}, "mediumQuality", "vml." + LunUuid(l)});
  d->canonicalName = "naa." + Naa(l);
  d->displayName = "NETAPP Fibre Channel Disk (naa." + Naa(l) + ")";
  d->lunType = "disk";
  d->vendor = "NETAPP  ";
  d->model = "LUN C-Mode      ";
  d->revision = "9800";
  d->scsiLevel = 6;
  d->serialNumber = Format("80305SE?F0E%04d", l);
  d->durableName = PlainDurableName("SERIALNUM", 5, l, 16);
  d->alternateName.emplace_back(PlainDurableName("NAA", 3, l + 1, 16));
  d->alternateName.emplace_back(PlainDurableName("T10", 1, l + 2, 24));
  d->standardInquiry = Bytes(l + 3, 36);
  d->operationalState.push_back("ok");
  d->queueDepth = 64;
  d->capabilities = PH::LunCapabilities{{}, true};
  d->slornSupport = "supported";
  d->protocolEndpoint = false;
  d->capacity = PH::Lba{{}, 512, 2147483648L + l * 1024L};
  d->devicePath = DiskPath(l);
  d->ssd = l % 4 == 0;
  d->localDisk = false;
  d->emulatedDIXDIFEnabled = false;
  return d;
}

// Builds the Fibre Channel subtype and stores it in a Box of the base TargetTransport type, so the
// field holds the derived object as the library graph does.
Plain::Box<PH::TargetTransport> PlainTransport(int t) {
  auto transport = std::make_unique<PH::FibreChannelTargetTransport>();
  transport->portWorldWideName = TargetPwwn(t);
  transport->nodeWorldWideName = TargetNwwn(t);
  return Plain::Box<PH::TargetTransport>(std::move(transport));
}

// Value mirror of LibLogicalUnit with the same path states, working path and every-third-LUN fixed
// policy. Each path is moved into the vector once complete.
PH::LogicalUnit PlainLogicalUnit(int l) {
  PH::LogicalUnit u;
  u.key = LuKey(l);
  u.id = LunUuid(l);
  u.lun = ScsiKey(l);
  for (int h = 0; h < kFcHbas; ++h) {
    PH::MultipathPath p;
    p.key = MpPathKey(l, h);
    p.name = PathName(l, h);
    p.pathState = h < 2 ? "active" : "standby";
    p.state = p.pathState;
    p.isWorkingPath = h == 0;
    p.adapter = FcHbaKey(h);
    p.lun = LuKey(l);
    p.transport = PlainTransport(TargetOf(l, h));
    u.path.emplace_back(std::move(p));
  }
  if (l % 3 == 0) {
    auto fixed = std::make_unique<PH::FixedLogicalUnitPolicy>();
    fixed->policy = "KEL_PSP_FIXED";
    fixed->prefer = PathName(l, 0);
    // The fixed policy is boxed as its base LogicalUnitPolicy type so the prefer field survives.
    u.policy = Plain::Box<PH::LogicalUnitPolicy>(std::move(fixed));
  } else {
    auto policy = std::make_unique<PH::LogicalUnitPolicy>();
    policy->policy = "KEL_PSP_RR";
    u.policy = Plain::Box<PH::LogicalUnitPolicy>(std::move(policy));
  }
  u.storageArrayTypePolicy = PH::StorageArrayTypePolicy{{}, "KEL_SATP_ALUA"};
  return u;
}

// Value mirror of LibPlugStore. It gives the same counts and the same LUN-major path order, so key
// lists in both graphs line up entry for entry.
PH::PlugStoreTopology PlainPlugStore() {
  PH::PlugStoreTopology t;
  for (int h = 0; h < kFcHbas; ++h) {
    PH::PstAdapter a;
    a.key = PstAdapterKey(h);
    a.adapter = FcHbaKey(h);
    for (int l = 0; l < kLuns; ++l) a.path.push_back(PstPathKey(l, h));
    t.adapter.emplace_back(std::move(a));
  }
  for (int l = 0; l < kLuns; ++l) {
    for (int h = 0; h < kFcHbas; ++h) {
      PH::PstPath p;
      p.key = PstPathKey(l, h);
      p.name = PathName(l, h);
      p.channelNumber = 0;
      p.targetNumber = l % 2;
      p.lunNumber = l;
      p.adapter = PstAdapterKey(h);
      p.target = PstTargetKey(TargetOf(l, h));
      p.device = PstDeviceKey(l);
      t.path.emplace_back(std::move(p));
    }
  }
  for (int target = 0; target < kTargets; ++target) {
    PH::PstTarget x;
    x.key = PstTargetKey(target);
    x.transport = PlainTransport(target);
    t.target.emplace_back(std::move(x));
  }
  for (int l = 0; l < kLuns; ++l) {
    PH::PstDevice d;
    d.key = PstDeviceKey(l);
    d.lun = ScsiKey(l);
    for (int h = 0; h < kFcHbas; ++h) d.path.push_back(PstPathKey(l, h));
    t.device.emplace_back(std::move(d));
  }
  PH::PstPlugin plugin;
  plugin.key = "key-kel.host.PlugStoreTopology.Plugin-NMP";
  plugin.name = "NMP";
  for (int l = 0; l < kLuns; ++l) plugin.device.push_back(PstDeviceKey(l));
  for (int l = 0; l < kLuns; ++l) {
    for (int h = 0; h < kFcHbas; ++h) plugin.claimedPath.push_back(PstPathKey(l, h));
  }
  t.plugin.emplace_back(std::move(plugin));
  return t;
}

// Value mirror of LibStorage. hostBusAdapter holds std::unique_ptr so one vector can carry both
// plain and Fibre Channel HBA types.
PH::StorageDeviceInfo PlainStorage() {
  PH::StorageDeviceInfo s;
  for (int h = 0; h < kPlainHbas; ++h) {
    auto hba = std::make_unique<PH::HostBusAdapter>();
    hba->key = Format("key-kel.host.HostBusAdapter-vmhba%d", h);
    hba->device = Format("vmhba%d", h);
    hba->bus = 3 + h;
    hba->status = "unknown";
    hba->model = "Cannon Lake PCH SATA AHCI Controller";
    hba->driver = "kahci";
    hba->pci = Format("0000:%02x:00.0", 3 + h);
    s.hostBusAdapter.emplace_back(std::move(hba));
  }
  for (int h = 0; h < kFcHbas; ++h) {
    auto fc = std::make_unique<PH::FibreChannelHba>();
    fc->key = FcHbaKey(h);
    fc->device = Format("vmhba%d", h + kPlainHbas);
    fc->bus = 59 + h;
    fc->status = "online";
    fc->model = "Emulex LightPulse LPe32000 PCIe Fibre Channel Adapter";
    fc->driver = "lpfc";
    fc->pci = Format("0000:%02x:00.%d", 59 + h / 2, h % 2);
    fc->portWorldWideName = 0x100000109b3a2f00L + h;
    fc->nodeWorldWideName = 0x200000109b3a2f00L + h;
    fc->portType = PH::FcPortType::fabric;
    fc->speed = 16;
    s.hostBusAdapter.emplace_back(std::move(fc));
  }
  for (int l = 0; l < kLuns; ++l) s.scsiLun.emplace_back(PlainDisk(l));
  // Emplace constructs the multipath info in place and returns a reference, which the loop then
  // fills.
  PH::MultipathInfo& multipath = s.multipathInfo.Emplace();
  for (int l = 0; l < kLuns; ++l) multipath.lun.emplace_back(PlainLogicalUnit(l));
  s.plugStoreTopology = PlainPlugStore();
  s.softwareInternetScsiEnabled = false;
  return s;
}

// Same full/empty split as LibPolicy. The sub-structs are always moved into the policy,
// default-valued when full is false.
PH::NetworkPolicy PlainPolicy(int s, bool full) {
  PH::NetworkPolicy policy;
  PH::SecurityPolicy security;
  PH::NicTeamingPolicy teaming;
  PH::NetOffloadCapabilities offload;
  PH::TrafficShapingPolicy shaping;
  if (full) {
    security.allowPromiscuous = false;
    security.macChanges = false;
    security.forgedTransmits = false;
    teaming.policy = "loadbalance_srcid";
    teaming.reversePolicy = true;
    teaming.notifySwitches = true;
    teaming.rollingOrder = false;
    PH::NicOrderPolicy order;
    order.activeNic.push_back(PnicName(2 * s));
    order.activeNic.push_back(PnicName(2 * s + 1));
    teaming.nicOrder = std::move(order);
    offload.csumOffload = true;
    offload.tcpSegmentation = true;
    offload.zeroCopyXmit = true;
    shaping.enabled = false;
  }
  policy.security = std::move(security);
  policy.nicTeaming = std::move(teaming);
  policy.offloadPolicy = std::move(offload);
  policy.shapingPolicy = std::move(shaping);
  return policy;
}

PH::IpConfig PlainIp(const std::string& address, const std::string& mask) {
  PH::IpConfig ip;
  ip.dhcp = false;
  ip.ipAddress = address;
  ip.subnetMask = mask;
  return ip;
}

PH::NetworkInfo PlainNetwork() {
  PH::NetworkInfo n;
  for (int s = 0; s < kVswitches; ++s) {
    PH::VirtualSwitch v;
    v.name = VswitchName(s);
    v.key = VswitchKey(s);
    v.numPorts = 2560;
    v.numPortsAvailable = 2560 - 8 * (s + 1);
    v.mtu = s < 2 ? 1500 : 9000;
    for (int g = s * 16; g < s * 16 + 16; ++g) v.portgroup.push_back(PgKey(g));
    v.pnic.push_back(PnicKey(2 * s));
    v.pnic.push_back(PnicKey(2 * s + 1));
    // The reference points into v, so every write through it must happen before v is moved into
    // the vector at the end of the iteration.
    PH::VirtualSwitchSpecification& specification = v.spec.Emplace();
    specification.numPorts = 2560;
    auto bridge = std::make_unique<PH::BondBridge>();
    bridge->nicDevice.push_back(PnicName(2 * s));
    bridge->nicDevice.push_back(PnicName(2 * s + 1));
    specification.bridge = Plain::Box<PH::Bridge>(std::move(bridge));
    specification.policy = PlainPolicy(s, true);
    specification.mtu = s < 2 ? 1500 : 9000;
    n.vswitch.emplace_back(std::move(v));
  }
  for (int g = 0; g < kPortgroups; ++g) {
    const int s = g / 16;
    PH::PortGroup pg;
    pg.key = PgKey(g);
    for (int k = 0; k < 2; ++k) {
      PH::PortGroupPort port;
      port.key = PortKey(g, k);
      port.mac.push_back(PortMac(g, k));
      port.type = g % 16 == 0 && k == 0 ? "host" : "virtualMachine";
      pg.port.emplace_back(std::move(port));
    }
    pg.vswitch = VswitchKey(s);
    pg.computedPolicy = PlainPolicy(s, true);
    // Same ordering rule as the switch specification: the reference into pg is last used before pg
    // is moved away.
    PH::PortGroupSpecification& specification = pg.spec.Emplace();
    specification.name = PgName(g);
    specification.vlanId = 100 + g;
    specification.vswitchName = VswitchName(s);
    specification.policy = PlainPolicy(s, false);
    n.portgroup.emplace_back(std::move(pg));
  }
  for (int p = 0; p < kPnics; ++p) {
    PH::PhysicalNic nic;
    nic.key = PnicKey(p);
    nic.device = PnicName(p);
    nic.pci = Format("0000:%02x:00.%d", 0x18 + p / 2, p % 2);
    nic.driver = "ixgben";
    nic.linkSpeed = PH::LinkSpeedDuplex{{}, 10000, true};
    nic.validLinkSpecification.emplace_back(PH::LinkSpeedDuplex{{}, 1000, true});
    nic.validLinkSpecification.emplace_back(PH::LinkSpeedDuplex{{}, 10000, true});
    nic.validLinkSpecification.emplace_back(PH::LinkSpeedDuplex{{}, 25000, true});
    // Constructs the specification in place and sets only its IP, matching the library side's spec
    // that holds just an IP.
    nic.spec.Emplace().ip = PlainIp("", "");
    nic.wakeOnLanSupported = false;
    nic.mac = Format("3c:fd:fe:a1:b2:%02x", p);
    nic.vmBriscoGen2Supported = false;
    nic.resourcePoolSchedulerAllowed = true;
    nic.autoNegotiateSupported = true;
    n.pnic.emplace_back(std::move(nic));
  }
  for (int k = 0; k < kVnics; ++k) {
    PH::VirtualNic vnic;
    vnic.device = Format("vmk%d", k);
    vnic.key = "key-kel.host.VirtualNic-" + vnic.device;
    vnic.portgroup = PgName(k * 16);
    // Filled through the reference before vnic is moved into the vector.
    PH::VirtualNicSpecification& specification = vnic.spec.Emplace();
    specification.ip = PlainIp(Format("10.20.%d.41", 30 + k), "255.255.255.0");
    specification.mac = Format("00:50:56:6b:%02x:%02x", k, 0x41 + k);
    specification.portgroup = PgName(k * 16);
    specification.mtu = 1500;
    specification.tsoEnabled = true;
    specification.netStackInstanceKey = "defaultTcpipStack";
    vnic.port = PortKey(k * 16, 0);
    n.vnic.emplace_back(std::move(vnic));
  }
  // Built behind a std::unique_ptr and handed to a Box, which matches the boxed dnsConfig field.
  auto dns = std::make_unique<PH::DnsConfig>();
  dns->dhcp = false;
  dns->hostName = "kel-host-042";
  dns->domainName = "lab.example.test";
  dns->address.push_back("10.20.0.2");
  dns->address.push_back("10.20.0.3");
  dns->searchDomain.push_back("lab.example.test");
  n.dnsConfig = Plain::Box<PH::DnsConfig>(std::move(dns));
  n.ipV6Enabled = true;
  n.atBootIpV6Enabled = true;
  return n;
}

// Same i % 3 type cycle as LibOptionValue, wrapped in boxed values of the AnyValue base type.
Plain::Box<Plain::AnyValue> PlainOptionValue(int i) {
  switch (i % 3) {
    case 0:
      return Plain::Box<Plain::AnyValue>(std::make_unique<Plain::BoxedValue<long>>(i * 1024L));
    case 1:
      return Plain::Box<Plain::AnyValue>(
          std::make_unique<Plain::BoxedValue<std::string>>(Format("setting value number %d", i)));
    default:
      return Plain::Box<Plain::AnyValue>(std::make_unique<Plain::BoxedValue<bool>>(i % 2 == 0));
  }
}

// The identity of the host, both sides.
const char* const kFullName = "Kel Hypervisor 8.0.2 build-22380479";

}  // namespace

// Assembles the library graph: product info, storage, network, a top-level offload object separate
// from the per-policy ones, 100 options, and a 512-byte certificate from seed 77. Returns the root
// as Pyrm::Any.
Pyrm::Any* HostConfigGraph::BuildLibrary() {
  auto* c = new KH::ConfigInfo();
  c->SetHost(new Pyrm::MoRef("HostSystem", "host-1234"));
  auto* about = new Kel::AboutInfo();
  about->name = "Kel Hypervisor";
  about->fullName = kFullName;
  about->vendor = "Kel Systems, Inc.";
  about->version = "8.0.2";
  about->build = "22380479";
  about->localeVersion = std::string("INTL");
  about->localeBuild = std::string("000");
  about->osType = "kel-x86_64";
  about->productLineId = "embeddedKel";
  about->apiType = "HostAgent";
  about->apiVersion = "8.0.2.0";
  about->licenseProductName = std::string("Kel Hypervisor Server");
  about->licenseProductVersion = std::string("8.0");
  c->SetProduct(about);
  c->SetStorageDevice(LibStorage());
  c->SetNetwork(LibNetwork());
  auto* offload = new KH::NetOffloadCapabilities();
  offload->csumOffload = true;
  offload->tcpSegmentation = true;
  offload->zeroCopyXmit = true;
  c->SetOffloadCapabilities(offload);
  // Options appear in index order, each pairing OptionKey(i) with the value type LibOptionValue
  // picks.
  for (int i = 0; i < kOptions; ++i) {
    c->GetOption()->Append(new Kel::Option::OptionValue(OptionKey(i), LibOptionValue(i)));
  }
  c->datastorePrincipal = std::string("root");
  c->adminDisabled = false;
  c->lockdownMode = KH::HostAccessManager::LockdownMode::lockdownDisabled;
  c->SetCertificate(LibBytes(77, kCertificateBytes));
  c->wakeOnLanCapable = true;
  c->GetDomainList()->Append("lab.example.test");
  return c;
}

// Builds the same graph as value types under one std::unique_ptr root. Optional members such as
// product and offloadCapabilities are created in place with Emplace and filled through the
// returned reference.
std::unique_ptr<Plain::Host::ConfigInfo> HostConfigGraph::BuildPlain() {
  auto c = std::make_unique<PH::ConfigInfo>();
  c->host = {"HostSystem", "host-1234"};
  Plain::AboutInfo& about = c->product.Emplace();
  about.name = "Kel Hypervisor";
  about.fullName = kFullName;
  about.vendor = "Kel Systems, Inc.";
  about.version = "8.0.2";
  about.build = "22380479";
  about.localeVersion = "INTL";
  about.localeBuild = "000";
  about.osType = "kel-x86_64";
  about.productLineId = "embeddedKel";
  about.apiType = "HostAgent";
  about.apiVersion = "8.0.2.0";
  about.licenseProductName = "Kel Hypervisor Server";
  about.licenseProductVersion = "8.0";
  c->storageDevice = PlainStorage();
  c->network = PlainNetwork();
  PH::NetOffloadCapabilities& offload = c->offloadCapabilities.Emplace();
  offload.csumOffload = true;
  offload.tcpSegmentation = true;
  offload.zeroCopyXmit = true;
  // Each option is assembled locally and moved in, with the same keys and value cycle as the
  // library options.
  for (int i = 0; i < kOptions; ++i) {
    Plain::OptionValue option;
    option.key = OptionKey(i);
    option.value = PlainOptionValue(i);
    c->option.emplace_back(std::move(option));
  }
  c->datastorePrincipal = "root";
  c->adminDisabled = false;
  c->lockdownMode = PH::LockdownMode::lockdownDisabled;
  // Same seed and length as the library certificate, so the two graphs hold identical certificate
  // bytes.
  c->certificate = Bytes(77, kCertificateBytes);
  c->wakeOnLanCapable = true;
  c->domainList.push_back("lab.example.test");
  return c;
}

}  // namespace Bench
