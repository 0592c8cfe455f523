// Baseline structs of the host configuration graph: every field of each
// class the graph uses, in declaration order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graphs/VmPlain.h"
#include "support/Plain.h"

namespace Plain {

// Mirrors the host configuration report as plain C++ structs. ConfigInfo is the root and holds a
// StorageDeviceInfo (adapters, logical units, multipath paths and the plug-store topology) and a
// NetworkInfo (switches, port groups, physical and virtual NICs, DNS), with each nested record
// held through a Box or a vector of Box. Every struct pairs a defaulted operator== with a Visit
// template that walks this object and a second one, o, field by field in declaration order,
// handing each pair to the visitor v. Derived structs visit their base first through PLAIN_BASE,
// so inherited fields come before their own. Fields that may be absent are std::optional, so
// absent and empty are different values.
struct AboutInfo : Record {
  std::string name;
  std::string fullName;
  std::string vendor;
  std::string version;
  std::string build;
  // Optional, unlike version and build. A report whose localeVersion is nullopt compares unequal
  // to one holding an empty string.
  std::optional<std::string> localeVersion;
  std::optional<std::string> localeBuild;
  std::string osType;
  std::string productLineId;
  std::string apiType;
  std::string apiVersion;
  std::optional<std::string> instanceUuid;
  std::optional<std::string> licenseProductName;
  std::optional<std::string> licenseProductVersion;

  // Defaulted, so it compares every member in declaration order, with base subobjects first. A
  // member added to the struct is compared here even if Visit never names it.
  bool operator==(const AboutInfo&) const = default;
  // Templated on the visitor, so one walk serves any operation over two objects. A member added to
  // the struct needs its own line here as well, because Visit lists its fields by hand.
  template <class V>
  void Visit(const AboutInfo& o, V& v) const {
    PLAIN_FIELD(name);
    PLAIN_FIELD(fullName);
    PLAIN_FIELD(vendor);
    PLAIN_FIELD(version);
    PLAIN_FIELD(build);
    PLAIN_FIELD(localeVersion);
    PLAIN_FIELD(localeBuild);
    PLAIN_FIELD(osType);
    PLAIN_FIELD(productLineId);
    PLAIN_FIELD(apiType);
    PLAIN_FIELD(apiVersion);
    PLAIN_FIELD(instanceUuid);
    PLAIN_FIELD(licenseProductName);
    PLAIN_FIELD(licenseProductVersion);
  }
};

namespace Host {

// --- Storage: adapters and logical units

struct HostBusAdapter : Derive<HostBusAdapter, Polymorphic<HostBusAdapter>> {
  // key and the two trailing strings may be absent, while device, status and model are
  // always-present strings, and bus stays 0 unless set.
  std::optional<std::string> key;
  std::string device;
  int bus = 0;
  std::string status;
  std::string model;
  std::optional<std::string> driver;
  std::optional<std::string> pci;

  bool operator==(const HostBusAdapter&) const = default;
  template <class V>
  void Visit(const HostBusAdapter& o, V& v) const {
    // Only the adapter's own fields are listed here. FibreChannelHba reaches these through
    // PLAIN_BASE(HostBusAdapter) before visiting its own four.
    PLAIN_FIELD(key);
    PLAIN_FIELD(device);
    PLAIN_FIELD(bus);
    PLAIN_FIELD(status);
    PLAIN_FIELD(model);
    PLAIN_FIELD(driver);
    PLAIN_FIELD(pci);
  }
};

// A member initialised as FcPortType{} is value-initialised to the first enumerator, fabric, so
// reordering the enumerators changes the default of FibreChannelHba::portType.
enum class FcPortType { fabric, loop, pointToPoint, unknown };

struct FibreChannelHba : Derive<FibreChannelHba, HostBusAdapter> {
  // World wide names are held as integers rather than strings, so the visitor receives numbers for
  // them.
  long portWorldWideName = 0;
  long nodeWorldWideName = 0;
  FcPortType portType{};
  long speed = 0;

  bool operator==(const FibreChannelHba&) const = default;
  template <class V>
  void Visit(const FibreChannelHba& o, V& v) const {
    // The base fields come first: key, device, bus, status, model, driver and pci are visited
    // before portWorldWideName.
    PLAIN_BASE(HostBusAdapter);
    PLAIN_FIELD(portWorldWideName);
    PLAIN_FIELD(nodeWorldWideName);
    PLAIN_FIELD(portType);
    PLAIN_FIELD(speed);
  }
};

// One entry of ScsiLun::descriptor. Both strings default to empty, and a vector has no absent
// state, so a lun with no descriptors simply has an empty list.
struct LunDescriptor : Record {
  std::string quality;
  std::string id;

  bool operator==(const LunDescriptor&) const = default;
  template <class V>
  void Visit(const LunDescriptor& o, V& v) const {
    PLAIN_FIELD(quality);
    PLAIN_FIELD(id);
  }
};

struct DurableName : Record {
  std::string namespace_;
  // namespaceId and the bytes of data are signed char, so a byte of 0x80 or above is stored as a
  // negative value; for example, 0xff reads as -1.
  signed char namespaceId = 0;
  std::vector<signed char> data;

