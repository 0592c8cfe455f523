// Shared fixtures of the change tests: graphs of every class in pairs, a
// small machine configuration with keyed devices, and snapshot trees keyed
// by id at every level with random edits of them.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/vm/SnapshotTree.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDevice.h"
#include "kel/vm/device/VirtualDisk.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "support/Graph.h"

namespace change_test {

inline void RegisterEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

// Pairs of different graphs of `type`: a full fill (registered subtypes in
// base-typed fields) against a random graph (null and shared values, null
// items, extreme values, NaNs unless `nan` is false), two random graphs,
// and an empty object against the full fill. f(a, b) is called for each.
template <class F>
void ForEachPair(Pyrm::DataObjectType* type, unsigned seed, F&& f, bool nan = true) {
  graph::Builder::Options options;
  options.maxDepth = 2;
  options.derived = true;
  graph::Builder full(options);
  graph::SeededSource s1(seed), s2(seed + 100003);
  graph::Builder::Options random;
  random.nan = nan;
  graph::Builder random1(&s1, random);
  graph::Builder random2(&s2, random);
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

// Snapshot trees whose children are keyed by id at every level: random
// trees and random edits of them (reorders, insertions, removals, renames
// at every level), at the root of an object and of a root array.
struct Node {
  int id;
  std::string name;
  std::vector<Node> children;
};

inline Strob::Ref<Kel::Vm::SnapshotTree> Build(const Node& node) {
  auto tree = Strob::MakeRef<Kel::Vm::SnapshotTree>();
  tree->id = node.id;
  tree->name = node.name;
  for (const Node& child : node.children) {
    tree->GetChildSnapshotList()->Append(Build(child).get());
  }
  return tree;
}

inline Node RandomTree(std::mt19937& rng, int id, int depth) {
  Node node{id, "n" + std::to_string(id), {}};
  const int children = depth > 0 ? static_cast<int>(rng() % 5) : 0;
  for (int i = 0; i < children; ++i) node.children.push_back(RandomTree(rng, i * 7 + 1, depth - 1));
  return node;
}

inline void Edit(std::mt19937& rng, Node& node, int& fresh) {
  if (rng() % 4 == 0) node.name += "'";
  auto& children = node.children;
  if (!children.empty() && rng() % 3 == 0) std::shuffle(children.begin(), children.end(), rng);
  if (!children.empty() && rng() % 3 == 0)
    children.erase(children.begin() + rng() % children.size());
  if (rng() % 3 == 0) {
    children.insert(children.begin() + rng() % (children.size() + 1), Node{fresh, "new", {}});
    ++fresh;
  }
  for (Node& child : children) Edit(rng, child, fresh);
}

}  // namespace change_test
