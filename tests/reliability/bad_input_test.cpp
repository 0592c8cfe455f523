// Bad input at the interface: null and foreign `other` values for every
// class, reads of unset optionals, descriptors of the wrong kind, members set
// to the object they already hold, and NaN against itself. Driven by the
// type registry, so it runs on any catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Graph.h"
#include "kel/frame/Frame.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;

// The mangled name of a value's class, for traces.
const char* ClassOf(const Any& value) { return typeid(value).name(); }

// Every registered class, the catalogue's and the runtime's.
std::vector<DataObjectType*> AllTypes() {
  std::vector<DataObjectType*> types = graph::DataTypes("");
  EXPECT_FALSE(graph::DataTypes("kel.").empty()) << "the catalogue is not loaded";
  return types;
}

Strob::Ref<DataObject> Filled(const DataObjectType& type) {
  graph::Builder::Options options;
  options.maxDepth = 1;
  return Strob::Ref<DataObject>(graph::Builder(options).NewData(type));
}

// Values of other classes than `type`: the smallest data object, the base
// class, a subclass, a managed-object reference, a boxed value and arrays.
std::vector<Strob::Ref<Any>> ForeignsOf(const DataObjectType& type) {
  std::vector<Strob::Ref<Any>> foreigns;
  if (&type != &Pyrm::Builtin::kDynamicData) foreigns.emplace_back(new Pyrm::DynamicData());
  const DataObjectType* base = type.GetBase();
  if (base != nullptr && base != &Pyrm::Builtin::kDynamicData) {
    if (DataObject* object = base->CreateInstance()) foreigns.emplace_back(object);
  }
  for (DataObjectType* subtype : graph::Subtypes(&type)) {
    if (subtype != &type) {
      foreigns.emplace_back(Filled(*subtype).Get());
      break;
    }
  }
  if (&type != &Pyrm::Builtin::kMoRef) foreigns.emplace_back(new Pyrm::MoRef("Folder", "f-1"));
  foreigns.emplace_back(new Pyrm::Boxed<int>(1));
  foreigns.emplace_back(new Pyrm::DataArray<Any>());
  foreigns.emplace_back(new Pyrm::Array<int>());
  return foreigns;
}

TEST(BadInput, NullAndForeignOtherForEveryClass) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    SCOPED_TRACE(type->GetName());
    Strob::Ref<DataObject> object = Filled(*type);
    for (bool flag : {false, true}) {
      EXPECT_FALSE(object->_IsEqual(nullptr, flag));
      EXPECT_FALSE(Pyrm::AreEqualAnysInt(object.Get(), nullptr, 0, flag));
    }
    EXPECT_EQ(graph::Diff(object.Get(), nullptr, "x"), std::vector<std::string>{"x"});
    // A foreign value is told apart without reading its fields (the smaller
    // ones would be read past their end, which the address sanitizer sees).
    for (const Strob::Ref<Any>& foreign : ForeignsOf(*type)) {
      SCOPED_TRACE(ClassOf(*foreign));
      const std::map<const Any*, int> counts = graph::RefCounts(foreign.Get());
      for (bool flag : {false, true}) {
        EXPECT_FALSE(object->_IsEqual(foreign.Get(), flag));
        EXPECT_FALSE(foreign->_IsEqual(object.Get(), flag));
        // A required array field: an empty template array of an optional
        // one would match anything under the partial flag, as null does.
        EXPECT_FALSE(Pyrm::AreEqualAnysInt(object.Get(), foreign.Get(), 1, flag));
      }
      EXPECT_EQ(graph::Diff(object.Get(), foreign.Get(), "x"), std::vector<std::string>{"x"});
      EXPECT_EQ(graph::Diff(foreign.Get(), object.Get(), "x"), std::vector<std::string>{"x"});
      Pyrm::PropertyDiffSet diffs;
      Pyrm::DiffAnyPropertiesInt(object.Get(), foreign.Get(), "p", 0, diffs);
      ASSERT_EQ(diffs.Size(), 1u);
      EXPECT_EQ(diffs.changedPaths[0].ToString(), "p");
      EXPECT_EQ(graph::RefCounts(foreign.Get()), counts);
      ++checked;
    }
  }
  EXPECT_GT(checked, AllTypes().size());
}

// A value that `f` does not accept, or null when it accepts everything.
Strob::Ref<Any> RejectedBy(const FieldInfo& f) {
  std::vector<Strob::Ref<Any>> candidates;
  candidates.emplace_back(new Pyrm::DynamicData());
  candidates.emplace_back(new Pyrm::Boxed<double>(1.5));
  candidates.emplace_back(new Pyrm::Array<int>());
  candidates.emplace_back(new Pyrm::DataArray<Any>());
  for (Strob::Ref<Any>& candidate : candidates) {
    if (!f.Accepts(candidate.Get())) return candidate;
  }
  return Strob::Ref<Any>();
}

