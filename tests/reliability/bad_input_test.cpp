// Bad input at the interface: null and foreign `other` values for every
// class, reads of unset optionals, descriptors of the wrong kind, members set
// to the object they already hold, NaN against itself, and generic field
// access of the wrong kind or C++ type (refused values released). Driven by
// the type registry, so it runs on any catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kel/frame/Frame.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/FieldValues.h"
#include "support/Graph.h"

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
  // The check on the catalogue prefix marks the test failed without stopping it, so a run with
  // only runtime classes registered cannot pass every loop below without any catalogue class being
  // tested.
  EXPECT_FALSE(graph::DataTypes("kel.").empty()) << "the catalogue is not loaded";
  return types;
}

// Builds an instance of `type` with its fields filled, limiting the builder's nesting to one level
// so each object stays small; the Ref takes over the builder's new object.
Strob::Ref<DataObject> Filled(const DataObjectType& type) {
  graph::Builder::Options options;
  options.maxDepth = 1;
  return Strob::Ref<DataObject>(graph::Builder(options).NewData(type));
}

// Values of other classes than `type`: the smallest data object, the base
// class, a subclass, a managed-object reference, a boxed value and arrays.
std::vector<Strob::Ref<Any>> ForeignsOf(const DataObjectType& type) {
  // Each entry is a freshly made value held only by its Ref, so comparisons below can check that
  // reference counts stay unchanged.
  std::vector<Strob::Ref<Any>> foreigns;
  // DynamicData is skipped when it is `type` itself, since then it would not be foreign.
  if (&type != &Pyrm::Builtin::kDynamicData) foreigns.emplace_back(new Pyrm::DynamicData());
  const DataObjectType* base = type.GetBase();
  // A null base is skipped, and so is a DynamicData base, because the first entry already covers
  // it.
  if (base != nullptr && base != &Pyrm::Builtin::kDynamicData) {
    // CreateInstance may return null, and then no base instance is added.
    if (DataObject* object = base->CreateInstance()) foreigns.emplace_back(object);
  }
  // The subtype list can include `type` itself, so that entry is passed over; only the first real
  // subtype is used.
  for (DataObjectType* subtype : graph::Subtypes(&type)) {
    if (subtype != &type) {
      // The new Ref in `foreigns` takes its count before the temporary from Filled is destroyed at
      // the end of the statement, so the subtype instance survives.
      foreigns.emplace_back(Filled(*subtype).Get());
      break;
    }
  }
  // The managed-object reference is left out when `type` is itself the MoRef class.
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
      // A null `other` must compare unequal under both values of the flag, from either entry
      // point.
      EXPECT_FALSE(object->_IsEqual(nullptr, flag));
      EXPECT_FALSE(Pyrm::AreEqualAnysInt(object.Get(), nullptr, 0, flag));
    }
    // Against null, Diff reports only the root path it was given.
    EXPECT_EQ(graph::Diff(object.Get(), nullptr, "x"), std::vector<std::string>{"x"});
    // A foreign value is told apart without reading its fields (the smaller
    // ones would be read past their end, which the address sanitizer sees).
    for (const Strob::Ref<Any>& foreign : ForeignsOf(*type)) {
      SCOPED_TRACE(ClassOf(*foreign));
      const std::map<const Any*, int> counts = graph::RefCounts(foreign.Get());
      for (bool flag : {false, true}) {
        EXPECT_FALSE(object->_IsEqual(foreign.Get(), flag));
        // Comparison is tried in both directions, because the foreign value's own _IsEqual is the
        // one that runs here.
        EXPECT_FALSE(foreign->_IsEqual(object.Get(), flag));
        // A required array field: an empty template array of an optional
        // one would match anything under the partial flag, as null does.
        EXPECT_FALSE(Pyrm::AreEqualAnysInt(object.Get(), foreign.Get(), 1, flag));
      }
      EXPECT_EQ(graph::Diff(object.Get(), foreign.Get(), "x"), std::vector<std::string>{"x"});
      EXPECT_EQ(graph::Diff(foreign.Get(), object.Get(), "x"), std::vector<std::string>{"x"});
      Pyrm::PropertyDiffSet diffs;
      // Against a value of another class, the property diff holds exactly one entry, the root path
      // "p", rather than one per field.
      Pyrm::DiffAnyPropertiesInt(object.Get(), foreign.Get(), "p", 0, diffs);
      ASSERT_EQ(diffs.Size(), 1u);
      EXPECT_EQ(diffs.changedPaths[0].ToString(), "p");
      EXPECT_EQ(graph::RefCounts(foreign.Get()), counts);
      ++checked;
    }
  }
  // Each type adds at least the boxed value and the two arrays, so `checked` is at least three
  // times the number of types; being larger proves the inner loop ran.
  EXPECT_GT(checked, AllTypes().size());
}