  bool operator==(const DurableName&) const = default;
  template <class V>
  void Visit(const DurableName& o, V& v) const {
    // Written out by hand because the member is named namespace_ (namespace is a C++ keyword)
    // while the visited name stays .namespace. It shows the form of one field visit: the dotted
    // name used in leaf paths such as HostGraph's kDeepLeaf, then this object's member, then o's.
    v(".namespace", namespace_, o.namespace_);
    PLAIN_FIELD(namespaceId);
    PLAIN_FIELD(data);
  }
};

struct LunCapabilities : Record {
  bool updateDisplayNameSupported = false;

  bool operator==(const LunCapabilities&) const = default;
  template <class V>
  void Visit(const LunCapabilities& o, V& v) const {
    PLAIN_FIELD(updateDisplayNameSupported);
  }
};

// block is long while blockSize is int, so block counts beyond int range still fit.
struct Lba : Record {
  int blockSize = 0;
  long block = 0;

  bool operator==(const Lba&) const = default;
  template <class V>
  void Visit(const Lba& o, V& v) const {
    PLAIN_FIELD(blockSize);
    PLAIN_FIELD(block);
  }
};

// Root of the logical-unit chain: ScsiLun derives from Device and ScsiDisk from ScsiLun, and each
// Visit starts with its parent's through PLAIN_BASE. A ScsiDisk visit therefore yields deviceName
// and deviceType first, then the ScsiLun fields, then its own.
struct Device : Derive<Device, Polymorphic<Device>> {
  std::string deviceName;
  std::string deviceType;

  bool operator==(const Device&) const = default;
  template <class V>
  void Visit(const Device& o, V& v) const {
    PLAIN_FIELD(deviceName);
    PLAIN_FIELD(deviceType);
  }
};

struct ScsiLun : Derive<ScsiLun, Device> {
  std::optional<std::string> key;
  std::string uuid;
  // Each descriptor is a separately boxed record, visited as one vector field.
  std::vector<Box<LunDescriptor>> descriptor;
  std::optional<std::string> canonicalName;
  std::optional<std::string> displayName;
  std::string lunType;
  std::optional<std::string> vendor;
  std::optional<std::string> model;
  std::optional<std::string> revision;
  std::optional<int> scsiLevel;
  std::optional<std::string> serialNumber;
  // A single durable name, unlike alternateName below, which holds any number of names of the same
  // type.
  Box<DurableName> durableName;
  std::vector<Box<DurableName>> alternateName;
  // Raw inquiry bytes held as signed char, with the same sign behaviour as DurableName::data.
  std::vector<signed char> standardInquiry;
  std::optional<int> queueDepth;
  std::vector<std::string> operationalState;
  Box<LunCapabilities> capabilities;
  std::optional<std::string> slornSupport;
  std::optional<bool> protocolEndpoint;

  bool operator==(const ScsiLun&) const = default;
  template <class V>
  void Visit(const ScsiLun& o, V& v) const {
    PLAIN_BASE(Device);
    PLAIN_FIELD(key);
    PLAIN_FIELD(uuid);
    PLAIN_FIELD(descriptor);
    PLAIN_FIELD(canonicalName);
    PLAIN_FIELD(displayName);
    PLAIN_FIELD(lunType);
    PLAIN_FIELD(vendor);
    PLAIN_FIELD(model);
    PLAIN_FIELD(revision);
    PLAIN_FIELD(scsiLevel);
    PLAIN_FIELD(serialNumber);
    PLAIN_FIELD(durableName);
    PLAIN_FIELD(alternateName);
    PLAIN_FIELD(standardInquiry);
    PLAIN_FIELD(queueDepth);
    // operationalState goes through PLAIN_REQUIRED, unlike the vectors around it, which use
    // PLAIN_FIELD.
    PLAIN_REQUIRED(operationalState);
    PLAIN_FIELD(capabilities);
    PLAIN_FIELD(slornSupport);
    PLAIN_FIELD(protocolEndpoint);
  }
};

// Third level of the chain. PLAIN_BASE(ScsiLun) already visits Device through ScsiLun's own
// PLAIN_BASE, so this Visit only adds the disk fields.
struct ScsiDisk : Derive<ScsiDisk, ScsiLun> {
  Box<Lba> capacity;
  std::string devicePath;
  std::optional<bool> ssd;
  std::optional<bool> localDisk;
  std::vector<std::string> physicalLocation;
  std::optional<bool> emulatedDIXDIFEnabled;
  Box<Unused> torvaDiskInfo;

