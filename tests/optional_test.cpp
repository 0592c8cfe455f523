// Optionals: the interface they share with std::optional, for every value
// type the catalogue holds in one; `= {}` and nullopt clearing on real
// objects and on every optional field of the catalogue; the optional
// string's literal, pointer and nullptr overloads; equality as the object
// model has it; stream output of optionals and of the runtime's values.
#include "strob/Optional.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/storagedrs/StoragePlacementAction.h"
#include "kel/vm/ConfigSpec.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Exception.h"
#include "strob/Object.h"
#include "support/FieldValues.h"
#include "support/Graph.h"

namespace {

using Strob::Optional;
using Strob::System::DateTime;
using State = Kel::TaskInfo::State;

// Two different values of T, neither of them T().
template <class T>
std::pair<T, T> TwoValues() {
  if constexpr (std::is_same_v<T, bool>) {
    return {true, true};  // bool has one value besides false
  } else if constexpr (std::is_same_v<T, State>) {
    return {State::running, State::error};
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return {DateTime(2024, 5, 1, 12, 0, 0, 250000, 120), DateTime(1969, 12, 31, 23, 59, 59)};
  } else {
    return {graph::Sample<T>(1), graph::Sample<T>(2)};
  }
}

// The value types of the catalogue's optional fields (a native enumeration
// stands for all of them), and double.
using ValueTypes = ::testing::Types<bool, short, int, long, float, double, State, DateTime,
                                    std::string, std::vector<unsigned char>, Pyrm::TypeName,
                                    Pyrm::PropertyPath, Pyrm::MethodName>;

template <class T>
class OptionalOf : public ::testing::Test {};
TYPED_TEST_SUITE(OptionalOf, ValueTypes);

TYPED_TEST(OptionalOf, EmptyBracesNulloptAndResetClear) {
  using T = TypeParam;
  const T a = TwoValues<T>().first;
  Optional<T> o;
  const auto clear = [](Optional<T>& x, int how) {
    switch (how) {
      case 0:
        x = {};
        break;
      case 1:
        x = std::nullopt;
        break;
      case 2:
        x = Strob::nullopt;
        break;
      case 3:
        x = std::optional<T>();
        break;
      default:
        x.reset();
    }
  };
  for (int how = 0; how < 5; ++how) {
    SCOPED_TRACE(how);
    o = a;
    ASSERT_TRUE(o.has_value());
    clear(o, how);
    EXPECT_FALSE(o.has_value());
    EXPECT_FALSE(o.IsSet());
    EXPECT_TRUE(o == Strob::nullopt);
    EXPECT_TRUE(o == Optional<T>());
    EXPECT_THROW((void)o.value(), Strob::NotInitializedException);
  }
}

TYPED_TEST(OptionalOf, SetsReadsAndComparesAsStdOptional) {
  using T = TypeParam;
  const auto [a, b] = TwoValues<T>();
  const bool distinct = !(a == b);  // bool has only one value besides false

  Optional<T> o = a;
  EXPECT_TRUE(o.has_value());
  EXPECT_TRUE(o.value() == a);
  EXPECT_TRUE(*o == a);
  EXPECT_TRUE(o == a);
  EXPECT_TRUE(a == o);
  EXPECT_FALSE(o != a);
  EXPECT_EQ(o != b, distinct);
  EXPECT_EQ(b != o, distinct);
  EXPECT_TRUE(o != std::nullopt);
  EXPECT_TRUE(std::nullopt != o);
  EXPECT_TRUE(o.value_or(b) == a);
  EXPECT_TRUE(o == Optional<T>(a));
  EXPECT_EQ(o == Optional<T>(b), !distinct);
  EXPECT_FALSE(o == Optional<T>());
  EXPECT_FALSE(Optional<T>() == o);

  *o = b;  // non-const access writes the value
  EXPECT_TRUE(o == b);
  EXPECT_TRUE(o.emplace(a) == a);
  EXPECT_TRUE(o == a);

  const Optional<T> unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_TRUE(unset.value_or(b) == b);
  EXPECT_THROW((void)unset.GetValue(), Strob::NotInitializedException);
  EXPECT_THROW((void)*unset, Strob::NotInitializedException);
  EXPECT_THROW((void)unset.operator->(), Strob::NotInitializedException);

  // From and to the standard one, set or not.
  const Optional<T> fromStd = std::optional<T>(a);
  EXPECT_TRUE(fromStd == a);
  EXPECT_FALSE(Optional<T>(std::optional<T>()).has_value());
  Optional<T> assigned;
  assigned = std::optional<T>(b);
  EXPECT_TRUE(assigned == b);
  const std::optional<T> unsetStd;
  assigned = unsetStd;
  EXPECT_FALSE(assigned.has_value());
  EXPECT_FALSE(Optional<T>(std::nullopt).has_value());
}

// The string form: a literal or a const char* sets, nullptr and 0 do not
// compile, `= {}` clears.
using OptionalString = Optional<std::string>;
static_assert(std::is_assignable<OptionalString&, const char (&)[7]>::value, "literal");
static_assert(std::is_assignable<OptionalString&, const char*>::value, "pointer");
static_assert(std::is_assignable<OptionalString&, std::string>::value, "string");
static_assert(!std::is_assignable<OptionalString&, std::nullptr_t>::value, "nullptr");
static_assert(!std::is_assignable<OptionalString&, int>::value, "0");
static_assert(!std::is_constructible<OptionalString, std::nullptr_t>::value, "nullptr");
static_assert(!std::is_assignable<Optional<long>&, std::nullptr_t>::value, "nullptr");
// The layout generic access relies on is unchanged.
static_assert(std::is_trivially_copyable<Optional<int>>::value, "plain copies");
static_assert(Optional<State>::FlagOffset() == Optional<std::int32_t>::FlagOffset() &&
                  Optional<State>::ValueOffset() == Optional<std::int32_t>::ValueOffset(),
              "enumerations laid out as 32-bit values");

TEST(OptionalString, LiteralAndPointerSetReusingTheBlock) {
  OptionalString name;
  EXPECT_EQ(name.Get(), nullptr);  // no block until set
  try {
    (void)name.GetValue();
    ADD_FAILURE() << "no exception";
  } catch (const Strob::NotInitializedException& e) {
    EXPECT_STREQ(e.what(), "Not initialized");
  }
  name = "web-01";
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "web-01");
  const std::string* block = name.Get();
  const char* pointer = "web-02";
  name = pointer;
  EXPECT_EQ(name.Get(), block);  // a set optional keeps its block
  EXPECT_TRUE(name == "web-02");
  EXPECT_TRUE("web-02" == name);
  EXPECT_TRUE(name != "web-01");
  EXPECT_TRUE(name == std::string("web-02"));
  name->append("-b");
  EXPECT_EQ(name.value(), "web-02-b");
  EXPECT_EQ(name.emplace(3, 'x'), "xxx");

