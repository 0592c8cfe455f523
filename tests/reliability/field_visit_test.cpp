// The field visitor over every field of every registered class: distinct
// values written through it are read back through it and through the
// checked accessors, are seen by the generated comparison as exactly the
// fields written (and one field changed as that field), and survive a copy
// made field by field. Driven by the type
// registry, so it runs on any catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

std::vector<DataObjectType*> AllTypes() {
  std::vector<DataObjectType*> types = graph::DataTypes("");
  EXPECT_GT(types.size(), 10u) << "the catalogue is not loaded";
  return types;
}

// What was written into one field, to be read back.
struct Written {
  int seed = 0;
  std::int32_t enumValue = 0;  // enumerations
  std::string enumName;        // enumerations with a string for the value
  const Any* held = nullptr;   // references and arrays
  bool differs = false;        // from a default-constructed object
};

// A value for a reference or array field (count 0), or null when the
// catalogue offers none. Arrays get one element where the runtime can add
// one, so that they differ from a null array.
Any* NewHeld(const FieldInfo& f, int seed) {
  switch (f.kind) {
    case FieldKind::MoRef:
      return new Pyrm::MoRef("Folder", "group-" + std::to_string(seed));
    case FieldKind::AnyRef:
      return new Pyrm::Boxed<int>(seed);
    case FieldKind::Data: {
      const std::vector<DataObjectType*>& types = graph::Subtypes(f.type);
      return types.empty() ? nullptr : types.front()->CreateInstance();
    }
    default: {
      Any* array = static_cast<Pyrm::ArrayType*>(f.type)->CreateInstance();
      if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(array)) {
        items->AppendAny(nullptr);
      } else if (graph::CanAppendPlain(array)) {
        graph::Builder().FillPlain(array, 1);
      }
      return array;
    }
  }
}

bool IsEmptyArray(const Any* value) {
  const auto* collection = dynamic_cast<const Pyrm::Collection*>(value);
  return collection != nullptr && collection->GetCollectionLength() == 0;
}

// Writes a distinct value into every field of `object` through the
// visitor, and returns what was written, field by field.
std::vector<Written> WriteAll(DataObject* object) {
  std::vector<Written> written;
  Pyrm::VisitFields(object, [&](const FieldInfo& f, auto& member) {
    using M = std::decay_t<decltype(member)>;
    Written w;
    w.seed = static_cast<int>(written.size()) + 1;
    if constexpr (std::is_same_v<M, Pyrm::EnumField>) {
      const Pyrm::EnumType* type = member.GetType();
      const auto count = type != nullptr ? static_cast<std::int32_t>(type->GetValueCount()) : 0;
      // A value other than the default 0 where there is one.
      w.enumValue = count > 1 ? 1 + w.seed % (count - 1) : 0;
      if (count > 0) {
        w.enumName = type->GetValue(static_cast<std::size_t>(w.enumValue));
        EXPECT_TRUE(member.SetName(w.enumName));
        EXPECT_FALSE(member.SetName("no such value"));  // refused, nothing changed
      } else {
        member.Set(w.enumValue);
      }
      w.differs = w.enumValue != 0 || member.IsOptional();
    } else if constexpr (std::is_same_v<M, Pyrm::HeldField>) {
      Any* value = NewHeld(f, w.seed);
      if (value != nullptr) {
        ASSERT_TRUE(member.Accepts(value));
        member.Set(value);  // count 0: the object takes the first reference
        EXPECT_EQ(value->GetRefCount(), 1);
      }
      w.held = value;
      w.differs = value != nullptr && !IsEmptyArray(value);
    } else {
      static_assert(!std::is_const_v<std::remove_reference_t<decltype(member)>>);
      member = graph::Sample<M>(w.seed);
      w.differs = true;
    }
    written.push_back(w);
  });
  return written;
}