  bool operator==(const ScsiDisk&) const = default;
  template <class V>
  void Visit(const ScsiDisk& o, V& v) const {
    PLAIN_BASE(ScsiLun);
    // capacity is the disk's one field visited through PLAIN_REQUIRED; the other fields here use
    // PLAIN_FIELD.
    PLAIN_REQUIRED(capacity);
    PLAIN_FIELD(devicePath);
    PLAIN_FIELD(ssd);
    PLAIN_FIELD(localDisk);
    PLAIN_FIELD(physicalLocation);
    PLAIN_FIELD(emulatedDIXDIFEnabled);
    PLAIN_FIELD(torvaDiskInfo);
  }
};

// --- Storage: paths

struct TargetTransport : Derive<TargetTransport, Polymorphic<TargetTransport>> {
  // TargetTransport declares no fields and no Visit, only equality. That is why
  // FibreChannelTargetTransport's Visit has no PLAIN_BASE line.
  bool operator==(const TargetTransport&) const = default;
};

struct FibreChannelTargetTransport : Derive<FibreChannelTargetTransport, TargetTransport> {
  long portWorldWideName = 0;
  long nodeWorldWideName = 0;

  bool operator==(const FibreChannelTargetTransport&) const = default;
  template <class V>
  void Visit(const FibreChannelTargetTransport& o, V& v) const {
    PLAIN_FIELD(portWorldWideName);
    PLAIN_FIELD(nodeWorldWideName);
  }
};

struct MultipathPath : Record {
  std::string key;
  std::string name;
  std::string pathState;
  std::optional<std::string> state;
  std::optional<bool> isWorkingPath;
  // adapter and lun are plain required strings here, whereas PstPath holds adapter, target and
  // device as optional strings.
  std::string adapter;
  std::string lun;
  // HostGraph's kDeepLeaf reads transport.portWorldWideName through this box, a field declared
  // only by FibreChannelTargetTransport. The path it names must therefore hold that subclass.
  Box<TargetTransport> transport;

  bool operator==(const MultipathPath&) const = default;
  template <class V>
  void Visit(const MultipathPath& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(name);
    PLAIN_FIELD(pathState);
    PLAIN_FIELD(state);
    PLAIN_FIELD(isWorkingPath);
    PLAIN_FIELD(adapter);
    PLAIN_FIELD(lun);
    PLAIN_FIELD(transport);
  }
};

// LogicalUnit::policy is a Box of this base. When it holds FixedLogicalUnitPolicy, the visit
// covers policy first and then prefer.
struct LogicalUnitPolicy : Derive<LogicalUnitPolicy, Polymorphic<LogicalUnitPolicy>> {
  std::string policy;

  bool operator==(const LogicalUnitPolicy&) const = default;
  template <class V>
  void Visit(const LogicalUnitPolicy& o, V& v) const {
    PLAIN_FIELD(policy);
  }
};

struct FixedLogicalUnitPolicy : Derive<FixedLogicalUnitPolicy, LogicalUnitPolicy> {
  std::string prefer;

  bool operator==(const FixedLogicalUnitPolicy&) const = default;
  template <class V>
  void Visit(const FixedLogicalUnitPolicy& o, V& v) const {
    PLAIN_BASE(LogicalUnitPolicy);
    PLAIN_FIELD(prefer);
  }
};

// Not polymorphic, unlike LogicalUnitPolicy, although it also carries a single policy string.
struct StorageArrayTypePolicy : Record {
  std::string policy;

  bool operator==(const StorageArrayTypePolicy&) const = default;
  template <class V>
  void Visit(const StorageArrayTypePolicy& o, V& v) const {
    PLAIN_FIELD(policy);
  }
};

struct LogicalUnit : Record {
  std::string key;
  std::string id;
  std::string lun;
  // kDeepLeaf indexes this list as path[2], so the lun it names needs at least three paths for the
  // leaf to resolve.
  std::vector<Box<MultipathPath>> path;
  Box<LogicalUnitPolicy> policy;
  Box<StorageArrayTypePolicy> storageArrayTypePolicy;

  bool operator==(const LogicalUnit&) const = default;
  template <class V>
  void Visit(const LogicalUnit& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(id);
    PLAIN_FIELD(lun);
    // path and policy are visited through PLAIN_REQUIRED, while storageArrayTypePolicy uses
    // PLAIN_FIELD.
    PLAIN_REQUIRED(path);
    PLAIN_REQUIRED(policy);
    PLAIN_FIELD(storageArrayTypePolicy);
  }
};

struct MultipathInfo : Record {
  // kDeepLeaf indexes this vector as lun[250], so the benchmark graph needs at least 251 logical
  // units here.
  std::vector<Box<LogicalUnit>> lun;

  bool operator==(const MultipathInfo&) const = default;
  template <class V>
  void Visit(const MultipathInfo& o, V& v) const {
    PLAIN_FIELD(lun);
  }
};

struct PstAdapter : Record {
  std::string key;
  std::string adapter;
  // Path names as plain strings rather than boxed PstPath records; PstDevice and PstPlugin hold
  // their lists the same way.
  std::vector<std::string> path;

  bool operator==(const PstAdapter&) const = default;
  template <class V>
  void Visit(const PstAdapter& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(adapter);
    PLAIN_FIELD(path);
  }
};

struct PstDevice : Record {
  std::string key;
  std::string lun;
  std::vector<std::string> path;