  // A null pointer is refused at run time, and nothing changes.
  const char* null = nullptr;
  EXPECT_THROW(name = null, std::invalid_argument);
  EXPECT_EQ(*name, "xxx");
  name = {};
  EXPECT_EQ(name.Get(), nullptr);
  EXPECT_THROW(name = null, std::invalid_argument);
  EXPECT_FALSE(name.has_value());
  EXPECT_THROW((void)OptionalString(null), std::invalid_argument);

  EXPECT_EQ(name.value_or("none"), "none");
  const OptionalString built = "host";
  EXPECT_EQ(built.value_or("none"), "host");
  EXPECT_EQ(OptionalString(std::optional<std::string>("a")).value(), "a");
}

// A copy gets a block of its own; an empty string is a value.
TEST(OptionalString, ACopyHasABlockOfItsOwn) {
  const OptionalString a = std::string("datastore1");
  OptionalString b = a;
  ASSERT_TRUE(b.IsSet());
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(*b, "datastore1");
  b.Unset();
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(*a, "datastore1");
  const OptionalString empty = std::string();
  EXPECT_TRUE(empty.IsSet());
}

// `==` agrees with the object model's comparison of the same fields:
// date-times by instant, floating point as IEEE.
TEST(OptionalEquality, AgreesWithTheObjectModel) {
  const Optional<DateTime> utc = DateTime(2024, 5, 1, 11, 0, 0);
  const Optional<DateTime> plusOne = DateTime(2024, 5, 1, 12, 0, 0, 0, 60);
  EXPECT_TRUE(utc == plusOne);
  EXPECT_TRUE(utc == DateTime(2024, 5, 1, 13, 30, 0, 0, 150));
  Strob::Ref<Kel::TaskInfo> a(new Kel::TaskInfo());
  Strob::Ref<Kel::TaskInfo> b(new Kel::TaskInfo());
  a->startTime = utc;
  b->startTime = plusOne;
  EXPECT_TRUE(a->_IsEqual(b.Get(), false));
  b->startTime = DateTime(2024, 5, 1, 12, 0, 0);
  EXPECT_FALSE(a->startTime == b->startTime);
  EXPECT_FALSE(a->_IsEqual(b.Get(), false));

  const Optional<float> nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  EXPECT_TRUE(Optional<float>(0.0f) == -0.0f);
  Strob::Ref<Kel::StorageDrs::StoragePlacementAction> x(
      new Kel::StorageDrs::StoragePlacementAction());
  x->spaceUtilBefore = nan;
  EXPECT_FALSE(x->_IsEqual(x.Get(), false));
  x->spaceUtilBefore = {};
  EXPECT_TRUE(x->_IsEqual(x.Get(), false));
}

