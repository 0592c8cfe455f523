// One check over every data-object and fault class of the catalogue,
// driven by the type registry: each class is built, filled, cloned,
// compared, diffed and measured through its descriptor.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/fault/KelFault.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"
#include "support/TestSupport.h"

namespace {

using graph::ClearOptional;
using graph::Diff;
using graph::IsOptional;
using graph::Mutate;
using graph::Text;
using kel_test::Identity;

using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;

// Collects every registered DataObjectType whose name begins with "kel.", passing the vector
// through the callback's context pointer. The result is sorted by name with strcmp, so parameter
// order and generated test names do not depend on registration order.
std::vector<DataObjectType*> CatalogueTypes() {
  std::vector<DataObjectType*> types;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto* data = dynamic_cast<DataObjectType*>(type);
        if (data != nullptr && std::strncmp(data->GetName(), "kel.", 4) == 0) {
          static_cast<std::vector<DataObjectType*>*>(context)->push_back(data);
        }
      },
      &types);
  std::sort(types.begin(), types.end(),
            [](auto* a, auto* b) { return std::strcmp(a->GetName(), b->GetName()) < 0; });
  return types;
}

// Declared ahead because Fill and NewFilled call each other.
Pyrm::Any* NewFilled(Pyrm::Type* type, int seed, int depth);