  bool operator==(const PstDevice&) const = default;
  template <class V>
  void Visit(const PstDevice& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(lun);
    PLAIN_FIELD(path);
  }
};

struct PstPath : Record {
  std::string key;
  std::string name;
  std::optional<int> channelNumber;
  std::optional<int> targetNumber;
  std::optional<int> lunNumber;
  std::optional<std::string> adapter;
  std::optional<std::string> target;
  std::optional<std::string> device;

  bool operator==(const PstPath&) const = default;
  template <class V>
  void Visit(const PstPath& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(name);
    PLAIN_FIELD(channelNumber);
    PLAIN_FIELD(targetNumber);
    PLAIN_FIELD(lunNumber);
    // adapter, target and device are optional strings visited through PLAIN_KEY, while key, name
    // and the numbers above use PLAIN_FIELD.
    PLAIN_KEY(adapter);
    PLAIN_KEY(target);
    PLAIN_KEY(device);
  }
};

struct PstPlugin : Record {
  std::string key;
  std::string name;
  std::vector<std::string> device;
  // Two independent string lists; nothing here ties claimedPath entries to device entries.
  std::vector<std::string> claimedPath;

  bool operator==(const PstPlugin&) const = default;
  template <class V>
  void Visit(const PstPlugin& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(name);
    PLAIN_FIELD(device);
    PLAIN_FIELD(claimedPath);
  }
};

struct PstTarget : Record {
  std::string key;
  // The same Box<TargetTransport> type as MultipathPath::transport, so it can also hold
  // FibreChannelTargetTransport with its two names.
  Box<TargetTransport> transport;

  bool operator==(const PstTarget&) const = default;
  template <class V>
  void Visit(const PstTarget& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(transport);
  }
};

// The five lists are visited in declaration order, adapter, path, target, device, plugin, which is
// also the order the defaulted == compares them.
struct PlugStoreTopology : Record {
  std::vector<Box<PstAdapter>> adapter;
  std::vector<Box<PstPath>> path;
  std::vector<Box<PstTarget>> target;
  std::vector<Box<PstDevice>> device;
  std::vector<Box<PstPlugin>> plugin;

  bool operator==(const PlugStoreTopology&) const = default;
  template <class V>
  void Visit(const PlugStoreTopology& o, V& v) const {
    PLAIN_FIELD(adapter);
    PLAIN_FIELD(path);
    PLAIN_FIELD(target);
    PLAIN_FIELD(device);
    PLAIN_FIELD(plugin);
  }
};

struct StorageDeviceInfo : Record {
  // Entries are boxed as the base type, so each may hold FibreChannelHba. scsiLun below likewise
  // may hold ScsiLun or ScsiDisk entries.
  std::vector<Box<HostBusAdapter>> hostBusAdapter;
  std::vector<Box<ScsiLun>> scsiLun;
  Box<Unused> scsiTopology;
  Box<MultipathInfo> multipathInfo;
  Box<PlugStoreTopology> plugStoreTopology;
  // A plain bool, so it is always present and false unless set.
  bool softwareInternetScsiEnabled = false;

  bool operator==(const StorageDeviceInfo&) const = default;
  template <class V>
  void Visit(const StorageDeviceInfo& o, V& v) const {
    PLAIN_FIELD(hostBusAdapter);
    PLAIN_FIELD(scsiLun);
    PLAIN_FIELD(scsiTopology);
    PLAIN_FIELD(multipathInfo);
    PLAIN_FIELD(plugStoreTopology);
    PLAIN_FIELD(softwareInternetScsiEnabled);
  }
};

// --- Network

struct SecurityPolicy : Record {
  // Each flag is std::optional<bool> with three states: unset, false and true. Unset and false
  // compare unequal.
  std::optional<bool> allowPromiscuous;
  std::optional<bool> macChanges;
  std::optional<bool> forgedTransmits;

  bool operator==(const SecurityPolicy&) const = default;
  template <class V>
  void Visit(const SecurityPolicy& o, V& v) const {
    PLAIN_FIELD(allowPromiscuous);
    PLAIN_FIELD(macChanges);
    PLAIN_FIELD(forgedTransmits);
  }
};

struct NicOrderPolicy : Record {
  // Both lists hold NIC names as strings, and either may be empty.
  std::vector<std::string> activeNic;
  std::vector<std::string> standbyNic;

  bool operator==(const NicOrderPolicy&) const = default;
  template <class V>
  void Visit(const NicOrderPolicy& o, V& v) const {
    PLAIN_FIELD(activeNic);
    PLAIN_FIELD(standbyNic);
  }
};

struct NicTeamingPolicy : Record {
  std::optional<std::string> policy;
  std::optional<bool> reversePolicy;
  std::optional<bool> notifySwitches;
  std::optional<bool> rollingOrder;
  Box<Unused> failureCriteria;
  // nicOrder is the only boxed record in the teaming policy that has fields declared in this file.
  Box<NicOrderPolicy> nicOrder;