// A value that `f` does not accept, or null when it accepts everything.
Strob::Ref<Any> RejectedBy(const FieldInfo& f) {
  // Candidates are tried in this order, and the first one `f` refuses is returned.
  std::vector<Strob::Ref<Any>> candidates;
  candidates.emplace_back(new Pyrm::DynamicData());
  candidates.emplace_back(new Pyrm::Boxed<double>(1.5));
  candidates.emplace_back(new Pyrm::Array<int>());
  candidates.emplace_back(new Pyrm::DataArray<Any>());
  for (Strob::Ref<Any>& candidate : candidates) {
    if (!f.Accepts(candidate.Get())) return candidate;
  }
  // An empty Ref tells the caller that `f` accepted every candidate.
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
      // Value fields cannot hold an Any and are skipped.
      if (!reference && !array) continue;
      Strob::Ref<Any> rejected = RejectedBy(f);
      if (!rejected) {
        EXPECT_EQ(f.kind, FieldKind::AnyRef);  // only `any` takes everything
        continue;
      }
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name + " given " + ClassOf(*rejected));
      // The current member is recorded so the refused set can be shown to leave it in place.
      Any* before = reference ? f.GetReference(object.Get()) : f.GetArray(object.Get());
      // A field that is still null has no count to compare.
      const int count = before != nullptr ? before->GetRefCount() : 0;
      if (reference) {
        EXPECT_THROW(f.SetReference(object.Get(), rejected.Get()), Strob::TypeMismatchException);
        EXPECT_EQ(f.GetReference(object.Get()), before);
      } else {
        EXPECT_THROW(f.SetArray(object.Get(), rejected.Get()), Strob::TypeMismatchException);
        EXPECT_EQ(f.GetArray(object.Get()), before);
      }
      // The refused value keeps only the test's own reference, so the setter neither kept nor
      // leaked a count.
      EXPECT_EQ(rejected->GetRefCount(), 1);
      if (before != nullptr) {
        EXPECT_EQ(before->GetRefCount(), count);
      }

      // An array refuses items of another class.
      auto* items = dynamic_cast<Pyrm::DataArrayBase*>(before);
      // Appending is only tried when the array's item type would actually refuse the value.
      if (items != nullptr && !items->HasItemType(rejected.Get())) {
        const std::size_t length = items->GetLength();
        // AppendAny reports refusal by returning false, not by throwing, and leaves the length as
        // it was.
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
  // A const view reaches the const overloads of GetValue, operator* and operator->, which are
  // checked alongside the mutable one.
  const Strob::Optional<T>& constUnset = unset;
  try {
    (void)constUnset.GetValue();
    ADD_FAILURE() << "read an unset optional";
  } catch (const Strob::NotInitializedException& e) {
    // The exception carries the same fixed text through both what() and GetMessage().
    EXPECT_STREQ(e.what(), "Not initialized");
    EXPECT_EQ(e.GetMessage(), "Not initialized");
    // A clone must rethrow with its dynamic type intact, or the EXPECT_THROW would catch only a
    // base Throwable.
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
  // VisitField calls the generic lambda with the member typed as its real C++ type; `if constexpr`
  // limits the unset-read checks to Optional members and returns false for all others.
  return Pyrm::VisitField(f, object, [](const FieldInfo&, auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (graph::OptionalOf<M>::value) {
      ExpectNotInitialized(member);
      return true;
    } else {
      return false;
    }
  });
}

TEST(BadInput, ReadingAnUnsetOptionalOfEveryClass) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    // A bare instance rather than a filled one, so every optional member starts unset.
    Strob::Ref<DataObject> object(type->CreateInstance());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      if (ReadUnset(object.Get(), f)) ++checked;
      // Optional enumerations are also checked through the descriptor's own set flag.
      if (f.kind == FieldKind::OptionalEnum) {
        EXPECT_FALSE(f.IsOptionalEnumSet(object.Get()));
      }
    }
    // The loop stops after the first type with a failure instead of repeating it for every later
    // class.
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, 0u);
  Strob::Optional<std::string> text;
  ExpectNotInitialized(text);
  // Assigning and then unsetting has to return the optional to the same unset state as a
  // default-constructed one.
  text = std::string("set");
  text.Unset();
  ExpectNotInitialized(text);  // unset again after a value
}

