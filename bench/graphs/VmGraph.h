// A virtual machine's configuration report: a Kel::Vm::ConfigInfo with 200
// devices of mixed classes (controllers, disks with flat backings, some of
// them with a parent disk, network cards of three classes, CD-ROM drives,
// keyboard and video card) and 200 extraConfig values holding strings.
#pragma once

#include <memory>

#include "graphs/VmPlain.h"
#include "pyrm/Any.h"
#include "support/Leaf.h"

namespace Bench {

struct VmConfigGraph {
  using PlainRoot = Plain::Vm::ConfigInfo;

  static constexpr const char* kName = "vm_config";
  static constexpr const char* kLibraryPrefix = "";
  static constexpr const char* kPlainPrefix = "";
  // A leaf five levels down: the content id of a disk's parent backing.
  static constexpr const char* kDeepLeaf = ".hardware.device[143].backing.parent.contentId";

  // A new graph (reference count 0).
  static Pyrm::Any* BuildLibrary();
  static std::unique_ptr<PlainRoot> BuildPlain();
  // The template keeps the device list, the backings and the extraConfig
  // keys: it matches the machine by its identity, devices and settings.
  static KeepList TemplateKeep() { return {"device", "backing", "extraConfig"}; }
};

}  // namespace Bench