  bool operator==(const NicTeamingPolicy&) const = default;
  template <class V>
  void Visit(const NicTeamingPolicy& o, V& v) const {
    PLAIN_FIELD(policy);
    PLAIN_FIELD(reversePolicy);
    PLAIN_FIELD(notifySwitches);
    PLAIN_FIELD(rollingOrder);
    PLAIN_FIELD(failureCriteria);
    PLAIN_FIELD(nicOrder);
  }
};

struct NetOffloadCapabilities : Record {
  std::optional<bool> csumOffload;
  std::optional<bool> tcpSegmentation;
  std::optional<bool> zeroCopyXmit;

  bool operator==(const NetOffloadCapabilities&) const = default;
  template <class V>
  void Visit(const NetOffloadCapabilities& o, V& v) const {
    PLAIN_FIELD(csumOffload);
    PLAIN_FIELD(tcpSegmentation);
    PLAIN_FIELD(zeroCopyXmit);
  }
};

struct TrafficShapingPolicy : Record {
  std::optional<bool> enabled;
  // Bandwidth and burst figures are optional longs, so an unset value differs from 0.
  std::optional<long> averageBandwidth;
  std::optional<long> peakBandwidth;
  std::optional<long> burstSize;

  bool operator==(const TrafficShapingPolicy&) const = default;
  template <class V>
  void Visit(const TrafficShapingPolicy& o, V& v) const {
    PLAIN_FIELD(enabled);
    PLAIN_FIELD(averageBandwidth);
    PLAIN_FIELD(peakBandwidth);
    PLAIN_FIELD(burstSize);
  }
};

// Shared by VirtualSwitchSpecification::policy, PortGroupSpecification::policy and
// PortGroup::computedPolicy, each holding its own boxed copy.
struct NetworkPolicy : Record {
  Box<SecurityPolicy> security;
  Box<NicTeamingPolicy> nicTeaming;
  Box<NetOffloadCapabilities> offloadPolicy;
  Box<TrafficShapingPolicy> shapingPolicy;

  bool operator==(const NetworkPolicy&) const = default;
  template <class V>
  void Visit(const NetworkPolicy& o, V& v) const {
    PLAIN_FIELD(security);
    PLAIN_FIELD(nicTeaming);
    PLAIN_FIELD(offloadPolicy);
    PLAIN_FIELD(shapingPolicy);
  }
};

// Like TargetTransport, Bridge has no fields and no Visit, so BondBridge's Visit lists only its
// own members.
struct Bridge : Derive<Bridge, Polymorphic<Bridge>> {
  bool operator==(const Bridge&) const = default;
};

struct BondBridge : Derive<BondBridge, Bridge> {
  std::vector<std::string> nicDevice;
  Box<Unused> beacon;
  Box<Unused> linkDiscoveryProtocolConfig;

  bool operator==(const BondBridge&) const = default;
  template <class V>
  void Visit(const BondBridge& o, V& v) const {
    // nicDevice is the bridge's one field visited through PLAIN_REQUIRED.
    PLAIN_REQUIRED(nicDevice);
    PLAIN_FIELD(beacon);
    PLAIN_FIELD(linkDiscoveryProtocolConfig);
  }
};

struct VirtualSwitchSpecification : Record {
  // numPorts is stored separately from VirtualSwitch::numPorts; nothing in these structs keeps the
  // two equal.
  int numPorts = 0;
  Box<Bridge> bridge;
  Box<NetworkPolicy> policy;
  std::optional<int> mtu;

  bool operator==(const VirtualSwitchSpecification&) const = default;
  template <class V>
  void Visit(const VirtualSwitchSpecification& o, V& v) const {
    PLAIN_FIELD(numPorts);
    PLAIN_FIELD(bridge);
    PLAIN_FIELD(policy);
    PLAIN_FIELD(mtu);
  }
};

struct VirtualSwitch : Record {
  std::string name;
  std::string key;
  int numPorts = 0;
  int numPortsAvailable = 0;
  std::optional<int> mtu;
  // Port groups and physical NICs are listed by string, not as boxed records.
  std::vector<std::string> portgroup;
  std::vector<std::string> pnic;
  Box<VirtualSwitchSpecification> spec;

  bool operator==(const VirtualSwitch&) const = default;
  template <class V>
  void Visit(const VirtualSwitch& o, V& v) const {
    PLAIN_FIELD(name);
    PLAIN_FIELD(key);
    PLAIN_FIELD(numPorts);
    PLAIN_FIELD(numPortsAvailable);
    PLAIN_FIELD(mtu);
    PLAIN_FIELD(portgroup);
    PLAIN_FIELD(pnic);
    // spec is the switch's only field visited through PLAIN_REQUIRED.
    PLAIN_REQUIRED(spec);
  }
};

struct PortGroupPort : Record {
  std::optional<std::string> key;
  // A list of addresses per port, unlike PhysicalNic::mac, which holds a single string.
  std::vector<std::string> mac;
  std::string type;