// Tries each supported element type in turn and appends one value derived from the seed; for
// example, seed 105 gives 105000 for long and 105.25 for double. The check afterwards requires
// length 1, so an element type with no branch here fails with its type name.
void FillPrimitiveArray(Pyrm::Any* array, int seed) {
  if (auto* a = dynamic_cast<Pyrm::Array<int>*>(array)) a->Append(seed);
  if (auto* a = dynamic_cast<Pyrm::Array<long>*>(array)) a->Append(seed * 1000L);
  if (auto* a = dynamic_cast<Pyrm::Array<short>*>(array)) a->Append(static_cast<short>(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<signed char>*>(array))
    a->Append(static_cast<signed char>(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<double>*>(array)) a->Append(seed + 0.25);
  if (auto* a = dynamic_cast<Pyrm::Array<std::string>*>(array)) a->Append(Text(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<Pyrm::TypeName>*>(array)) a->Append(Text(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<Pyrm::PropertyPath>*>(array)) a->Append(Text(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<Pyrm::Uri>*>(array)) a->Append(Text(seed));
  if (auto* a = dynamic_cast<Pyrm::Array<Kel::TaskInfo::State>*>(array)) {
    a->Append(Kel::TaskInfo::State::success);
  }
  if (auto* a =
          dynamic_cast<Pyrm::Array<Kel::Vm::Device::VirtualSCSIController::Sharing>*>(array)) {
    a->Append(Kel::Vm::Device::VirtualSCSIController::Sharing::physicalSharing);
  }
  ASSERT_EQ(static_cast<Pyrm::Collection*>(array)->GetCollectionLength(), 1u)
      << "no fill for " << array->_GetType()->GetName();
}

// Sets every field of the chain to a value that differs from its default.
void Fill(DataObject* object, const DataObjectType& type, int seed, int depth) {
  // Walks GetAllField, so inherited fields are filled too. The formula v = seed * 100 + i + 1
  // gives each field its own value: seed 1 gives field 0 the value 101 and field 4 the value 105.
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const FieldInfo& f = type.GetAllField(i);
    const int v = seed * 100 + static_cast<int>(i) + 1;
    switch (f.kind) {
      case FieldKind::Bool:
        f.Value<bool>(object) = true;
        break;
      case FieldKind::Byte:
        // v % 100 + 1 keeps the byte within 1..100, so it fits a signed char and is never 0; for
        // example, v = 101 stores 2.
        f.Value<signed char>(object) = static_cast<signed char>(v % 100 + 1);
        break;
      case FieldKind::Short:
        f.Value<short>(object) = static_cast<short>(v);
        break;
      case FieldKind::Int:
        f.Value<int>(object) = v;
        break;
      case FieldKind::Long:
        f.Value<long>(object) = v * 7L;
        break;
      case FieldKind::Float:
        f.Value<float>(object) = static_cast<float>(v) + 0.5f;
        break;
      case FieldKind::Double:
        f.Value<double>(object) = v + 0.5;
        break;
      case FieldKind::Enum:
        f.SetEnum(object, 1);
        break;
      case FieldKind::String:
        f.Value<std::string>(object) = Text(v);
        break;
      case FieldKind::DateTime:
        f.Value<Strob::System::DateTime>(object) = Strob::System::DateTime::FromUtcTime(v * 1000L);
        break;
      case FieldKind::Binary:
        f.Value<std::vector<unsigned char>>(object) = {1, 2, 3};
        break;
      case FieldKind::TypeName:
        f.Value<Pyrm::TypeName>(object) = Text(v);
        break;
      case FieldKind::PropertyPath:
        f.Value<Pyrm::PropertyPath>(object) = Text(v);
        break;
      case FieldKind::MethodName:
        f.Value<Pyrm::MethodName>(object) = Text(v);
        break;
      case FieldKind::Uri:
        f.Value<Pyrm::Uri>(object) = Text(v);
        break;
      case FieldKind::OptionalBool:
        // For an optional, being set is what differs from the default, so the value false is
        // enough.
        f.Value<Strob::Optional<bool>>(object) = false;
        break;
      case FieldKind::OptionalShort:
        f.Value<Strob::Optional<short>>(object) = static_cast<short>(v);
        break;
      case FieldKind::OptionalInt:
        f.Value<Strob::Optional<int>>(object) = v;
        break;
      case FieldKind::OptionalLong:
        f.Value<Strob::Optional<long>>(object) = v * 3L;
        break;
      case FieldKind::OptionalFloat:
        f.Value<Strob::Optional<float>>(object) = v + 0.25f;
        break;
      case FieldKind::OptionalEnum:
        f.SetOptionalEnum(object, true, 1);
        break;
      case FieldKind::OptionalString:
        f.Value<Strob::Optional<std::string>>(object) = Text(v);
        break;
      case FieldKind::OptionalDateTime:
        f.Value<Strob::Optional<Strob::System::DateTime>>(object) =
            Strob::System::DateTime::FromUtcTime(v * 10L);
        break;
      case FieldKind::OptionalBinary:
        f.Value<Strob::Optional<std::vector<unsigned char>>>(object) =
            std::vector<unsigned char>{9};
        break;
      case FieldKind::OptionalTypeName:
        f.Value<Strob::Optional<Pyrm::TypeName>>(object) = Pyrm::TypeName(Text(v));
        break;
      case FieldKind::OptionalPropertyPath:
        f.Value<Strob::Optional<Pyrm::PropertyPath>>(object) = Pyrm::PropertyPath(Text(v));
        break;
      case FieldKind::OptionalMethodName:
        f.Value<Strob::Optional<Pyrm::MethodName>>(object) = Pyrm::MethodName(Text(v));
        break;
      case FieldKind::Data:
      case FieldKind::MoRef:
      case FieldKind::AnyRef:
        // Held objects are built one level deeper, which is how NewFilled bounds the recursion.
        f.SetReference(object, NewFilled(f.type, v, depth + 1));
        break;
      case FieldKind::DataArray:
      case FieldKind::MoRefArray:
      case FieldKind::AnyArray: {
        // The array is created on demand, its item type comes from the array's descriptor, and one
        // filled item is appended. An ASSERT failure returns from Fill only, which leaves the
        // later fields unfilled.
        auto* array = static_cast<Pyrm::DataArrayBase*>(f.GetOrCreateArray(object));
        ASSERT_NE(array, nullptr) << f.name;
        auto* item = static_cast<Pyrm::ArrayType*>(f.type)->GetItemType();
        ASSERT_TRUE(array->AppendAny(NewFilled(item, v, depth + 1))) << f.name;
        break;
      }
      case FieldKind::PrimitiveArray:
        FillPrimitiveArray(f.GetOrCreateArray(object), v);
        break;
    }
  }
}

// A new value of `type` (count 0); data objects are filled to a small depth.
Pyrm::Any* NewFilled(Pyrm::Type* type, int seed, int depth) {
  // MoRef fields get a reference of class ManagedEntity with the seed as text, and Any fields get
  // a boxed int; other non-data types yield nullptr. Data objects are filled only at depth 0 and
  // 1, so objects at depth 2 keep their defaults and self-referencing classes stop there.
  if (type == &Pyrm::Builtin::kMoRef) return new Pyrm::MoRef("ManagedEntity", Text(seed));
  if (type == &Pyrm::Builtin::kAny) return new Pyrm::Boxed<int>(seed);
  auto* data = dynamic_cast<DataObjectType*>(type);
  if (data == nullptr) return nullptr;
  DataObject* object = data->CreateInstance();
  if (depth < 2) Fill(object, *data, seed, depth);
  return object;
}

// What _GetSize must charge with the identity function, field by field.
unsigned long ExpectedSize(const DataObject* object, const DataObjectType& type) {
  // Starts from the instance size and adds heap storage: string capacities, set optional strings,
  // and the recursive size of held references and arrays. All other kinds add nothing.
  unsigned long size = type.GetInstanceSize();
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const FieldInfo& f = type.GetAllField(i);
    switch (f.kind) {
      case FieldKind::String:
        size += f.Value<std::string>(object).capacity();
        break;
      case FieldKind::PropertyPath:
        size += f.Value<Pyrm::PropertyPath>(object).ToString().capacity();
        break;
      case FieldKind::OptionalString: {
        const std::string* s = f.Value<Strob::Optional<std::string>>(object).Get();
        // A set optional string adds its capacity plus sizeof(std::string), except keyRef fields,
        // which add only the capacity. An unset optional string adds nothing.
        if (s != nullptr) size += (f.keyRef ? 0 : sizeof(std::string)) + s->capacity();
        break;
      }
      case FieldKind::OptionalPropertyPath: {
        const auto& p = f.Value<Strob::Optional<Pyrm::PropertyPath>>(object);
        if (p.IsSet()) size += p->ToString().capacity();
        break;
      }
      case FieldKind::Data:
      case FieldKind::MoRef:
      case FieldKind::AnyRef:
        if (Pyrm::Any* held = f.GetReference(object)) size += held->_GetSize(Identity);
        break;
      case FieldKind::DataArray:
      case FieldKind::MoRefArray:
      case FieldKind::AnyArray:
      case FieldKind::PrimitiveArray:
        if (Pyrm::Any* held = f.GetArray(object)) size += held->_GetSize(Identity);
        break;
      default:
        break;
    }
  }
  return size;
}

std::string Demangle(const std::type_info& type) {
  // __cxa_demangle allocates with malloc, so the unique_ptr frees the result with std::free. On a
  // nonzero status the mangled name is returned instead.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 ? name.get() : type.name();
}

// The exception class of a fault and its ancestors, read from the type
// information of the exception object: every level derives, singly and
// publicly, from the exception class of the fault's base, so a handler for
// any ancestor's exception class catches it.
void CheckExceptionChain(DataObject* object, const DataObjectType& type) {
  auto* fault = dynamic_cast<Pyrm::MethodFault*>(object);
  ASSERT_NE(fault, nullptr);
  // Owned here so the exception is deleted after the check. It must point back to this fault and
  // report the type name from what().
  std::unique_ptr<Pyrm::MethodFault::Exception> created(fault->CreateException());
  EXPECT_EQ(created->GetFault(), fault);
  EXPECT_STREQ(created->what(), type.GetName());
  const Pyrm::MethodFault::Exception& exception = *created;
  const std::type_info* level = &typeid(exception);
  // Walks the descriptor chain and the exception's type_info chain in step, and each level must be
  // the class name plus "::Exception". The walk stops at DynamicData, whose level is not compared.
  for (const DataObjectType* t = &type; t != nullptr; t = t->GetBase()) {
    if (t->GetTypeInfo() == &typeid(Pyrm::DynamicData)) break;
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(Demangle(*level), Demangle(*t->GetTypeInfo()) + "::Exception");
    // Only single-inheritance type_info exposes a base class. Anything else sets level to null,
    // which fails the check at the next level.
    const auto* single = dynamic_cast<const abi::__si_class_type_info*>(level);
    level = single != nullptr ? single->__base_type : nullptr;
  }
  ASSERT_NE(level, nullptr);
  // The exception class above the last fault level must be Strob::Exception itself.
  EXPECT_EQ(*level, typeid(Strob::Exception));

  // Thrown and caught through the root's handler, and through KelFault's
  // exactly when the fault belongs to that family.
  const int count = fault->GetRefCount();
  bool kelFamily = false;
  try {
    // The KelFault handler is listed first, so members of that family land there. All other faults
    // fall to the MethodFault handler, where the caught class must equal the class of the created
    // exception.
    fault->Throw();
  } catch (Kel::Fault::KelFault::Exception& e) {
    kelFamily = true;
    EXPECT_EQ(e.GetFault(), fault);
  } catch (Pyrm::MethodFault::Exception& e) {
    EXPECT_EQ(e.GetFault(), fault);
    EXPECT_EQ(typeid(e), typeid(exception));
  }
  EXPECT_EQ(kelFamily, type.IsSubtypeOf(Pyrm::GetType<Kel::Fault::KelFault>()));
  EXPECT_EQ(fault->GetRefCount(), count);
}

// Pins the class counts at 2124 data objects and 706 faults, 2830 in all; adding or removing a
// class changes them.
TEST(Catalogue, EveryClassIsRegistered) {
  const std::vector<DataObjectType*> types = CatalogueTypes();
  std::size_t faults = 0;
  for (DataObjectType* t : types) faults += t->IsFault() ? 1 : 0;
  EXPECT_EQ(types.size() - faults, 2124u);
  EXPECT_EQ(faults, 706u);
}

class EveryType : public ::testing::TestWithParam<DataObjectType*> {};

TEST_P(EveryType, FollowsThePattern) {
  DataObjectType& type = *GetParam();
  SCOPED_TRACE(type.GetName());
  Strob::Ref<DataObject> full(type.CreateInstance());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->_GetDataType(), &type);
  EXPECT_EQ(full->_GetType(), &type);
  // Every field, inherited ones included, is set from seed 1 before any comparison.
  Fill(full.Get(), type, 1, 0);

  // A clone is equal, shows no differences and shares no reference.
  Strob::Ref<DataObject> clone(static_cast<DataObject*>(full->_Clone()));
  const DataObject& original = *full;
  const DataObject& copy = *clone;
  EXPECT_EQ(typeid(copy), typeid(original));
  EXPECT_TRUE(clone->_IsEqual(full.Get(), false));
  EXPECT_TRUE(full->_IsEqual(clone.Get(), false));
  EXPECT_TRUE(Diff(full.Get(), clone.Get(), "x").empty());
  // The clone and the original measure the same, and that measure must equal the field-by-field
  // sum from ExpectedSize.
  EXPECT_EQ(clone->_GetSize(Identity), full->_GetSize(Identity));
  EXPECT_EQ(full->_GetSize(Identity), ExpectedSize(full.Get(), type));

  bool anyOptional = false;
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const FieldInfo& f = type.GetAllField(i);
    // Unequal pointers for every reference and array field show that the clone copied them deeply.
    if (Pyrm::IsReferenceKind(f.kind)) {
      EXPECT_NE(f.GetReference(clone.Get()), f.GetReference(full.Get())) << f.name;
    }
    if (Pyrm::IsArrayKind(f.kind)) {
      EXPECT_NE(f.GetArray(clone.Get()), f.GetArray(full.Get())) << f.name;
    }
    anyOptional = anyOptional || IsOptional(f);

    // One changed field: unequal, and exactly its path (faults report their own path).
    Strob::Ref<DataObject> changed(static_cast<DataObject*>(full->_Clone()));
    if (!Mutate(changed.Get(), f)) continue;
    EXPECT_FALSE(full->_IsEqual(changed.Get(), false)) << f.name;
    // A changed fault is reported under the root path alone, while other classes report the root
    // plus the field name, for example "x.name".
    const std::string expected = type.IsFault() ? "x" : "x." + std::string(f.name);
    EXPECT_EQ(Diff(full.Get(), changed.Get(), "x"), std::vector<std::string>{expected}) << f.name;
    // Only required fields are checked with the partial flag, since a changed required field still
    // counts in a partial comparison.
    if (!IsOptional(f)) {
      EXPECT_FALSE(full->_IsEqual(changed.Get(), true)) << f.name;  // a required field still counts
    }
  }

  // With every optional field unset the object is a partial template of the full one.
  Strob::Ref<DataObject> templ(static_cast<DataObject*>(full->_Clone()));
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const FieldInfo& f = type.GetAllField(i);
    if (IsOptional(f)) ClearOptional(templ.Get(), f);
  }
  EXPECT_TRUE(full->_IsEqual(templ.Get(), true));
  if (anyOptional) {
    EXPECT_FALSE(full->_IsEqual(templ.Get(), false));
  }

  if (type.IsFault()) CheckExceptionChain(full.Get(), type);

  // Null and foreign values.
  EXPECT_FALSE(full->_IsEqual(nullptr, false));
  // Against null, the diff names the root path itself.
  EXPECT_EQ(Diff(full.Get(), nullptr, "x"), std::vector<std::string>{"x"});
  Strob::Ref<Pyrm::MoRef> foreign(new Pyrm::MoRef("Folder", "f"));
  // A MoRef is of a foreign class, so it is unequal even with the partial flag.
  EXPECT_FALSE(full->_IsEqual(foreign.Get(), true));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryType, ::testing::ValuesIn(CatalogueTypes()),
                         [](const ::testing::TestParamInfo<DataObjectType*>& param) {
                           // Test names allow only letters, digits and underscores, so every other
                           // character becomes '_'; for example, "kel.vm.ConfigSpec" becomes
                           // "kel_vm_ConfigSpec".
                           std::string name = param.param->GetName();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