TEST(BadInput, ForeignValuesForEveryReferenceAndArrayField) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object = Filled(*type);
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      const bool reference = Pyrm::IsReferenceKind(f.kind);
      const bool array = Pyrm::IsArrayKind(f.kind);
      if (!reference && !array) continue;
      Strob::Ref<Any> rejected = RejectedBy(f);
      if (!rejected) {
        EXPECT_EQ(f.kind, FieldKind::AnyRef);  // only `any` takes everything
        continue;
      }
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name + " given " + ClassOf(*rejected));
      Any* before = reference ? f.GetReference(object.Get()) : f.GetArray(object.Get());
      const int count = before != nullptr ? before->GetRefCount() : 0;
      if (reference) {
        EXPECT_THROW(f.SetReference(object.Get(), rejected.Get()), Strob::TypeMismatchException);
        EXPECT_EQ(f.GetReference(object.Get()), before);
      } else {
        EXPECT_THROW(f.SetArray(object.Get(), rejected.Get()), Strob::TypeMismatchException);
        EXPECT_EQ(f.GetArray(object.Get()), before);
      }
      EXPECT_EQ(rejected->GetRefCount(), 1);
      if (before != nullptr) {
        EXPECT_EQ(before->GetRefCount(), count);
      }

      // An array refuses items of another class.
      auto* items = dynamic_cast<Pyrm::DataArrayBase*>(before);
      if (items != nullptr && !items->HasItemType(rejected.Get())) {
        const std::size_t length = items->GetLength();
        EXPECT_FALSE(items->AppendAny(rejected.Get()));
        EXPECT_EQ(items->GetLength(), length);
        EXPECT_EQ(rejected->GetRefCount(), 1);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

template <class T>
void ExpectNotInitialized(Strob::Optional<T>& unset) {
  ASSERT_FALSE(unset.IsSet());
  const Strob::Optional<T>& constUnset = unset;
  try {
    (void)constUnset.GetValue();
    ADD_FAILURE() << "read an unset optional";
  } catch (const Strob::NotInitializedException& e) {
    EXPECT_STREQ(e.what(), "Not initialized");
    EXPECT_EQ(e.GetMessage(), "Not initialized");
    std::unique_ptr<Strob::Throwable> copy(e.Clone());
    EXPECT_THROW(copy->Rethrow(), Strob::NotInitializedException);
  }
  EXPECT_THROW((void)unset.GetValue(), Strob::NotInitializedException);
  EXPECT_THROW((void)*constUnset, Strob::NotInitializedException);
  EXPECT_THROW((void)constUnset.operator->(), Strob::NotInitializedException);
  EXPECT_FALSE(unset.IsSet());  // reading changed nothing
}

// Reads the unset optional value field `f`; false for other kinds.
bool ReadUnset(DataObject* object, const FieldInfo& f) {
  using Strob::Optional;
  switch (f.kind) {
    case FieldKind::OptionalBool:
      ExpectNotInitialized(f.Value<Optional<bool>>(object));
      break;
    case FieldKind::OptionalShort:
      ExpectNotInitialized(f.Value<Optional<short>>(object));
      break;
    case FieldKind::OptionalInt:
      ExpectNotInitialized(f.Value<Optional<int>>(object));
      break;
    case FieldKind::OptionalLong:
      ExpectNotInitialized(f.Value<Optional<long>>(object));
      break;
    case FieldKind::OptionalFloat:
      ExpectNotInitialized(f.Value<Optional<float>>(object));
      break;
    case FieldKind::OptionalString:
      ExpectNotInitialized(f.Value<Optional<std::string>>(object));
      break;
    case FieldKind::OptionalDateTime:
      ExpectNotInitialized(f.Value<Optional<Strob::System::DateTime>>(object));
      break;
    case FieldKind::OptionalBinary:
      ExpectNotInitialized(f.Value<Optional<std::vector<unsigned char>>>(object));
      break;
    case FieldKind::OptionalTypeName:
      ExpectNotInitialized(f.Value<Optional<Pyrm::TypeName>>(object));
      break;
    case FieldKind::OptionalPropertyPath:
      ExpectNotInitialized(f.Value<Optional<Pyrm::PropertyPath>>(object));
      break;
    case FieldKind::OptionalMethodName:
      ExpectNotInitialized(f.Value<Optional<Pyrm::MethodName>>(object));
      break;
    default:
      return false;
  }
  return true;
}

TEST(BadInput, ReadingAnUnsetOptionalOfEveryClass) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object(type->CreateInstance());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      if (ReadUnset(object.Get(), f)) ++checked;
      if (f.kind == FieldKind::OptionalEnum) {
        EXPECT_FALSE(f.IsOptionalEnumSet(object.Get()));
      }
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, 0u);
  Strob::Optional<std::string> text;
  ExpectNotInitialized(text);
  text = std::string("set");
  text.Unset();
  ExpectNotInitialized(text);  // unset again after a value
}