// Test classes whose registered descriptor is of the wrong kind: a data
// object described as a managed object, and a managed object described as a
// data object. Both look their descriptor up through the frame's cache.
class MisdescribedData final : public Pyrm::DynamicData {
 public:
  // The registered descriptor for this class is a ManagedObjectType, so this data-type lookup
  // through the frame cache has to raise.
  Pyrm::DataObjectType* _GetDataType() const override {
    return Kel::Frame::CachedDataType<MisdescribedData>();
  }
};

// A plain class with no base, described below as a data object while being looked up as a managed
// one.
class MisdescribedManaged final {};

// A managed-object descriptor registered under the typeid of a data-object class.
Pyrm::ManagedObjectType gMisdescribedData("reliability.MisdescribedData", &typeid(MisdescribedData),
                                          nullptr, nullptr, nullptr, 0, 0);
// A data-object descriptor registered under the typeid of the managed test class.
Pyrm::DataObjectType gMisdescribedManaged("reliability.MisdescribedManaged",
                                          &typeid(MisdescribedManaged), nullptr, nullptr, nullptr,
                                          0, sizeof(MisdescribedManaged), nullptr, false);

TEST(BadInput, DescriptorOfTheWrongKindRaisesAndIsNotCached) {
  // Registration goes into the process-wide registry; the repeated call shows a second
  // registration of the same class is refused, so this test expects to run once per process.
  ASSERT_TRUE(Pyrm::TypeRegistry::Register(&gMisdescribedData));
  ASSERT_TRUE(Pyrm::TypeRegistry::Register(&gMisdescribedManaged));
  EXPECT_FALSE(Pyrm::TypeRegistry::Register(&gMisdescribedData));  // the first one stays

  // Each case pairs a lookup with the descriptor kind it asks for, the kind actually registered,
  // and a probe of the cache slot for that class and kind.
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
         // The cache slot is read directly, so a failed lookup can be shown to leave it null.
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
      // After each refused lookup the cache still holds nothing, which is why the second attempt
      // raises again instead of returning a cached wrong-kind descriptor.
      EXPECT_FALSE(c.cached());
    }
  }

  // A field given such an object refuses it and changes nothing.
  for (DataObjectType* type : AllTypes()) {
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      // Only data-object fields are tried, because the misdescribed object is a data object.
      if (f.kind != FieldKind::Data) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      Strob::Ref<DataObject> holder(type->CreateInstance());
      Strob::Ref<MisdescribedData> misdescribed(new MisdescribedData());
      // Setting must refuse the object, since its descriptor is of the wrong kind, and must leave
      // the object with only the test's reference.
      EXPECT_THROW(f.SetReference(holder.Get(), misdescribed.Get()), Strob::TypeMismatchException);
      EXPECT_EQ(f.GetReference(holder.Get()), nullptr);
      EXPECT_EQ(misdescribed->GetRefCount(), 1);
      // The return leaves the whole test, so if no class has a data field this part checks
      // nothing.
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
    // The clone is compared at the end to show that re-setting every held member changed nothing
    // visible.
    Strob::Ref<Any> snapshot(object->_Clone());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      const bool reference = Pyrm::IsReferenceKind(f.kind);
      if (!reference && !Pyrm::IsArrayKind(f.kind)) continue;
      Any* held = reference ? f.GetReference(object.Get()) : f.GetArray(object.Get());
      // Null members are skipped; there is nothing to re-set.
      if (held == nullptr) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      ASSERT_EQ(held->GetRefCount(), 1);  // the object's reference is the only one
      if (reference) {
        // The object's reference is the member's only one, so a setter that released the old value
        // before retaining the new one would destroy it here.
        f.SetReference(object.Get(), held);
        EXPECT_EQ(f.GetReference(object.Get()), held);
      } else {
        f.SetArray(object.Get(), held);
        EXPECT_EQ(f.GetArray(object.Get()), held);
      }
      EXPECT_EQ(held->GetRefCount(), 1);
      ++checked;
    }
    // Re-setting every field must leave the object equal to its earlier clone.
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
  // `message.arg` is dereferenced here, so this line relies on GetArg above having created the
  // array.
  message.arg->Append(new Pyrm::KeyAnyValue("k", new Pyrm::Boxed<int>(3)));
  Pyrm::KeyAnyValue* pair = message.arg->GetAt(0);
  // The constructor hands the boxed value to the property, giving `val` a single reference.
  Pyrm::DynamicProperty property("p", new Pyrm::Boxed<int>(4));

  struct Case {
    const char* name;
    std::function<Any*()> held;
    std::function<void()> setAgain;
  };
  // Each case reads the member and then sets it to itself; the faultMessage and arg cases need the
  // getters called above to have created their members, or the non-null check below fails.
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
    // A count of one means the member's reference is the only one, so a wrong release order would
    // destroy the value.
    ASSERT_EQ(before->GetRefCount(), 1);
    c.setAgain();
    // The member must still be the same pointer, and its count must not have grown.
    EXPECT_EQ(c.held(), before);
    EXPECT_EQ(before->GetRefCount(), 1);
  }
}

