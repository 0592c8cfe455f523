// Every plain type of the runtime's table (pyrm/PlainTypes.def), from its
// descriptor to its JSON form, its change report and its items: each row
// is checked by the same code, so a new row is checked without a new case.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Boxed.h"
#include "pyrm/PlainType.h"
#include "pyrm/Pyrm.h"

namespace {

using Pyrm::PlainTag;
using Strob::Ref;

// Two different values of each plain type, neither the default one. One
// overload per type and no generic one: a new row fails to compile here.
std::vector<bool> Samples(PlainTag<bool>) { return {true, false}; }
std::vector<signed char> Samples(PlainTag<signed char>) { return {-128, 5}; }
std::vector<short> Samples(PlainTag<short>) { return {-32768, 300}; }
std::vector<int> Samples(PlainTag<int>) { return {INT_MIN, 70000}; }
std::vector<long> Samples(PlainTag<long>) { return {LONG_MAX, -(1L << 40)}; }
std::vector<float> Samples(PlainTag<float>) { return {1.5f, -0.25f}; }
std::vector<double> Samples(PlainTag<double>) { return {-2.25, 1e300}; }
std::vector<std::string> Samples(PlainTag<std::string>) { return {"text", "\"quoted\"\n"}; }
std::vector<Strob::System::DateTime> Samples(PlainTag<Strob::System::DateTime>) {
  return {Strob::System::DateTime(2024, 2, 29, 23, 59, 58),
          Strob::System::DateTime(1999, 12, 31, 1, 2, 3)};
}
std::vector<std::vector<unsigned char>> Samples(PlainTag<std::vector<unsigned char>>) {
  return {{0x00, 0xff, 0x10}, {0x7f}};
}
std::vector<Pyrm::TypeName> Samples(PlainTag<Pyrm::TypeName>) {
  return {Pyrm::TypeName("pyrm.MoRef"), Pyrm::TypeName("int[]")};
}
std::vector<Pyrm::PropertyPath> Samples(PlainTag<Pyrm::PropertyPath>) {
  return {Pyrm::PropertyPath("config.hardware"), Pyrm::PropertyPath("name")};
}
std::vector<Pyrm::MethodName> Samples(PlainTag<Pyrm::MethodName>) {
  return {Pyrm::MethodName("pyrm.ManagedObject.destroy"), Pyrm::MethodName("reload")};
}
std::vector<Pyrm::Uri> Samples(PlainTag<Pyrm::Uri>) {
  return {Pyrm::Uri("https://example.invalid/a?b=c"), Pyrm::Uri("urn:x")};
}

template <class T>
Ref<Pyrm::Any> Box(const T& value) {
  return Ref<Pyrm::Any>(new Pyrm::Boxed<T>(value));
}

TEST(PlainTypes, TheTableMatchesTheRegistry) {
  std::size_t rows = 0, arrays = 0;
  std::set<const Pyrm::Type*> seen;
  Pyrm::ForEachPlainType([&](auto tag, Pyrm::PrimitiveType& type) {
    using T = typename decltype(tag)::Type;
    ++rows;
    SCOPED_TRACE(type.GetName());
    EXPECT_TRUE(seen.insert(&type).second);
    EXPECT_EQ(type.GetKind(), Pyrm::TypeKind::Primitive);
    EXPECT_EQ(Pyrm::TypeRegistry::Find(type.GetName()), &type);
    EXPECT_EQ(Pyrm::GetType<T>(), &type);
    // Both visitors find the row of the descriptor, and nothing else.
    EXPECT_TRUE(Pyrm::VisitPlainType(
        &type, [](auto found) { return std::is_same_v<typename decltype(found)::Type, T>; },
        [] { return false; }));
    const std::string arrayName = std::string(type.GetName()) + "[]";
    const Pyrm::Type* array = Pyrm::TypeRegistry::Find(arrayName.c_str());
    const bool visitedAsItem = Pyrm::VisitPlainArrayItemType(
        &type, [](auto found) { return std::is_same_v<typename decltype(found)::Type, T>; },
        [] { return false; });
    EXPECT_EQ(type.GetArrayType(), array);
    EXPECT_EQ(visitedAsItem, array != nullptr);
    if (array != nullptr) {
      ++arrays;
      ASSERT_EQ(array->GetKind(), Pyrm::TypeKind::Array);
      EXPECT_EQ(static_cast<const Pyrm::ArrayType*>(array)->GetItemType(), &type);
      Ref<Pyrm::Any> made(static_cast<const Pyrm::ArrayType*>(array)->CreateInstance());
      EXPECT_NE(dynamic_cast<Pyrm::Array<T>*>(made.Get()), nullptr);
    }
  });
  EXPECT_EQ(rows, Pyrm::kPlainTypeCount);
  EXPECT_EQ(arrays, Pyrm::kPlainArrayTypeCount);
  // The runtime registers no other primitive type.
  std::size_t primitives = 0;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* count) {
        if (type->GetKind() == Pyrm::TypeKind::Primitive) ++*static_cast<std::size_t*>(count);
      },
      &primitives);
  EXPECT_EQ(primitives, Pyrm::kPlainTypeCount);
  EXPECT_FALSE(Pyrm::VisitPlainType(
      &Pyrm::Builtin::kAny, [](auto) { return true; }, [] { return false; }));
  EXPECT_FALSE(Pyrm::VisitPlainType(
      nullptr, [](auto) { return true; }, [] { return false; }));
}