// Test classes whose registered descriptor is of the wrong kind: a data
// object described as a managed object, and a managed object described as a
// data object. Both look their descriptor up through the frame's cache.
class MisdescribedData final : public Pyrm::DynamicData {
 public:
  Pyrm::DataObjectType* _GetDataType() const override {
    return Kel::Frame::CachedDataType<MisdescribedData>();
  }
};

class MisdescribedManaged final {};

Pyrm::ManagedObjectType gMisdescribedData("reliability.MisdescribedData", &typeid(MisdescribedData),
                                          nullptr, nullptr, nullptr, 0, 0);
Pyrm::DataObjectType gMisdescribedManaged("reliability.MisdescribedManaged",
                                          &typeid(MisdescribedManaged), nullptr, nullptr, nullptr,
                                          0, sizeof(MisdescribedManaged), nullptr, false);

TEST(BadInput, DescriptorOfTheWrongKindRaisesAndIsNotCached) {
  ASSERT_TRUE(Pyrm::TypeRegistry::Register(&gMisdescribedData));
  ASSERT_TRUE(Pyrm::TypeRegistry::Register(&gMisdescribedManaged));
  EXPECT_FALSE(Pyrm::TypeRegistry::Register(&gMisdescribedData));  // the first one stays

  struct Case {
    const char* name;
    std::function<void()> lookup;
    const std::type_info& expected;
    const std::type_info& actual;
    std::function<bool()> cached;
  };
  MisdescribedData object;
  const Case cases[] = {
      {"data object described as managed", [&] { (void)object._GetDataType(); },
       typeid(Pyrm::DataObjectType), typeid(Pyrm::ManagedObjectType),
       [] {
         return Pyrm::GetTypeHelper<MisdescribedData, Pyrm::DataObjectType>().load() != nullptr;
       }},
      {"managed object described as data",
       [] { (void)Kel::Frame::CachedManagedType<MisdescribedManaged>(); },
       typeid(Pyrm::ManagedObjectType), typeid(Pyrm::DataObjectType),
       [] {
         return Pyrm::GetTypeHelper<MisdescribedManaged, Pyrm::ManagedObjectType>().load() !=
                nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 2; ++attempt) {  // nothing cached: the second raises too
      try {
        c.lookup();
        ADD_FAILURE() << "no exception";
      } catch (const Strob::TypeMismatchException& e) {
        EXPECT_EQ(e.Expected(), c.expected);
        EXPECT_EQ(e.Actual(), c.actual);
        EXPECT_NE(std::string(e.what()).find("Type mismatch"), std::string::npos);
      }
      EXPECT_FALSE(c.cached());
    }
  }

  // A field given such an object refuses it and changes nothing.
  for (DataObjectType* type : AllTypes()) {
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      if (f.kind != FieldKind::Data) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      Strob::Ref<DataObject> holder(type->CreateInstance());
      Strob::Ref<MisdescribedData> misdescribed(new MisdescribedData());
      EXPECT_THROW(f.SetReference(holder.Get(), misdescribed.Get()), Strob::TypeMismatchException);
      EXPECT_EQ(f.GetReference(holder.Get()), nullptr);
      EXPECT_EQ(misdescribed->GetRefCount(), 1);
      return;  // one field is enough: they share one routine
    }
  }
}

TEST(BadInput, UnregisteredClassHasNoDescriptorAndCachesNothing) {
  class Unregistered final : public Pyrm::DynamicData {};
  EXPECT_EQ(Kel::Frame::CachedDataType<Unregistered>(), nullptr);
  EXPECT_EQ((Pyrm::GetTypeHelper<Unregistered, Pyrm::DataObjectType>().load()), nullptr);
}

TEST(BadInput, SettingTheObjectAlreadyHeldForEveryField) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object = Filled(*type);
    Strob::Ref<Any> snapshot(object->_Clone());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      const bool reference = Pyrm::IsReferenceKind(f.kind);
      if (!reference && !Pyrm::IsArrayKind(f.kind)) continue;
      Any* held = reference ? f.GetReference(object.Get()) : f.GetArray(object.Get());
      if (held == nullptr) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      ASSERT_EQ(held->GetRefCount(), 1);  // the object's reference is the only one
      if (reference) {
        f.SetReference(object.Get(), held);
        EXPECT_EQ(f.GetReference(object.Get()), held);
      } else {
        f.SetArray(object.Get(), held);
        EXPECT_EQ(f.GetArray(object.Get()), held);
      }
      EXPECT_EQ(held->GetRefCount(), 1);
      ++checked;
    }
    EXPECT_TRUE(object->_IsEqual(snapshot.Get(), false)) << type->GetName();
  }
  EXPECT_GT(checked, 0u);
}