// The issue's own example, on a real class.
TEST(OptionalField, EmptyBracesMakeAnObjectEqualAFreshOneAgain) {
  Strob::Ref<Kel::Vm::ConfigSpec> spec(new Kel::Vm::ConfigSpec());
  Strob::Ref<Kel::Vm::ConfigSpec> fresh(new Kel::Vm::ConfigSpec());
  spec->memoryMB = 8192L;
  spec->numCPUs = 4;
  spec->name = "web-01";
  spec->cpuHotAddEnabled = false;
  EXPECT_EQ(spec->name, "web-01");
  EXPECT_FALSE(spec->_IsEqual(fresh.Get(), false));
  spec->memoryMB = {};
  spec->numCPUs = std::nullopt;
  spec->name = {};
  spec->cpuHotAddEnabled = {};
  EXPECT_FALSE(spec->memoryMB.has_value());
  EXPECT_FALSE(spec->cpuHotAddEnabled.has_value());
  EXPECT_TRUE(spec->_IsEqual(fresh.Get(), false));
  Pyrm::PropertyDiffSet diffs;
  spec->_DiffProperties(fresh.Get(), "spec", diffs);
  EXPECT_EQ(diffs.Size(), 0u);
}

template <class M>
struct IsStrobOptional : std::false_type {};
template <class T>
struct IsStrobOptional<Optional<T>> : std::true_type {};

// Every optional value field of every class of the catalogue: set, then
// `= {}`, leaves an object equal to a fresh one. (Optional enumerations are
// reached generically as 32-bit values; the typed tests cover them.)
TEST(OptionalField, EmptyBracesClearEveryOptionalValueFieldOfTheCatalogue) {
  std::size_t cleared = 0;
  std::set<Pyrm::FieldKind> kinds;
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("");
  ASSERT_GT(types.size(), 1000u) << "the catalogue is not loaded";
  for (Pyrm::DataObjectType* type : types) {
    Strob::Ref<Pyrm::DataObject> object(type->CreateInstance());
    Strob::Ref<Pyrm::DataObject> fresh(type->CreateInstance());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      Pyrm::VisitField(field, object.Get(), [&](const Pyrm::FieldInfo& f, auto& member) {
        using M = std::decay_t<decltype(member)>;
        if constexpr (IsStrobOptional<M>::value) {
          member = graph::Sample<M>(static_cast<int>(i));
          EXPECT_FALSE(object->_IsEqual(fresh.Get(), false))
              << type->GetName() << "." << f.name << " set";
          member = {};
          EXPECT_TRUE(member == Strob::nullopt) << type->GetName() << "." << f.name;
          EXPECT_TRUE(object->_IsEqual(fresh.Get(), false))
              << type->GetName() << "." << f.name << " after = {}";
          kinds.insert(f.kind);
          ++cleared;
        }
      });
    }
  }
  EXPECT_GT(cleared, 1000u);
  // Every optional value kind of the catalogue but the enumerations.
  const std::set<Pyrm::FieldKind> expected = {
      Pyrm::FieldKind::OptionalBool,      Pyrm::FieldKind::OptionalShort,
      Pyrm::FieldKind::OptionalInt,       Pyrm::FieldKind::OptionalLong,
      Pyrm::FieldKind::OptionalFloat,     Pyrm::FieldKind::OptionalString,
      Pyrm::FieldKind::OptionalDateTime,  Pyrm::FieldKind::OptionalBinary,
      Pyrm::FieldKind::OptionalTypeName,  Pyrm::FieldKind::OptionalPropertyPath,
      Pyrm::FieldKind::OptionalMethodName};
  EXPECT_TRUE(kinds == expected) << kinds.size() << " kinds seen";
}

template <class V>
std::string Printed(const V& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(StreamOutput, OptionalsDateTimesAndValues) {
  EXPECT_EQ(Printed(Optional<long>()), "<unset>");
  EXPECT_EQ(Printed(Optional<std::string>()), "<unset>");
  EXPECT_EQ(Printed(Optional<long>(8192L)), "8192");
  EXPECT_EQ(Printed(Optional<std::string>("web-01")), "web-01");
  EXPECT_EQ(Printed(Optional<double>(0.5)), "0.5");
  const DateTime when(2024, 5, 1, 12, 0, 0, 250000, 120);
  EXPECT_EQ(Printed(when), "2024-05-01T12:00:00.250+02:00");
  EXPECT_EQ(Printed(Optional<DateTime>(when)), "2024-05-01T12:00:00.250+02:00");
  EXPECT_EQ(Printed(Pyrm::MoRef("VirtualMachine", "vm-42")), "VirtualMachine:vm-42");
  EXPECT_EQ(Printed(Pyrm::TypeName("kel.vm.ConfigSpec")), "kel.vm.ConfigSpec");
  EXPECT_EQ(Printed(Pyrm::MethodName("PowerOn")), "PowerOn");
  EXPECT_EQ(Printed(Pyrm::Uri("https://example.org/a")), "https://example.org/a");
  EXPECT_EQ(Printed(Pyrm::PropertyPath(".config.name")), ".config.name");
  EXPECT_EQ(Printed(Optional<Pyrm::TypeName>("kel.Task")), "kel.Task");
  // The stream's own formatting applies to the value.
  std::ostringstream flags;
  flags << std::boolalpha << Optional<bool>(true) << ' ' << Optional<bool>();
  EXPECT_EQ(flags.str(), "true <unset>");
  std::wostringstream wide;
  wide << Optional<int>() << L' ' << Optional<int>(7);
  EXPECT_EQ(wide.str(), L"<unset> 7");
}

}  // namespace