// Sets a floating-point field (or a double array) to NaN; false for others.
bool SetNaN(DataObject* object, const FieldInfo& f) {
  // Picks the NaN write by field kind; other kinds, and primitive arrays of anything but double,
  // report false so the caller skips them.
  switch (f.kind) {
    case FieldKind::Float:
      f.Set(object, std::nanf(""));
      return true;
    case FieldKind::Double:
      f.Set(object, std::nan(""));
      return true;
    case FieldKind::OptionalFloat:
      // Optional floats are written through a typed reference, which also marks the optional set.
      f.Ref<Strob::Optional<float>>(object) = std::nanf("");
      return true;
    case FieldKind::PrimitiveArray: {
      // The array is made from the field's own array type, so the cast below shows whether its
      // items are doubles.
      Strob::Ref<Any> array(static_cast<Pyrm::ArrayType*>(f.type)->CreateInstance());
      auto* doubles = dynamic_cast<Pyrm::Array<double>*>(array.Get());
      if (doubles == nullptr) return false;
      doubles->Append(std::nan(""));
      // The field takes its own reference; the local Ref releases the test's at the end of this
      // block.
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
      // A new instance for each field, so exactly one NaN is present when it is compared.
      Strob::Ref<DataObject> object(type->CreateInstance());
      // A fresh instance equals itself, so any inequality below comes only from the NaN.
      ASSERT_TRUE(object->_IsEqual(object.Get(), false)) << type->GetName();
      if (!SetNaN(object.Get(), f)) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      for (bool flag : {false, true}) EXPECT_FALSE(object->_IsEqual(object.Get(), flag));
      // For fault classes the diff reports only the root path; for others it names the field under
      // the root.
      const std::string path = type->IsFault() ? "x" : "x." + std::string(f.name);
      EXPECT_EQ(graph::Diff(object.Get(), object.Get(), "x"), std::vector<std::string>{path});
      Strob::Ref<Any> clone(object->_Clone());
      // The clone copies the NaN, so it cannot equal its source either.
      EXPECT_FALSE(clone->_IsEqual(object.Get(), false));
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);

  // A boxed double, a boxed float, and an array with NaN next to an ordinary item.
  const Strob::Ref<Any> values[] = {
      Strob::Ref<Any>(new Pyrm::Boxed<double>(std::nan(""))),
      Strob::Ref<Any>(new Pyrm::Boxed<float>(std::nanf(""))),
      Strob::Ref<Any>(new Pyrm::Array<double>({1.0, std::nan("")})),
  };
  for (const Strob::Ref<Any>& value : values) {
    SCOPED_TRACE(ClassOf(*value));
    EXPECT_FALSE(value->_IsEqual(value.Get(), false));
    // Even with the flag set, NaN must not compare equal to itself.
    EXPECT_FALSE(Pyrm::AreEqualAnysInt(value.Get(), value.Get(), 0, true));
    EXPECT_EQ(graph::Diff(value.Get(), value.Get(), "v"), std::vector<std::string>{"v"});
  }
}

// ---------------------------------------------------------------------------
// Generic field access of the wrong kind

// `value`'s class as a field access reports it: std::nullptr_t for null.
const std::type_info& PassedType(const Any* value) {
  // Null has no dynamic type, so std::nullptr_t stands for it, matching what the accessors report
  // as the actual type.
  return value != nullptr ? typeid(*value) : typeid(std::nullptr_t);
}

// The accessors of FieldInfo (and the visitor's members) by the kinds they
// serve. `value` is null or a foreign value held by the test.
struct Accessor {
  const char* name;
  // The kinds this accessor is meant for; the test calls it only on fields of every other kind.
  bool (*serves)(FieldKind kind);
  // Whether `call` uses `value`, and so whether both null and a foreign value are tried.
  bool takesValue;
  // Calls the accessor on one field of one object, passing the value when the accessor takes one.
  std::function<void(const FieldInfo& f, DataObject* object, Any* value)> call;
};

bool IsReference(FieldKind kind) { return Pyrm::IsReferenceKind(kind); }
bool IsArray(FieldKind kind) { return Pyrm::IsArrayKind(kind); }
// Held kinds are those whose member is an Any: references and arrays.
bool IsHeld(FieldKind kind) { return IsReference(kind) || IsArray(kind); }
// Plain enumeration accessors serve optional enumeration fields too.
bool IsEnum(FieldKind kind) { return kind == FieldKind::Enum || kind == FieldKind::OptionalEnum; }
bool IsOptionalEnum(FieldKind kind) { return kind == FieldKind::OptionalEnum; }

// Built once on first use and shared across tests; the accessors that take no value ignore their
// third argument.
const std::vector<Accessor>& Accessors() {
  static const std::vector<Accessor> accessors = {
      {"GetReference", IsReference, false,
       [](const FieldInfo& f, DataObject* o, Any*) { (void)f.GetReference(o); }},
      {"SetReference", IsReference, true,
       [](const FieldInfo& f, DataObject* o, Any* v) { f.SetReference(o, v); }},
      {"GetArray", IsArray, false,
       [](const FieldInfo& f, DataObject* o, Any*) { (void)f.GetArray(o); }},
      {"GetOrCreateArray", IsArray, false,
       [](const FieldInfo& f, DataObject* o, Any*) { (void)f.GetOrCreateArray(o); }},
      {"SetArray", IsArray, true,
       [](const FieldInfo& f, DataObject* o, Any* v) { f.SetArray(o, v); }},
      {"Accepts", IsHeld, true,
       [](const FieldInfo& f, DataObject*, Any* v) { (void)f.Accepts(v); }},
      {"HeldField", IsHeld, false,
       [](const FieldInfo& f, DataObject* o, Any*) { Pyrm::HeldField(f, o).Set(nullptr); }},
      {"GetEnum", IsEnum, false,
       [](const FieldInfo& f, DataObject* o, Any*) { (void)f.GetEnum(o); }},
      {"SetEnum", IsEnum, false, [](const FieldInfo& f, DataObject* o, Any*) { f.SetEnum(o, 1); }},
      {"EnumField", IsEnum, false,
       [](const FieldInfo& f, DataObject* o, Any*) { Pyrm::EnumField(f, o).Set(1); }},
      {"IsOptionalEnumSet", IsOptionalEnum, false,
       [](const FieldInfo& f, DataObject* o, Any*) { (void)f.IsOptionalEnumSet(o); }},
      {"SetOptionalEnum", IsOptionalEnum, false,
       [](const FieldInfo& f, DataObject* o, Any*) { f.SetOptionalEnum(o, true, 1); }},
  };
  return accessors;
}

TEST(BadInput, EveryFieldAccessorRefusesFieldsOfOtherKinds) {
  std::size_t refused = 0;
  std::set<std::string> tried;  // accessor names that met a field they do not serve
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object = Filled(*type);
    Strob::Ref<Any> snapshot(object->_Clone());
    const std::map<const Any*, int> counts = graph::RefCounts(object.Get());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      for (const Accessor& accessor : Accessors()) {
        // Fields of a kind this accessor serves are skipped, since only mismatches are under test.
        if (accessor.serves(f.kind)) continue;
        SCOPED_TRACE(std::string(type->GetName()) + "." + f.name + " by " + accessor.name);
        Strob::Ref<Any> foreign(new Pyrm::DynamicData());
        const std::vector<Any*> values = accessor.takesValue
                                             ? std::vector<Any*>{nullptr, foreign.Get()}
                                             : std::vector<Any*>{nullptr};
        for (Any* value : values) {
          try {
            accessor.call(f, object.Get(), value);
            ADD_FAILURE() << "no exception, given " << PassedType(value).name();
          } catch (const Strob::TypeMismatchException& e) {
            // The exception names the field's held C++ type as expected; the actual type is
            // checked only for accessors given a value.
            EXPECT_EQ(e.Expected(), f.HeldType());
            if (accessor.takesValue) {
              EXPECT_EQ(e.Actual(), PassedType(value));
            }
          }
          // Every attempt is counted, whether or not it threw.
          ++refused;
        }
        EXPECT_EQ(foreign->GetRefCount(), 1);
        tried.insert(accessor.name);
      }
    }
    // Nothing was written, and every count is as it was.
    EXPECT_TRUE(object->_IsEqual(snapshot.Get(), false)) << type->GetName();
    EXPECT_TRUE(graph::Diff(object.Get(), snapshot.Get(), "x").empty()) << type->GetName();
    // Counts over the whole object graph must be unchanged, so no refused call retained or
    // released anything.
    EXPECT_EQ(graph::RefCounts(object.Get()), counts) << type->GetName();
    if (HasFailure()) return;
  }
  EXPECT_EQ(tried.size(), Accessors().size());
  EXPECT_GT(refused, 0u);
}

