// A large host's configuration report: a Kel::Host::ConfigInfo with its
// storage (6 host bus adapters, 400 SCSI disks, multipathing with 4 paths
// per disk, the plug-store topology of those paths) and its network
// (4 virtual switches, 64 port groups, 8 physical and 4 virtual NICs), plus
// 100 advanced options of mixed value types.
#pragma once

#include <memory>

#include "graphs/HostPlain.h"
#include "pyrm/Any.h"
#include "support/Leaf.h"

namespace Bench {

struct HostConfigGraph {
  using PlainRoot = Plain::Host::ConfigInfo;

  static constexpr const char* kName = "host_config";
  static constexpr const char* kLibraryPrefix = "";
  static constexpr const char* kPlainPrefix = "";
  // A leaf seven levels down: the target port name of a path of a disk.
  static constexpr const char* kDeepLeaf =
      ".storageDevice.multipathInfo.lun[250].path[2].transport.portWorldWideName";

  // A new graph (reference count 0).
  static Pyrm::Any* BuildLibrary();
  static std::unique_ptr<PlainRoot> BuildPlain();
  // The template keeps the storage and network structure with its keys and
  // names, and leaves out the optional details.
  static KeepList TemplateKeep() {
    return {"storageDevice",     "hostBusAdapter", "scsiLun", "multipathInfo", "lun",    "path",
            "plugStoreTopology", "adapter",        "target",  "device",        "plugin", "network",
            "vswitch",           "portgroup",      "pnic",    "vnic",          "port"};
  }
};

}  // namespace Bench