  bool operator==(const PortGroupPort&) const = default;
  template <class V>
  void Visit(const PortGroupPort& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(mac);
    PLAIN_FIELD(type);
  }
};

struct PortGroupSpecification : Record {
  std::string name;
  // vlanId is a plain int, so 0 is also the value when unset.
  int vlanId = 0;
  std::string vswitchName;
  Box<NetworkPolicy> policy;

  bool operator==(const PortGroupSpecification&) const = default;
  template <class V>
  void Visit(const PortGroupSpecification& o, V& v) const {
    PLAIN_FIELD(name);
    PLAIN_FIELD(vlanId);
    PLAIN_FIELD(vswitchName);
    PLAIN_REQUIRED(policy);
  }
};

struct PortGroup : Record {
  std::optional<std::string> key;
  std::vector<Box<PortGroupPort>> port;
  std::optional<std::string> vswitch;
  Box<NetworkPolicy> computedPolicy;
  Box<PortGroupSpecification> spec;

  bool operator==(const PortGroup&) const = default;
  template <class V>
  void Visit(const PortGroup& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(port);
    // vswitch is optional and visited through PLAIN_KEY; computedPolicy and spec are both visited
    // through PLAIN_REQUIRED.
    PLAIN_KEY(vswitch);
    PLAIN_REQUIRED(computedPolicy);
    PLAIN_REQUIRED(spec);
  }
};

// Used singly for PhysicalNic::linkSpeed and PhysicalNicSpecification::linkSpeed, and as a list
// for validLinkSpecification.
struct LinkSpeedDuplex : Record {
  int speedMb = 0;
  bool duplex = false;

  bool operator==(const LinkSpeedDuplex&) const = default;
  template <class V>
  void Visit(const LinkSpeedDuplex& o, V& v) const {
    PLAIN_FIELD(speedMb);
    PLAIN_FIELD(duplex);
  }
};

struct IpConfig : Record {
  // dhcp is always present, while the address and mask are optional.
  bool dhcp = false;
  std::optional<std::string> ipAddress;
  std::optional<std::string> subnetMask;
  Box<Unused> ipV6Config;

  bool operator==(const IpConfig&) const = default;
  template <class V>
  void Visit(const IpConfig& o, V& v) const {
    PLAIN_FIELD(dhcp);
    PLAIN_FIELD(ipAddress);
    PLAIN_FIELD(subnetMask);
    PLAIN_FIELD(ipV6Config);
  }
};

struct PhysicalNicSpecification : Record {
  Box<IpConfig> ip;
  Box<LinkSpeedDuplex> linkSpeed;

  bool operator==(const PhysicalNicSpecification&) const = default;
  template <class V>
  void Visit(const PhysicalNicSpecification& o, V& v) const {
    PLAIN_FIELD(ip);
    PLAIN_FIELD(linkSpeed);
  }
};

struct PhysicalNic : Record {
  std::optional<std::string> key;
  // device, pci and mac are always-present strings, whereas key and driver may be absent.
  std::string device;
  std::string pci;
  std::optional<std::string> driver;
  Box<LinkSpeedDuplex> linkSpeed;
  std::vector<Box<LinkSpeedDuplex>> validLinkSpecification;
  Box<PhysicalNicSpecification> spec;
  bool wakeOnLanSupported = false;
  std::string mac;
  Box<Unused> fcoeConfiguration;
  std::optional<bool> vmBriscoGen2Supported;
  std::optional<std::string> vmBriscoGen2SupportedMode;
  std::optional<bool> resourcePoolSchedulerAllowed;
  std::vector<std::string> resourcePoolSchedulerDisallowedReason;
  std::optional<bool> autoNegotiateSupported;

  bool operator==(const PhysicalNic&) const = default;
  template <class V>
  void Visit(const PhysicalNic& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(device);
    PLAIN_FIELD(pci);
    PLAIN_FIELD(driver);
    PLAIN_FIELD(linkSpeed);
    PLAIN_FIELD(validLinkSpecification);
    // spec is the NIC's only field visited through PLAIN_REQUIRED.
    PLAIN_REQUIRED(spec);
    PLAIN_FIELD(wakeOnLanSupported);
    PLAIN_FIELD(mac);
    PLAIN_FIELD(fcoeConfiguration);
    PLAIN_FIELD(vmBriscoGen2Supported);
    PLAIN_FIELD(vmBriscoGen2SupportedMode);
    PLAIN_FIELD(resourcePoolSchedulerAllowed);
    PLAIN_FIELD(resourcePoolSchedulerDisallowedReason);
    PLAIN_FIELD(autoNegotiateSupported);
  }
};

struct VirtualNicSpecification : Record {
  std::vector<Box<Unused>> dynamicProperty;
  Box<IpConfig> ip;
  // mac and portgroup are optional in the specification, whereas VirtualNic::portgroup is a
  // required string.
  std::optional<std::string> mac;
  Box<Unused> distributedVirtualPort;
  std::optional<std::string> portgroup;
  std::optional<int> mtu;
  std::optional<bool> tsoEnabled;
  std::optional<std::string> netStackInstanceKey;
  Box<Unused> opaqueNetwork;
  std::optional<std::string> externalId;
  std::optional<std::string> pinnedPnic;