// A value whose destruction is counted.
class Tracked final : public Pyrm::DynamicData {
 public:
  // Counts destructions over the whole process; the test compares differences, never absolute
  // values.
  static int destroyed;
  ~Tracked() override { ++destroyed; }
};
int Tracked::destroyed = 0;

TEST(BadInput, RefusedValuesAreReleased) {
  std::size_t checked = 0;
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object = Filled(*type);
    Strob::Ref<Any> snapshot(object->_Clone());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      // Held by the test for the whole field, so its count can be checked after each refusal.
      Strob::Ref<Tracked> held(new Tracked());
      // SetArray never takes a data object; SetReference refuses it on
      // fields of other kinds and on data fields of an unrelated type.
      const bool referenceTakes = IsReference(f.kind) && f.Accepts(held.Get());
      struct Refusal {
        const char* name;
        std::function<void(Any*)> call;
      };
      // Captures `f` and `object` by reference; the lambdas are used only within this iteration.
      std::vector<Refusal> refusals = {{"SetArray", [&](Any* v) { f.SetArray(object.Get(), v); }}};
      if (!referenceTakes) {
        refusals.push_back({"SetReference", [&](Any* v) { f.SetReference(object.Get(), v); }});
        // The held-field wrapper is tried only on reference and array fields.
        if (IsHeld(f.kind)) {
          refusals.push_back(
              {"HeldField::Set", [&](Any* v) { Pyrm::HeldField(f, object.Get()).Set(v); }});
        }
      }
      for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string(type->GetName()) + "." + f.name + " by " + refusal.name);
        // A count-0 value that nobody holds is destroyed.
        const int before = Tracked::destroyed;
        // A new Tracked has no references yet, so a refused setter must destroy it, or it leaks.
        EXPECT_THROW(refusal.call(new Tracked()), Strob::TypeMismatchException);
        EXPECT_EQ(Tracked::destroyed, before + 1);
        // One the caller holds survives, with the caller's count only.
        EXPECT_THROW(refusal.call(held.Get()), Strob::TypeMismatchException);
        EXPECT_EQ(Tracked::destroyed, before + 1);
        EXPECT_EQ(held->GetRefCount(), 1);
        ++checked;
      }
    }
    // No refusal wrote to the object.
    EXPECT_TRUE(object->_IsEqual(snapshot.Get(), false)) << type->GetName();
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, 0u);
}