// Reads every field back through the const visitor and the checked
// accessors, and compares with what was written.
void ExpectRead(const DataObject* object, const std::vector<Written>& written) {
  std::size_t i = 0;
  Pyrm::VisitFields(object, [&](const FieldInfo& f, auto& member) {
    ASSERT_LT(i, written.size());
    const Written& w = written[i++];
    SCOPED_TRACE(f.name);
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      EXPECT_TRUE(member.IsSet());
      EXPECT_EQ(member.Get(), w.enumValue);
      EXPECT_EQ(f.GetEnum(object), w.enumValue);
      if (!w.enumName.empty()) {
        ASSERT_NE(member.GetName(), nullptr);
        EXPECT_EQ(member.GetName(), w.enumName);
      }
      if (member.GetType() != nullptr) {
        EXPECT_EQ(f.HeldType(), *member.GetType()->GetTypeInfo());
      }
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      EXPECT_EQ(member.Get(), w.held);
      EXPECT_EQ(member.IsArray() ? f.GetArray(object) : f.GetReference(object), w.held);
    } else {
      static_assert(std::is_const_v<std::remove_reference_t<decltype(member)>>);
      EXPECT_EQ(Pyrm::FieldKindOf<M>::kind, f.kind);
      EXPECT_EQ(f.HeldType(), typeid(M));
      EXPECT_EQ(&f.Get<M>(object), &member);  // the member itself
      EXPECT_TRUE(graph::Same(member, graph::Sample<M>(w.seed)));
    }
  });
  EXPECT_EQ(i, written.size());
}

// Changes field `f` of `object` through the visitor to a value other than
// the one WriteAll wrote; false, changing nothing, when there is none.
bool Rewrite(DataObject* object, const FieldInfo& f, const Written& w) {
  return Pyrm::VisitField(f, object, [&w](const FieldInfo&, auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::EnumField>) {
      const Pyrm::EnumType* type = member.GetType();
      const auto count = type != nullptr ? static_cast<std::int32_t>(type->GetValueCount()) : 0;
      if (count >= 2) {
        member.Set((w.enumValue + 1) % count);
      } else if (member.IsOptional()) {
        member.Unset();
      } else {
        return false;
      }
    } else if constexpr (std::is_same_v<M, Pyrm::HeldField>) {
      if (!w.differs) return false;
      member.Set(nullptr);
    } else if constexpr (std::is_same_v<M, bool>) {
      member = false;
    } else if constexpr (std::is_same_v<M, Strob::Optional<bool>>) {
      member.Unset();
    } else {
      member = graph::Sample<M>(w.seed + 50);
    }
    return true;
  });
}

std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(FieldVisit, WriteReadAndCopyEveryFieldOfEveryClass) {
  std::size_t fields = 0;
  std::set<FieldKind> kinds;
  for (DataObjectType* type : AllTypes()) {
    SCOPED_TRACE(type->GetName());
    Strob::Ref<DataObject> object(type->CreateInstance());
    const std::vector<Written> written = WriteAll(object.Get());
    ASSERT_EQ(written.size(), type->GetAllFieldCount());
    ExpectRead(object.Get(), written);

    // The generated comparison sees exactly the fields written, so each
    // value went into the member that the class itself calls by that name.
    Strob::Ref<DataObject> fresh(type->CreateInstance());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i].differs) expected.push_back(std::string("x.") + type->GetAllField(i).name);
      kinds.insert(type->GetAllField(i).kind);
    }
    if (type->IsFault() && !expected.empty()) expected = {"x"};  // faults differ as a whole
    EXPECT_EQ(Sorted(graph::Diff(fresh.Get(), object.Get(), "x")), Sorted(expected));

    // Changing one field through the visitor is seen by the generated
    // comparison as that field alone.
    for (std::size_t i = 0; i < written.size(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      Strob::Ref<DataObject> changed(static_cast<DataObject*>(object->_Clone()));
      if (!Rewrite(changed.Get(), f, written[i])) continue;
      const std::string path = type->IsFault() ? "x" : std::string("x.") + f.name;
      EXPECT_EQ(graph::Diff(object.Get(), changed.Get(), "x"), std::vector<std::string>{path});
    }

    // A copy made field by field equals the original and shares nothing.
    Strob::Ref<Any> copy = graph::CopyThroughFields(object.Get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(object->_IsEqual(copy.Get(), false));
    EXPECT_TRUE(copy->_IsEqual(object.Get(), false));
    EXPECT_TRUE(graph::Diff(object.Get(), copy.Get(), "x").empty());
    EXPECT_TRUE(graph::SharesNothing(object.Get(), copy.Get()));
    fields += written.size();
    if (HasFailure()) return;
  }
  EXPECT_GT(fields, 0u);
  // The catalogue in use has fields of (nearly) every kind.
  EXPECT_GE(kinds.size(), 30u);
}

