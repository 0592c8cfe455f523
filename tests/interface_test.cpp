// Managed-object interfaces and the string constants of enumerations and
// methods.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kel/Constants.h"
#include "kel/ManagedEntity.h"
#include "kel/VirtualMachine.h"
#include "kel/host/DiskManager.Lease.h"
#include "kel/host/HardwareStatusInfo.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

// The smallest implementation of an interface: a counted object that
// answers its reference.
class FakeVirtualMachine : public Strob::ObjectImpl, public Kel::VirtualMachine {
 public:
  Pyrm::MoRef* _GetMoRef() const override { return nullptr; }
  std::string _GetMoId() const override { return "vm-1"; }
};

TEST(Interfaces, AnswerTheirCachedDescriptor) {
  Strob::Ref<FakeVirtualMachine> vm(new FakeVirtualMachine());
  Pyrm::Type* type = vm->_GetType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, vm->_GetType());
  EXPECT_EQ(type, Pyrm::GetType<Kel::VirtualMachine>());
  auto* managed = dynamic_cast<Pyrm::ManagedObjectType*>(type);
  ASSERT_NE(managed, nullptr);
  EXPECT_STREQ(managed->GetName(), "kel.VirtualMachine");
  EXPECT_EQ(managed->GetBase(), Pyrm::GetType<Kel::ManagedEntity>());
  // Every ancestor is held once through the virtual bases.
  Kel::ManagedEntity& entity = *vm;
  EXPECT_EQ(entity._GetType(), type);
}

// "kel.cluster.Action" as C++ components: {"Kel", "Cluster", "Action"} (the
// schema writes namespaces with a lower-case first letter).
std::vector<std::string> CppComponents(const std::string& schema) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= schema.size()) {
    const std::size_t end = std::min(schema.find('.', start), schema.size());
    parts.push_back(schema.substr(start, end - start));
    parts.back()[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(parts.back()[0])));
    start = end + 1;
  }
  return parts;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The exported string constant `scope::name` (a static member or a
// namespace-scope variable), found by its symbol; null when not exported.
const char* const* FindConstant(const std::vector<std::string>& scope, const std::string& name) {
  std::string symbol = "_ZN";
  for (const std::string& part : scope) symbol += std::to_string(part.size()) + part;
  symbol += std::to_string(name.size()) + name + "E";
  return static_cast<const char* const*>(dlsym(RTLD_DEFAULT, symbol.c_str()));
}

TEST(Interfaces, EveryMethodNameIsQualifiedByItsInterfaceAndHasItsConstant) {
  std::vector<Pyrm::ManagedObjectType*> interfaces;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto* managed = dynamic_cast<Pyrm::ManagedObjectType*>(type);
        if (managed != nullptr && std::strncmp(managed->GetName(), "kel.", 4) == 0) {
          static_cast<std::vector<Pyrm::ManagedObjectType*>*>(context)->push_back(managed);
        }
      },
      &interfaces);
  ASSERT_EQ(interfaces.size(), 175u);
  std::size_t methods = 0;
  for (const Pyrm::ManagedObjectType* type : interfaces) {
    const std::string prefix = std::string(type->GetName()) + ".";
    for (std::size_t i = 0; i < type->GetMethodCount(); ++i) {
      const std::string method = type->GetMethod(i);
      EXPECT_EQ(method.rfind(prefix, 0), 0u) << method;
      // The interface's constant METHOD_NAME holds the method's name.
      const char* const* constant = FindConstant(CppComponents(type->GetName()),
                                                 "METHOD_" + Upper(method.substr(prefix.size())));
      ASSERT_NE(constant, nullptr) << method;
      EXPECT_EQ(*constant, method);
    }
    methods += type->GetMethodCount();
  }
  EXPECT_EQ(methods, 1112u);
}

TEST(Constants, HoldTheSchemaNames) {
  EXPECT_STREQ(Kel::VirtualMachine::METHOD_RECONFIGURE, "kel.VirtualMachine.reconfigure");
  EXPECT_STREQ(Kel::Host::DiskManager::Lease::METHOD_RENEW, "kel.host.DiskManager.Lease.renew");
  EXPECT_STREQ(Kel::ManagedEntity::STATUS_GREEN, "green");
  EXPECT_STREQ(Kel::CONFIGSPECOPERATION_EDIT, "edit");
  EXPECT_STREQ(Kel::Vm::Device::VirtualDeviceSpec::OPERATION_ADD, "add");
  static_assert(sizeof(Kel::Vm::Device::VirtualSCSIController::Sharing) == 4);
  const auto* sharing = dynamic_cast<Pyrm::EnumType*>(
      Pyrm::GetType<Kel::Vm::Device::VirtualSCSIController::Sharing>());
  ASSERT_NE(sharing, nullptr);
  ASSERT_GE(sharing->GetValueCount(), 1u);
  EXPECT_STREQ(sharing->GetValue(0), Kel::Vm::Device::VirtualSCSIController::SHARING_NOSHARING);
}

// Every enumeration has a descriptor, found by its name (and by its native
// type where it has one), whose values are the strings of the constants the
// library exports: value i of enumeration N in scope S is S::N_VALUE.
TEST(Enumerations, EveryOneIsRegisteredWithTheValuesOfItsConstants) {
  std::vector<Pyrm::EnumType*> enums;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto* e = dynamic_cast<Pyrm::EnumType*>(type);
        if (e != nullptr && std::strncmp(e->GetName(), "kel.", 4) == 0) {
          static_cast<std::vector<Pyrm::EnumType*>*>(context)->push_back(e);
        }
      },
      &enums);
  ASSERT_EQ(enums.size(), 340u);
  std::size_t native = 0;
  std::size_t values = 0;
  for (const Pyrm::EnumType* e : enums) {
    SCOPED_TRACE(e->GetName());
    EXPECT_EQ(Pyrm::TypeRegistry::Find(e->GetName()), e);
    if (e->GetTypeInfo() != nullptr) {
      ++native;
      EXPECT_EQ(Pyrm::TypeRegistry::Find(*e->GetTypeInfo()), e);
    } else {
      EXPECT_EQ(e->GetArrayType(), nullptr);
    }
    std::vector<std::string> scope = CppComponents(e->GetName());
    const std::string name = Upper(scope.back());
    scope.pop_back();
    ASSERT_GT(e->GetValueCount(), 0u);
    for (std::size_t i = 0; i < e->GetValueCount(); ++i, ++values) {
      const char* const* constant = FindConstant(scope, name + "_" + Upper(e->GetValue(i)));
      ASSERT_NE(constant, nullptr) << e->GetValue(i);
      EXPECT_STREQ(*constant, e->GetValue(i));
    }
  }
  EXPECT_EQ(native, 53u);
  EXPECT_EQ(values, 1556u);
  // One of each: a namespace scope and a class scope without native type.
  const auto* operation =
      dynamic_cast<Pyrm::EnumType*>(Pyrm::TypeRegistry::Find("kel.CONFIGSPECOPERATION"));
  ASSERT_NE(operation, nullptr);
  ASSERT_EQ(operation->GetValueCount(), 3u);
  EXPECT_STREQ(operation->GetValue(1), Kel::CONFIGSPECOPERATION_EDIT);
  const auto* status =
      dynamic_cast<Pyrm::EnumType*>(Pyrm::TypeRegistry::Find("kel.host.HardwareStatusInfo.STATUS"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetTypeInfo(), nullptr);
  ASSERT_EQ(status->GetValueCount(), 4u);
  EXPECT_STREQ(status->GetValue(1), Kel::Host::HardwareStatusInfo::STATUS_GREEN);
}

}  // namespace