// ---------------------------------------------------------------------------
// Checked typed access to value fields

// Typed access to `f` as V works when V is the member type, and throws,
// changing nothing, otherwise.
template <class V>
void ExpectTypedAccess(DataObject* object, const FieldInfo& f) {
  // A const pointer so the const overloads of Value and Get are the ones checked.
  const DataObject* constObject = object;
  // When V is the member type, the access is a round trip: write a sample, then a default, and
  // restore the original so later checks see an unchanged object.
  if (Pyrm::FieldKindOf<V>::kind == f.kind) {
    const V before = f.Value<V>(constObject);
    // Get returns a reference to the member itself, at the address the descriptor gives.
    EXPECT_EQ(&f.Get<V>(constObject), f.Address(constObject));
    f.Set<V>(object, graph::Sample<V>(7));
    EXPECT_TRUE(graph::Same(f.Value<V>(constObject), graph::Sample<V>(7)));
    f.Ref<V>(object) = V();
    EXPECT_TRUE(graph::Same(f.Value<V>(constObject), V()));
    f.Ref<V>(object) = before;
    return;
  }
  // Each of the three typed forms is tried with the mismatched type, and each must throw before
  // touching the member.
  const std::function<void()> forms[] = {
      [&] { (void)f.Get<V>(constObject); },
      [&] { (void)f.Ref<V>(object); },
      [&] { f.Set<V>(object, graph::Sample<V>(7)); },
  };
  for (const std::function<void()>& form : forms) {
    try {
      form();
      ADD_FAILURE() << "no exception for " << typeid(V).name() << " on " << f.name;
    } catch (const Strob::TypeMismatchException& e) {
      EXPECT_EQ(e.Expected(), f.HeldType());
      // The exception names the member's type as expected and the requested type V as actual.
      EXPECT_EQ(e.Actual(), typeid(V));
    }
  }
}

