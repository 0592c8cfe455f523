// Shared fixtures of the change tests: graphs of every class in pairs, and a
// small machine configuration with keyed devices.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Graph.h"
#include "kel/TaskInfo.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDevice.h"
#include "kel/vm/device/VirtualDisk.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"

namespace change_test {

inline void RegisterEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

// Pairs of different graphs of `type`: a full fill (registered subtypes in
// base-typed fields) against a random graph (null and shared values, null
// items, extreme values), two random graphs, and an empty object against
// the full fill. f(a, b) is called for each.
template <class F>
void ForEachPair(Pyrm::DataObjectType* type, unsigned seed, F&& f) {
  graph::Builder::Options options;
  options.maxDepth = 2;
  options.derived = true;
  graph::Builder full(options);
  graph::SeededSource s1(seed), s2(seed + 100003);
  graph::Builder random1(&s1, graph::Builder::Options());
  graph::Builder random2(&s2, graph::Builder::Options());
  Strob::Ref<Pyrm::DataObject> a(full.NewData(*type));
  Strob::Ref<Pyrm::DataObject> b(random1.NewData(*type));
  Strob::Ref<Pyrm::DataObject> c(random2.NewData(*type));
  Strob::Ref<Pyrm::DataObject> empty(type->CreateInstance());
  f(a.get(), b.get());
  f(b.get(), c.get());
  f(empty.get(), a.get());
}

// Disks given as (key, capacity in KB).
using Disks = std::vector<std::pair<int, long>>;

inline Strob::Ref<Kel::Vm::VirtualHardware> Hardware(const Disks& disks) {
  auto hardware = Strob::MakeRef<Kel::Vm::VirtualHardware>();
  hardware->numCPU = 2;
  hardware->memoryMB = 4096;
  for (const auto& [key, capacity] : disks) {
    auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
    disk->key = key;
    disk->capacityInKB = capacity;
    hardware->GetDevice()->Append(disk.get());
  }
  return hardware;
}

}  // namespace change_test