// Pyrm::SwapMembers and Pyrm::MoveMember on every field of every class:
// the values change places (and back) or move, whatever the kind; held
// objects keep one reference, held by their new owner; an object that
// held something before a move releases it.
TEST(FieldVisit, SwapAndMoveEveryMemberOfEveryClass) {
  graph::LiveObjects live;
  std::set<FieldKind> kinds;
  for (DataObjectType* type : AllTypes()) {
    SCOPED_TRACE(type->GetName());
    Strob::Ref<DataObject> a(type->CreateInstance());
    const std::vector<Written> written = WriteAll(a.Get());
    const std::size_t n = written.size();
    ASSERT_EQ(n, type->GetAllFieldCount());
    const auto expectHeldOnce = [&] {
      for (const Written& w : written) {
        if (w.held != nullptr) {
          EXPECT_EQ(w.held->GetRefCount(), 1);
        }
      }
    };

    Strob::Ref<DataObject> b(type->CreateInstance());
    for (std::size_t i = 0; i < n; ++i) {
      Pyrm::SwapMembers(type->GetAllField(i), a.Get(), b.Get());
      kinds.insert(type->GetAllField(i).kind);
    }
    ExpectRead(b.Get(), written);
    Strob::Ref<DataObject> fresh(type->CreateInstance());
    EXPECT_TRUE(graph::Diff(fresh.Get(), a.Get(), "x").empty());
    expectHeldOnce();
    for (std::size_t i = 0; i < n; ++i) Pyrm::SwapMembers(type->GetAllField(i), b.Get(), a.Get());
    ExpectRead(a.Get(), written);
    EXPECT_TRUE(graph::Diff(fresh.Get(), b.Get(), "x").empty());

    // The target holds copies of the held objects and other values, which
    // the move replaces.
    Strob::Ref<DataObject> c(static_cast<DataObject*>(a->_Clone()));
    for (std::size_t i = 0; i < n; ++i) {
      const FieldInfo& f = type->GetAllField(i);
      if (!Pyrm::IsReferenceKind(f.kind) && !Pyrm::IsArrayKind(f.kind))
        Rewrite(c.Get(), f, written[i]);
    }
    for (std::size_t i = 0; i < n; ++i) Pyrm::MoveMember(type->GetAllField(i), a.Get(), c.Get());
    ExpectRead(c.Get(), written);
    expectHeldOnce();
    for (std::size_t i = 0; i < n; ++i) {
      const FieldInfo& f = type->GetAllField(i);
      if (Pyrm::IsReferenceKind(f.kind)) {
        EXPECT_EQ(f.GetReference(a.Get()), nullptr) << f.name;
      } else if (Pyrm::IsArrayKind(f.kind)) {
        EXPECT_EQ(f.GetArray(a.Get()), nullptr) << f.name;
      }
    }
    if (HasFailure()) return;
  }
  EXPECT_GE(kinds.size(), 30u);
  EXPECT_EQ(live.Live(), 0);  // every replaced value released, none twice
}

TEST(FieldVisit, GraphsCopyThroughTheFields) {
  graph::LiveObjects live;
  std::size_t compared = 0;
  for (DataObjectType* type : AllTypes()) {
    SCOPED_TRACE(type->GetName());
    // A full fill with subtypes in base-typed fields, and a random graph
    // (null and shared values, null items, extreme values).
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;
    graph::SeededSource source(compared + 1);
    graph::Builder random(&source, graph::Builder::Options());
    graph::Builder full(options);
    for (graph::Builder* builder : {&full, &random}) {
      Strob::Ref<DataObject> object(builder->NewData(*type));
      Strob::Ref<Any> copy = graph::CopyThroughFields(object.Get());
      ASSERT_TRUE(copy);
      EXPECT_TRUE(graph::SharesNothing(object.Get(), copy.Get()));
      if (builder->SawNaN()) continue;  // unequal to itself
      EXPECT_TRUE(object->_IsEqual(copy.Get(), false));
      EXPECT_TRUE(graph::Diff(object.Get(), copy.Get(), "x").empty());
      ++compared;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, AllTypes().size());
  EXPECT_EQ(live.Live(), 0);  // the copies leaked nothing
}

// The example at the top of pyrm/FieldVisit.h, as written there.
void Print(const Pyrm::DataObject* object, std::ostream& out) {
  Pyrm::VisitFields(object, [&](const Pyrm::FieldInfo& field, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    out << field.name << ": ";
    if constexpr (std::is_same_v<M, std::string>) {
      out << member;
    } else if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      const char* name = member.GetName();  // null when unset or unnamed
      out << (name != nullptr ? name : "-");
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      out << (member.Get() != nullptr ? member.Get()->_GetType()->GetName() : "null");
    } else {
      out << "(" << Pyrm::FieldKindName(field.kind) << ")";
    }
    out << "\n";
  });
}