TEST(BadInput, TypedAccessChecksTheMemberType) {
  std::set<FieldKind> matrix;  // kinds tried against every member type
  std::size_t right = 0;
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object = Filled(*type);
    Strob::Ref<Any> snapshot(object->_Clone());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      // The first field of each kind is tried against every value member type; later fields of a
      // kind seen before get only two probes.
      if (matrix.insert(f.kind).second) {
// Expands to one ExpectTypedAccess call for each member type in the value-kind list.
#define KEL_TRY_MEMBER_TYPE(Kind, V) ExpectTypedAccess<V>(object.Get(), f);
        PYRM_FOR_EACH_VALUE_FIELD_KIND(KEL_TRY_MEMBER_TYPE)
#undef KEL_TRY_MEMBER_TYPE
      } else {
        // On a string or long field these probes match and take the round-trip branch; on others
        // they must throw.
        ExpectTypedAccess<std::string>(object.Get(), f);
        ExpectTypedAccess<long>(object.Get(), f);
      }
      // The member type the visitor gives is the one typed access takes.
      Pyrm::VisitField(f, object.Get(), [&](const FieldInfo&, auto& member) {
        using M = std::decay_t<decltype(member)>;
        // Only member types known to FieldKindOf are tried, so handles and wrappers the visitor
        // gives for other kinds are skipped.
        if constexpr (Pyrm::FieldKindOf<M>::known) {
          ExpectTypedAccess<M>(object.Get(), f);
          ++right;
        }
      });
    }
    // Refused accesses changed nothing; the others were undone.
    EXPECT_TRUE(object->_IsEqual(snapshot.Get(), false)) << type->GetName();
    if (HasFailure()) return;
  }
  EXPECT_GT(right, 0u);
  // More than 20 distinct kinds must have been met, so the full matrix covered most of the value
  // kinds.
  EXPECT_GT(matrix.size(), 20u);
}

// A test class with native enumerations, which the runtime reaches as
// 32-bit values and a caller who knows them through their own type.
enum class Color : int { red, green, blue };
// Same underlying type as Color but a distinct type, so a check that compared only size or kind
// would miss it.
enum class Size : int { small, large };
// Confirms at compile time that Color has the 32-bit layout the generic enum accessors read.
static_assert(Pyrm::HasRuntimeEnumLayout<Color>());

class Paint final : public Pyrm::DynamicData {
 public:
  Pyrm::DataObjectType* _GetDataType() const override;
  // As an enum class with no explicit values, red, green and blue are 0, 1 and 2, the indexes into
  // kColorValues.
  Color color = Color::red;
  Strob::Optional<Color> shade;
  long coats = 0;
};

constexpr const char* kColorValues[] = {"red", "green", "blue"};
// Three value strings, given in index order.
Pyrm::EnumType gColor("reliability.Color", &typeid(Color), nullptr, kColorValues, 3);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Paint is not standard-layout because of its virtual base, hence the warning suppression around
// offsetof.
const FieldInfo kPaintFields[] = {
    {"color", FieldKind::Enum, false, 0, offsetof(Paint, color), &gColor},
    {"shade", FieldKind::OptionalEnum, false, 0, offsetof(Paint, shade), &gColor},
    {"coats", FieldKind::Long, false, 0, offsetof(Paint, coats), nullptr},
};
#pragma GCC diagnostic pop
// Paint's descriptor has DynamicData as its base and lists the three fields above.
Pyrm::DataObjectType gPaint("reliability.Paint", &typeid(Paint), nullptr,
                            &Pyrm::Builtin::kDynamicData, kPaintFields, 3, sizeof(Paint), nullptr,
                            false);
Pyrm::DataObjectType* Paint::_GetDataType() const { return &gPaint; }

