// A change to a virtual machine's configuration, end to end: build a
// specification, name the method it is for, compare two reports, match a
// template, measure, raise and catch a fault, and release everything.
// Given a folder, it also writes the two versions of the report there as
// JSON (before.json, after.json), for the `kel` tool to compare.
#include <kel/Kel.h>
#include <kel/json/Json.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

unsigned long charged = 0;

// Charges every heap block at its size rounded up to 16 bytes.
unsigned long RoundTo16(unsigned long bytes) {
  ++charged;
  return (bytes + 15) / 16 * 16;
}

Kel::Vm::ConfigInfo* NewConfigInfo(long memoryMB, int diskKey) {
  auto* info = new Kel::Vm::ConfigInfo();
  info->name = "web-01";
  info->guestId = "otherLinux64Guest";
  auto* hardware = new Kel::Vm::VirtualHardware();
  hardware->numCPU = 2;
  hardware->memoryMB = static_cast<int>(memoryMB);
  auto* disk = new Kel::Vm::Device::VirtualDisk();
  disk->key = diskKey;
  disk->capacityInKB = 16L * 1024 * 1024;
  hardware->GetDevice()->Append(disk);
  info->SetHardware(hardware);
  return info;
}

// Writes `object` as indented JSON to DIR/NAME; false when it cannot.
bool WriteJson(const std::string& dir, const char* name, const Pyrm::DataObject& object) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << Kel::Json::Encode(object, {/*indent=*/true}) << '\n';
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    std::printf("%-58s %s\n", what, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
  };

  // 1. A specification that states only what changes.
  auto* spec = new Kel::Vm::ConfigSpec();
  spec->IncRef();
  spec->name = std::string("web-01-renamed");
  spec->memoryMB = 8192L;
  auto* change = new Kel::Vm::Device::VirtualDeviceSpec();
  change->operation = Kel::Vm::Device::VirtualDeviceSpec::Operation::add;
  change->SetDevice(new Kel::Vm::Device::VirtualDisk());
  spec->GetDeviceChange()->Append(change);
  check(spec->deviceChange->GetLength() == 1, "device change attached through the array getter");

  // 2. Its runtime type, and the method it is meant for.
  std::printf("runtime type: %s, method: %s, operation constant: %s\n", spec->_GetType()->GetName(),
              Kel::VirtualMachine::METHOD_RECONFIGURE,
              Kel::Vm::Device::VirtualDeviceSpec::OPERATION_ADD);
  check(std::string(spec->_GetType()->GetName()) == "kel.vm.ConfigSpec", "runtime type");

  // 3. Two versions of the report: what changed, whether a template
  //    matches, and how much memory one holds.
  auto* before = NewConfigInfo(4096, 2000);
  auto* after = NewConfigInfo(8192, 2001);
  before->IncRef();
  after->IncRef();
  Pyrm::PropertyDiffSet diffs;
  before->_DiffProperties(after, "config", diffs);
  for (const Pyrm::PropertyPath& path : diffs.changedPaths) {
    std::printf("changed: %s\n", path.ToString().c_str());
  }
  check(diffs.Size() == 2, "two changed paths between the versions");

  auto* templ = new Kel::Vm::ConfigInfo(*before);  // a copy shares nothing
  templ->IncRef();
  templ->annotation.Unset();
  check(before->_IsEqual(templ, true), "the report matches its template");
  templ->name = "db-01";
  check(!before->_IsEqual(templ, true), "a changed required field does not match");

  if (argc > 1) {
    check(WriteJson(argv[1], "before.json", *before) && WriteJson(argv[1], "after.json", *after),
          "both versions written as JSON");
  }

  const unsigned long size = after->_GetSize(RoundTo16);
  std::printf("the new report holds %lu bytes in %lu blocks\n", size, charged);
  check(size > sizeof(Kel::Vm::ConfigInfo), "size accounting");

  // 4. The operation fails: a fault raised and caught by its family.
  auto* fault = new Kel::Fault::InvalidState();
  fault->IncRef();
  fault->msg = "the virtual machine is powered on";
  try {
    fault->Throw();
  } catch (const Kel::Fault::KelFault::Exception& e) {
    std::printf("caught %s: %s\n", e.what(), e.GetFault()->msg.c_str());
    check(e.GetFault() == fault, "the caught exception carries the fault");
  }
  check(fault->GetRefCount() == 1, "the exception released its reference");

  // 5. The last references go; everything held is released with them.
  for (Pyrm::Any* object : {static_cast<Pyrm::Any*>(spec), static_cast<Pyrm::Any*>(before),
                            static_cast<Pyrm::Any*>(after), static_cast<Pyrm::Any*>(templ),
                            static_cast<Pyrm::Any*>(fault)}) {
    object->DecRef();
  }
  std::printf("%s\n", failures == 0 ? "example completed" : "example FAILED");
  return failures == 0 ? 0 : 1;
}