  bool operator==(const VirtualNicSpecification&) const = default;
  template <class V>
  void Visit(const VirtualNicSpecification& o, V& v) const {
    PLAIN_FIELD(dynamicProperty);
    PLAIN_FIELD(ip);
    PLAIN_FIELD(mac);
    PLAIN_FIELD(distributedVirtualPort);
    PLAIN_FIELD(portgroup);
    PLAIN_FIELD(mtu);
    PLAIN_FIELD(tsoEnabled);
    PLAIN_FIELD(netStackInstanceKey);
    PLAIN_FIELD(opaqueNetwork);
    PLAIN_FIELD(externalId);
    PLAIN_FIELD(pinnedPnic);
  }
};

struct VirtualNic : Record {
  std::string device;
  std::string key;
  std::string portgroup;
  Box<VirtualNicSpecification> spec;
  std::optional<std::string> port;

  bool operator==(const VirtualNic&) const = default;
  template <class V>
  void Visit(const VirtualNic& o, V& v) const {
    PLAIN_FIELD(device);
    PLAIN_FIELD(key);
    PLAIN_FIELD(portgroup);
    PLAIN_REQUIRED(spec);
    // port is optional and visited through PLAIN_KEY, after the required spec.
    PLAIN_KEY(port);
  }
};

// DnsConfig has a subclass in the catalogue: held through a Box.
struct DnsConfig : Derive<DnsConfig, Polymorphic<DnsConfig>> {
  bool dhcp = false;
  std::optional<std::string> virtualNicDevice;
  std::string hostName;
  std::string domainName;
  std::vector<std::string> address;
  std::vector<std::string> searchDomain;

  bool operator==(const DnsConfig&) const = default;
  template <class V>
  void Visit(const DnsConfig& o, V& v) const {
    PLAIN_FIELD(dhcp);
    PLAIN_FIELD(virtualNicDevice);
    PLAIN_FIELD(hostName);
    PLAIN_FIELD(domainName);
    PLAIN_FIELD(address);
    PLAIN_FIELD(searchDomain);
  }
};

struct NetworkInfo : Record {
  std::vector<Box<VirtualSwitch>> vswitch;
  std::vector<Box<Unused>> proxySwitch;
  std::vector<Box<PortGroup>> portgroup;
  std::vector<Box<PhysicalNic>> pnic;
  std::vector<Box<VirtualNic>> vnic;
  // The same VirtualNic type as vnic, kept as a separate list that is visited after it.
  std::vector<Box<VirtualNic>> consoleVnic;
  // Boxed so it may hold the DnsConfig subclass; the Visit shown covers the base fields.
  Box<DnsConfig> dnsConfig;
  Box<Unused> ipRouteConfig;
  Box<Unused> consoleIpRouteConfig;
  Box<Unused> routeTableInfo;
  std::vector<Box<Unused>> dhcp;
  std::vector<Box<Unused>> nat;
  std::optional<bool> ipV6Enabled;
  std::optional<bool> atBootIpV6Enabled;
  Box<Unused> ipSecConfig;
  Box<Unused> consoleIpSecConfig;
  std::vector<Box<Unused>> netStackInstance;
  std::vector<Box<Unused>> opaqueSwitch;
  std::vector<Box<Unused>> opaqueNetwork;

