// A consumer of the JSON codec through find_package(Kel) and Kel::json (or
// pkg-config's kel-json): encodes a configuration with a derived device in
// a base-typed array, and prints it for people.
#include <kel/json/Json.h>
#include <kel/vm/ConfigSpec.h>
#include <kel/vm/device/VirtualDeviceSpec.h>
#include <kel/vm/device/VirtualDisk.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  spec->name = "web-01";
  spec->memoryMB = 8192;
  auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
  disk->key = 2000;
  auto change = Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>();
  change->operation = Kel::Vm::Device::VirtualDeviceSpec::Operation::add;
  change->SetDevice(disk.get());
  spec->GetDeviceChange()->Append(change.get());

  const std::string text = Kel::Json::Encode(*spec);
  std::cout << text << '\n' << *spec << '\n';
  const bool ok = text.rfind(R"({"_type":"kel.vm.ConfigSpec",)", 0) == 0 &&
                  text.find(R"("name":"web-01")") != std::string::npos &&
                  text.find(R"("memoryMB":8192)") != std::string::npos &&
                  text.find(R"("operation":"add")") != std::string::npos &&
                  text.find(R"("device":{"_type":"kel.vm.device.VirtualDisk","key":2000)") !=
                      std::string::npos &&
                  Kel::ToString(*spec).find("\n  \"name\": \"web-01\",\n") != std::string::npos;
  if (!ok) std::fprintf(stderr, "unexpected JSON text\n");
  return ok ? 0 : 1;
}