TEST(FieldVisit, TheHeadersExample) {
  Strob::Ref<Pyrm::KeyAnyValue> pair(new Pyrm::KeyAnyValue("k", nullptr));
  std::ostringstream out;
  Print(pair.Get(), out);
  EXPECT_EQ(out.str(), "key: k\nvalue: null\n");

  // The writer's form for a reference.
  const FieldInfo& value = *pair->_GetDataType()->FindField("value");
  Pyrm::VisitField(value, pair.Get(), [](const FieldInfo&, auto& member) {
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Pyrm::HeldField>) {
      member.Set(new Pyrm::MoRef("Folder", "group-1"));
    }
  });
  out.str("");
  Print(pair.Get(), out);
  EXPECT_EQ(out.str(), "key: k\nvalue: " + std::string(Pyrm::Builtin::kMoRef.GetName()) + "\n");
}

TEST(FieldVisit, ReturnsTheVisitorsResult) {
  for (DataObjectType* type : AllTypes()) {
    Strob::Ref<DataObject> object(type->CreateInstance());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      const DataObject* constObject = object.Get();
      const FieldKind seen =
          Pyrm::VisitField(f, constObject, [](const FieldInfo& g, const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Pyrm::ConstEnumField> ||
                          std::is_same_v<M, Pyrm::ConstHeldField>) {
              return m.Field().kind;
            } else {
              return g.kind == Pyrm::FieldKindOf<M>::kind ? g.kind : FieldKind::Bool;
            }
          });
      EXPECT_EQ(seen, f.kind) << type->GetName() << "." << f.name;
    }
  }
}

// The exported predicates answer by the row's shape for every kind of the
// table, and false for numbers past it (the bit masks they test stop at
// the table's end).
TEST(FieldKinds, PredicatesAnswerByTheShapeOfTheRow) {
  for (std::size_t i = 0; i < Pyrm::kFieldKindCount; ++i) {
    const auto kind = static_cast<FieldKind>(i);
    const Pyrm::FieldShape shape = Pyrm::InfoOf(kind).shape;
    EXPECT_EQ(Pyrm::IsReferenceKind(kind), Pyrm::IsReferenceShape(shape))
        << Pyrm::kFieldKinds[i].name;
    EXPECT_EQ(Pyrm::IsArrayKind(kind), Pyrm::IsArrayShape(shape)) << Pyrm::kFieldKinds[i].name;
    EXPECT_EQ(Pyrm::IsOptionalKind(kind), Pyrm::IsOptionalShape(shape))
        << Pyrm::kFieldKinds[i].name;
    EXPECT_EQ(Pyrm::IsRequiredKind(kind), Pyrm::IsRequiredShape(shape))
        << Pyrm::kFieldKinds[i].name;
    // What a document must give: a value that cannot be unset, never a
    // reference or an array.
    EXPECT_EQ(Pyrm::IsRequiredKind(kind), !Pyrm::IsOptionalKind(kind) &&
                                              !Pyrm::IsReferenceKind(kind) &&
                                              !Pyrm::IsArrayKind(kind))
        << Pyrm::kFieldKinds[i].name;
  }
  for (const unsigned number :
       {static_cast<unsigned>(Pyrm::kFieldKindCount), 63u, 64u, 65u, 255u}) {
    const auto kind = static_cast<FieldKind>(number);
    EXPECT_FALSE(Pyrm::IsReferenceKind(kind)) << number;
    EXPECT_FALSE(Pyrm::IsArrayKind(kind)) << number;
    EXPECT_FALSE(Pyrm::IsOptionalKind(kind)) << number;
    EXPECT_FALSE(Pyrm::IsRequiredKind(kind)) << number;
  }
}

}  // namespace
