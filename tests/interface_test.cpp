// Managed-object interfaces and the string constants of enumerations and
// methods.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kel/Constants.h"
#include "kel/ManagedEntity.h"
#include "kel/VirtualMachine.h"
#include "kel/host/DiskManager.Lease.h"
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

TEST(Interfaces, EveryMethodNameIsQualifiedByItsInterface) {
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
      EXPECT_EQ(std::string(type->GetMethod(i)).rfind(prefix, 0), 0u) << type->GetMethod(i);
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

}  // namespace