// A boxed value: its descriptor, equality, JSON form both ways, a change
// report between two values, and the same as an item of its array.
TEST(PlainTypes, EveryValueBoxesComparesEncodesAndReports) {
  Pyrm::ForEachPlainType([&](auto tag, Pyrm::PrimitiveType& type) {
    using T = typename decltype(tag)::Type;
    SCOPED_TRACE(type.GetName());
    const std::vector<T> samples = Samples(tag);
    ASSERT_EQ(samples.size(), 2u);
    Ref<Pyrm::Any> a = Box(samples[0]), b = Box(samples[1]);
    EXPECT_EQ(a->_GetType(), &type);
    Ref<Pyrm::Any> copy(a->_Clone());
    EXPECT_TRUE(a->_IsEqual(copy.Get(), false));
    EXPECT_FALSE(a->_IsEqual(b.Get(), false));
    EXPECT_FALSE(a->_IsEqual(Box(T()).Get(), false));

    // JSON, as a root and as a value of its declared type.
    for (const Ref<Pyrm::Any>& value : {a, b}) {
      const std::string text = Kel::Json::Encode(value.Get());
      Ref<Pyrm::Any> back = Kel::Json::Decode(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(back->_GetType(), &type) << text;
      EXPECT_TRUE(value->_IsEqual(back.Get(), false)) << text;
      const std::string bare = Kel::Json::EncodeValue(value.Get(), type);
      Ref<Pyrm::Any> again = Kel::Json::DecodeValue(bare, type);
      ASSERT_TRUE(again) << bare;
      EXPECT_TRUE(value->_IsEqual(again.Get(), false)) << bare;
    }

    // One change between the two, printed with both values.
    const Kel::Change::Report report = Kel::Change::MakeReport(a.Get(), b.Get());
    ASSERT_EQ(report.size(), 1u);
    EXPECT_FALSE(Kel::Change::ToString(report).empty());
    EXPECT_TRUE(Kel::Change::MakeReport(a.Get(), copy.Get()).empty());

    // An item of its array reads back boxed, and two arrays compare.
    if (auto* arrayType = static_cast<Pyrm::ArrayType*>(type.GetArrayType())) {
      Ref<Pyrm::Any> items(arrayType->CreateInstance());
      Ref<Pyrm::Any> others(arrayType->CreateInstance());
      auto* typed = dynamic_cast<Pyrm::Array<T>*>(items.Get());
      ASSERT_NE(typed, nullptr);
      typed->Append(samples[0]);
      typed->Append(samples[1]);
      dynamic_cast<Pyrm::Array<T>*>(others.Get())->Append(samples[0]);
      const Kel::Change::Place place = Kel::Change::Resolve(items.Get(), "[1]");
      ASSERT_TRUE(place.value);
      EXPECT_TRUE(place.value->_IsEqual(b.Get(), false));
      EXPECT_EQ(place.type, &type);
      EXPECT_FALSE(Kel::Change::MakeReport(items.Get(), others.Get()).empty());
      const std::string text = Kel::Json::Encode(items.Get());
      Ref<Pyrm::Any> back = Kel::Json::Decode(text);
      ASSERT_TRUE(back) << text;
      EXPECT_TRUE(items->_IsEqual(back.Get(), false)) << text;
    }
  });
}

}  // namespace