TEST(BadInput, EnumerationsThroughTheirTypeAndAs32Bits) {
  Paint paint;
  const FieldInfo& color = kPaintFields[0];
  const FieldInfo& shade = kPaintFields[1];
  const FieldInfo& coats = kPaintFields[2];

  // Through the native type: the enumeration is checked, not only the kind.
  color.Set(&paint, Color::blue);
  EXPECT_EQ(paint.color, Color::blue);
  EXPECT_EQ(color.Get<Color>(&paint), Color::blue);
  // The generic 32-bit read gives blue's underlying value, 2.
  EXPECT_EQ(color.GetEnum(&paint), 2);
  shade.Set(&paint, Strob::Optional<Color>(Color::green));
  EXPECT_EQ(shade.Get<Strob::Optional<Color>>(&paint).GetValue(), Color::green);
  struct Case {
    const char* name;
    std::function<void()> access;
    const std::type_info& expected;
    const std::type_info& actual;
  };
  // Each case uses a C++ type that differs only in enumeration, optionality or width; all must
  // throw naming the member's type and the requested one.
  const Case cases[] = {
      {"another enumeration", [&] { (void)color.Get<Size>(&paint); }, typeid(Color), typeid(Size)},
      {"optional of a plain one", [&] { (void)color.Get<Strob::Optional<Color>>(&paint); },
       typeid(Color), typeid(Strob::Optional<Color>)},
      {"plain of an optional one", [&] { shade.Set(&paint, Color::red); },
       typeid(Strob::Optional<Color>), typeid(Color)},
      {"another enumeration, set", [&] { color.Set(&paint, Size::large); }, typeid(Color),
       typeid(Size)},
      {"enumeration of a long", [&] { (void)coats.Ref<Color>(&paint); }, typeid(long),
       typeid(Color)},
      {"int of an enumeration", [&] { (void)color.Get<int>(&paint); }, typeid(Color), typeid(int)},
      {"32 bits of a long", [&] { (void)coats.GetEnum(&paint); }, typeid(long),
       typeid(std::int32_t)},
      {"optional flag of a plain one", [&] { (void)color.IsOptionalEnumSet(&paint); },
       typeid(Color), typeid(Strob::Optional<std::int32_t>)},
      {"unset of a plain one", [&] { Pyrm::EnumField(color, &paint).Unset(); }, typeid(Color),
       typeid(Strob::Optional<std::int32_t>)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.access();
      ADD_FAILURE() << "no exception";
    } catch (const Strob::TypeMismatchException& e) {
      EXPECT_EQ(e.Expected(), c.expected);
      EXPECT_EQ(e.Actual(), c.actual);
    }
  }
  // No refused access wrote to the members.
  EXPECT_EQ(paint.color, Color::blue);
  EXPECT_EQ(paint.shade.GetValue(), Color::green);

  // As 32 bits, through the layout Optional states: what the generic
  // access writes is what the member reads, and the other way round.
  paint.shade.Unset();
  EXPECT_FALSE(shade.IsOptionalEnumSet(&paint));
  // Writing 2 through the 32-bit accessor makes the optional set and holding blue.
  shade.SetEnum(&paint, 2);  // setting a value sets the optional
  ASSERT_TRUE(paint.shade.IsSet());
  EXPECT_EQ(paint.shade.GetValue(), Color::blue);
  paint.shade = Color::green;
  EXPECT_TRUE(shade.IsOptionalEnumSet(&paint));
  // Green read back through the generic accessor is 1.
  EXPECT_EQ(shade.GetEnum(&paint), 1);
  // With the set flag false, the value 2 is ignored and the optional is unset.
  shade.SetOptionalEnum(&paint, false, 2);
  EXPECT_FALSE(paint.shade.IsSet());
  EXPECT_EQ(shade.GetEnum(&paint), 0);  // unset holds the default

  // The visitor's enumeration member, by value string.
  const Pyrm::EnumField byName(shade, &paint);
  // An unset optional has no value string, so GetName returns null.
  EXPECT_EQ(byName.GetName(), nullptr);  // unset
  EXPECT_TRUE(byName.SetName("red"));
  EXPECT_TRUE(paint.shade.IsSet());
  EXPECT_STREQ(byName.GetName(), "red");
  // Unknown strings and prefixes of a value string are refused and leave the member holding red.
  EXPECT_FALSE(byName.SetName("purple"));
  EXPECT_FALSE(byName.SetName("re"));
  EXPECT_EQ(paint.shade.GetValue(), Color::red);
  byName.Unset();
  EXPECT_FALSE(paint.shade.IsSet());
  // 7 lies past the three named values, so GetName returns null while Get still returns the raw 7.
  paint.color = static_cast<Color>(7);  // a value without a string
  EXPECT_EQ(Pyrm::ConstEnumField(color, &paint).GetName(), nullptr);
  EXPECT_EQ(Pyrm::ConstEnumField(color, &paint).Get(), 7);
}

}  // namespace
