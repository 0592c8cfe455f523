// A consumer of the change library through find_package(Kel) and
// Kel::change (or pkg-config's kel-change): the keyed change report of two
// machine configurations and the JSON Patch from one to the other, as the
// library's documentation shows them.
#include <kel/change/Report.h>
#include <kel/vm/ConfigInfo.h>
#include <kel/vm/VirtualHardware.h>
#include <kel/vm/device/VirtualDisk.h>
#include <kel/vm/device/VirtualE1000.h>

#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>

using namespace Kel::Vm;

// Builds a disk whose key is what the report pairs devices by, returned as the base device type so
// it fits Config's initializer list.
Strob::Ref<Device::VirtualDevice> Disk(int key, long capacityInKB) {
  auto disk = Strob::MakeRef<Device::VirtualDisk>();
  disk->key = key;
  disk->capacityInKB = capacityInKB;
  return disk;
}

Strob::Ref<Device::VirtualDevice> Nic(int key) {
  auto nic = Strob::MakeRef<Device::VirtualE1000>();
  nic->key = key;
  return nic;
}

// Every configuration made here has the same name, so only memory and the device list can differ
// between two of them.
Strob::Ref<ConfigInfo> Config(int memoryMB,
                              std::initializer_list<Strob::Ref<Device::VirtualDevice>> devices) {
  auto config = Strob::MakeRef<ConfigInfo>();
  config->name = "web-01";
  config->SetHardware(new VirtualHardware());
  config->hardware->memoryMB = memoryMB;
  // Devices keep the order given, which fixes the indices that the report and the patch name.
  for (const auto& device : devices) config->hardware->GetDevice()->Append(device.get());
  return config;
}

int main() {
  auto before = Config(4096, {Disk(2000, 16777216), Nic(4000)});
  // Disk 2001 comes first and disk 2000 moves to index 1 with double the capacity; the network
  // card keeps key 4000, so neither expected text mentions it.
  auto after = Config(8192, {Disk(2001, 1048576), Disk(2000, 33554432), Nic(4000)});
  Kel::Change::ReportOptions options;
  options.KeyByType("kel.vm.device.VirtualDevice", "key");  // devices pair up by their key
  const std::string report =
      Kel::Change::ToString(Kel::Change::MakeReport(before.get(), after.get(), options));
  const std::string patch = Kel::Change::MakePatch(before.get(), after.get(), options);
  std::cout << report << patch << '\n';
  // The new disk is added whole at index 0, while disk 2000, paired by key despite moving, shows
  // only its capacity change at its new index.
  const std::string expectedReport =
      "modified .hardware.memoryMB: 4096 -> 8192\n"
      "added .hardware.device[0]: "
      "{\"_type\":\"kel.vm.device.VirtualDisk\",\"key\":2001,\"capacityInKB\":1048576}\n"
      "modified .hardware.device[1].capacityInKB: 16777216 -> 33554432\n";
  const std::string expectedPatch =
      R"([{"op":"replace","path":"/hardware/memoryMB","value":8192},)"
      R"({"op":"add","path":"/hardware/device/0",)"
      R"("value":{"_type":"kel.vm.device.VirtualDisk","key":2001,"capacityInKB":1048576}},)"
      R"({"op":"replace","path":"/hardware/device/1/capacityInKB","value":33554432}])";
  // Both texts are printed above before this check, so a mismatch can be compared by eye; a
  // nonzero exit status marks the consumer as failing.
  if (report != expectedReport || patch != expectedPatch) {
    std::fprintf(stderr, "unexpected report or patch\n");
    return 1;
  }
  return 0;
}