TEST(BadInput, RuntimeSettersGivenTheObjectAlreadyHeld) {
  Pyrm::MethodFault fault;
  fault.SetFaultCause(new Pyrm::MethodFault());
  (void)fault.GetFaultMessage();
  Pyrm::LocalizableMessage message;
  (void)message.GetArg();
  message.arg->Append(new Pyrm::KeyAnyValue("k", new Pyrm::Boxed<int>(3)));
  Pyrm::KeyAnyValue* pair = message.arg->GetAt(0);
  Pyrm::DynamicProperty property("p", new Pyrm::Boxed<int>(4));

  struct Case {
    const char* name;
    std::function<Any*()> held;
    std::function<void()> setAgain;
  };
  const Case cases[] = {
      {"MethodFault.faultCause", [&] { return fault.faultCause; },
       [&] { fault.SetFaultCause(fault.faultCause); }},
      {"MethodFault.faultMessage", [&] { return fault.faultMessage; },
       [&] { fault.SetFaultMessage(fault.faultMessage); }},
      {"LocalizableMessage.arg", [&] { return message.arg; }, [&] { message.SetArg(message.arg); }},
      {"KeyAnyValue.value", [&] { return pair->value; }, [&] { pair->SetValue(pair->value); }},
      {"DynamicProperty.val", [&] { return property.val; }, [&] { property.SetVal(property.val); }},
      {"DataArray item", [&] { return message.arg->GetAt(0); },
       [&] { message.arg->SetAt(0, message.arg->GetAt(0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Any* before = c.held();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->GetRefCount(), 1);
    c.setAgain();
    EXPECT_EQ(c.held(), before);
    EXPECT_EQ(before->GetRefCount(), 1);
  }
}

// Sets a floating-point field (or a double array) to NaN; false for others.
bool SetNaN(DataObject* object, const FieldInfo& f) {
  switch (f.kind) {
    case FieldKind::Float:
      f.Value<float>(object) = std::nanf("");
      return true;
    case FieldKind::Double:
      f.Value<double>(object) = std::nan("");
      return true;
    case FieldKind::OptionalFloat:
      f.Value<Strob::Optional<float>>(object) = std::nanf("");
      return true;
    case FieldKind::PrimitiveArray: {
      Strob::Ref<Any> array(static_cast<Pyrm::ArrayType*>(f.type)->CreateInstance());
      auto* doubles = dynamic_cast<Pyrm::Array<double>*>(array.Get());
      if (doubles == nullptr) return false;
      doubles->Append(std::nan(""));
      f.SetArray(object, doubles);
      return true;
    }
    default:
      return false;
  }
}

TEST(BadInput, NaNIsUnequalToItselfInEveryClass) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      Strob::Ref<DataObject> object(type->CreateInstance());
      ASSERT_TRUE(object->_IsEqual(object.Get(), false)) << type->GetName();
      if (!SetNaN(object.Get(), f)) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      for (bool flag : {false, true}) EXPECT_FALSE(object->_IsEqual(object.Get(), flag));
      const std::string path = type->IsFault() ? "x" : "x." + std::string(f.name);
      EXPECT_EQ(graph::Diff(object.Get(), object.Get(), "x"), std::vector<std::string>{path});
      Strob::Ref<Any> clone(object->_Clone());
      EXPECT_FALSE(clone->_IsEqual(object.Get(), false));
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);

  const Strob::Ref<Any> values[] = {
      Strob::Ref<Any>(new Pyrm::Boxed<double>(std::nan(""))),
      Strob::Ref<Any>(new Pyrm::Boxed<float>(std::nanf(""))),
      Strob::Ref<Any>(new Pyrm::Array<double>({1.0, std::nan("")})),
  };
  for (const Strob::Ref<Any>& value : values) {
    SCOPED_TRACE(ClassOf(*value));
    EXPECT_FALSE(value->_IsEqual(value.Get(), false));
    EXPECT_FALSE(Pyrm::AreEqualAnysInt(value.Get(), value.Get(), 0, true));
    EXPECT_EQ(graph::Diff(value.Get(), value.Get(), "v"), std::vector<std::string>{"v"});
  }
}

}  // namespace