  bool operator==(const NetworkInfo&) const = default;
  template <class V>
  void Visit(const NetworkInfo& o, V& v) const {
    PLAIN_FIELD(vswitch);
    PLAIN_FIELD(proxySwitch);
    PLAIN_FIELD(portgroup);
    PLAIN_FIELD(pnic);
    PLAIN_FIELD(vnic);
    PLAIN_FIELD(consoleVnic);
    PLAIN_FIELD(dnsConfig);
    PLAIN_FIELD(ipRouteConfig);
    PLAIN_FIELD(consoleIpRouteConfig);
    PLAIN_FIELD(routeTableInfo);
    PLAIN_FIELD(dhcp);
    PLAIN_FIELD(nat);
    PLAIN_FIELD(ipV6Enabled);
    PLAIN_FIELD(atBootIpV6Enabled);
    PLAIN_FIELD(ipSecConfig);
    PLAIN_FIELD(consoleIpSecConfig);
    PLAIN_FIELD(netStackInstance);
    PLAIN_FIELD(opaqueSwitch);
    PLAIN_FIELD(opaqueNetwork);
  }
};

// --- The host's configuration

enum class LockdownMode { lockdownDisabled, lockdownNormal, lockdownStrict };

struct ConfigInfo : Record {
  // host is a plain MoRef and always present, whereas localSwapDatastore below is an optional
  // MoRef.
  MoRef host;
  Box<AboutInfo> product;
  Box<Unused> hyperThread;
  Box<Unused> consoleReservation;
  Box<Unused> virtualMachineReservation;
  Box<StorageDeviceInfo> storageDevice;
  Box<Unused> multipathState;
  Box<Unused> fileSystemVolume;
  std::vector<std::string> systemFile;
  Box<NetworkInfo> network;
  Box<Unused> lumet;
  Box<Unused> virtualNicManagerInfo;
  Box<Unused> capabilities;
  Box<Unused> datastoreCapabilities;
  Box<NetOffloadCapabilities> offloadCapabilities;
  Box<Unused> service;
  Box<Unused> firewall;
  Box<Unused> autoStart;
  Box<Unused> activeDiagnosticPartition;
  std::vector<Box<OptionValue>> option;
  std::vector<Box<Unused>> optionDef;
  std::optional<std::string> datastorePrincipal;
  std::optional<MoRef> localSwapDatastore;
  Box<Unused> systemSwapConfiguration;
  Box<Unused> systemResources;
  Box<Unused> dateTimeInfo;
  Box<Unused> flags;
  std::optional<bool> adminDisabled;
  std::optional<LockdownMode> lockdownMode;
  Box<Unused> ipmi;
  Box<Unused> sslThumbprintInfo;
  std::vector<Box<Unused>> sslThumbprintData;
  // Plain vector of signed char, so no certificate and an empty one are the same value.
  std::vector<signed char> certificate;
  std::vector<Box<Unused>> pciPassthruInfo;
  Box<Unused> authenticationManagerInfo;
  std::vector<Box<Unused>> featureVersion;
  Box<Unused> powerSystemCapability;
  Box<Unused> powerSystemInfo;
  std::vector<Box<Unused>> cacheConfigurationInfo;
  std::optional<bool> wakeOnLanCapable;
  std::vector<Box<Unused>> featureCapability;
  std::vector<Box<Unused>> maskedFeatureCapability;
  Box<Unused> drelloConfigInfo;
  Box<Unused> torvaHostConfig;
  std::vector<std::string> domainList;
  // The checksums are optional vectors of unsigned char, so absent and empty differ here, unlike
  // certificate.
  std::optional<std::vector<unsigned char>> scriptCheckSum;
  std::optional<std::vector<unsigned char>> hostConfigCheckSum;
  std::vector<Box<Unused>> graphicsInfo;
  std::vector<std::string> sharedPassthruGpuTypes;
  std::vector<Box<Unused>> ioFilterInfo;

  bool operator==(const ConfigInfo&) const = default;
  template <class V>
  void Visit(const ConfigInfo& o, V& v) const {
    PLAIN_FIELD(host);
    // product is the root's only field visited through PLAIN_REQUIRED.
    PLAIN_REQUIRED(product);
    PLAIN_FIELD(hyperThread);
    PLAIN_FIELD(consoleReservation);
    PLAIN_FIELD(virtualMachineReservation);
    PLAIN_FIELD(storageDevice);
    PLAIN_FIELD(multipathState);
    PLAIN_FIELD(fileSystemVolume);
    PLAIN_FIELD(systemFile);
    PLAIN_FIELD(network);
    PLAIN_FIELD(lumet);
    PLAIN_FIELD(virtualNicManagerInfo);
    PLAIN_FIELD(capabilities);
    PLAIN_FIELD(datastoreCapabilities);
    PLAIN_FIELD(offloadCapabilities);
    PLAIN_FIELD(service);
    PLAIN_FIELD(firewall);
    PLAIN_FIELD(autoStart);
    PLAIN_FIELD(activeDiagnosticPartition);
    // Host options are visited in the order they are stored.
    PLAIN_FIELD(option);
    PLAIN_FIELD(optionDef);
    PLAIN_FIELD(datastorePrincipal);
    PLAIN_FIELD(localSwapDatastore);
    PLAIN_FIELD(systemSwapConfiguration);
    PLAIN_FIELD(systemResources);
    PLAIN_FIELD(dateTimeInfo);
    PLAIN_FIELD(flags);
    PLAIN_FIELD(adminDisabled);
    PLAIN_FIELD(lockdownMode);
    PLAIN_FIELD(ipmi);
    PLAIN_FIELD(sslThumbprintInfo);
    PLAIN_FIELD(sslThumbprintData);
    PLAIN_FIELD(certificate);
    PLAIN_FIELD(pciPassthruInfo);
    PLAIN_FIELD(authenticationManagerInfo);
    PLAIN_FIELD(featureVersion);
    PLAIN_FIELD(powerSystemCapability);
    PLAIN_FIELD(powerSystemInfo);
    PLAIN_FIELD(cacheConfigurationInfo);
    PLAIN_FIELD(wakeOnLanCapable);
    PLAIN_FIELD(featureCapability);
    PLAIN_FIELD(maskedFeatureCapability);
    PLAIN_FIELD(drelloConfigInfo);
    PLAIN_FIELD(torvaHostConfig);
    PLAIN_FIELD(domainList);
    PLAIN_FIELD(scriptCheckSum);
    PLAIN_FIELD(hostConfigCheckSum);
    PLAIN_FIELD(graphicsInfo);
    PLAIN_FIELD(sharedPassthruGpuTypes);
    PLAIN_FIELD(ioFilterInfo);
  }
};

}  // namespace Host
}  // namespace Plain
