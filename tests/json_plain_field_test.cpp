// The reader of plain tokens (Kel::Json::DecodePlainField) against the
// decoder: for a field of every value kind in the catalogue and tokens at
// the edges of each kind's grammar and range, a token it takes sets the
// member to what DecodeField reads from it, and a token it leaves changes
// nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "kel/Catalogue.h"
#include "kel/json/Json.h"
#include "kel/json/PlainField.h"
#include "pyrm/Type.h"
#include "strob/Object.h"

namespace {

using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;

// One field of each value kind (the first met, types in registry order),
// with the type that declares it.
std::map<FieldKind, std::pair<DataObjectType*, const FieldInfo*>> FieldOfEachValueKind() {
  std::vector<DataObjectType*> types;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        if (auto* data = dynamic_cast<DataObjectType*>(type)) {
          static_cast<std::vector<DataObjectType*>*>(context)->push_back(data);
        }
      },
      &types);
  std::map<FieldKind, std::pair<DataObjectType*, const FieldInfo*>> out;
  for (DataObjectType* type : types) {
    Strob::Ref<DataObject> probe(type->CreateInstance());
    if (!probe) continue;
    for (std::size_t i = 0; i < type->GetFieldCount(); ++i) {
      const FieldInfo& field = type->GetField(i);
      if (Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind)) continue;
      out.emplace(field.kind, std::make_pair(type, &field));
    }
  }
  return out;
}

TEST(DecodePlainField, TakesOnlyWhatTheDecoderReadsTheSame) {
  Kel::LoadCatalogue();
  const auto fields = FieldOfEachValueKind();
  ASSERT_GE(fields.size(), 20u);
  const char* tokens[] = {// integers at the edges of each width, and what is not one
                          "0", "-0", "1", "-1", "127", "128", "-128", "-129", "32767", "32768",
                          "-32769", "2147483647", "2147483648", "-2147483649",
                          "9223372036854775807", "9223372036854775808", "01", "+1", "1x", "",
                          // floating point
                          "1.5", "-0.0", "1e3", "1E+2", "-2.5e-3", "0.30000000000000004",
                          "3.4028235e38", "3.5e38", "1e400", "1e-50", "1.", ".5", "1e", "-",
                          // literals
                          "true", "false", "null", "tru", "True",
                          // strings: plain, escaped, not ASCII, a date-time, not one, names
                          R"("")", R"("x")", R"("a b")", R"("tab\t")", R"("\u0041")",
                          "\"\xc3\xa9\"", R"("NaN")", R"("2024-01-01T00:00:00Z")",
                          R"("2024-01-01T00:00:00.123456+05:30")", R"("2024-02-30T00:00:00Z")",
                          R"("2024-01-01")", R"("x)", R"(x")", " 1", "1 ", "[1]", "{}"};
  std::size_t taken = 0;
  std::map<FieldKind, std::size_t> takenOfKind;
  for (const auto& [kind, where] : fields) {
    const auto& [type, field] = where;
    std::vector<std::string> texts(std::begin(tokens), std::end(tokens));
    if (field->type != nullptr && field->type->GetKind() == Pyrm::TypeKind::Enumeration) {
      const auto* e = static_cast<const Pyrm::EnumType*>(field->type);
      texts.push_back(std::string("\"") + e->GetValue(e->GetValueCount() - 1) + "\"");
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(type->GetName()) + "." + field->name + " (" +
                   Pyrm::FieldKindName(kind) + ") = " + text);
      Strob::Ref<DataObject> fast(type->CreateInstance());
      const std::string before = Kel::Json::EncodeField(*field, *fast);
      const bool took = Kel::Json::DecodePlainField(text, *field, fast.get());
      if (!took) {
        EXPECT_EQ(Kel::Json::EncodeField(*field, *fast), before) << "changed, yet left";
        continue;
      }
      ++taken;
      ++takenOfKind[kind];
      Strob::Ref<DataObject> decoded(type->CreateInstance());
      try {
        Kel::Json::DecodeField(text, *field, decoded.get());
      } catch (const Kel::Json::DecodeError& e) {
        ADD_FAILURE() << "taken, but the decoder refuses it: " << e.what();
        continue;
      }
      EXPECT_EQ(Kel::Json::EncodeField(*field, *fast), Kel::Json::EncodeField(*field, *decoded));
    }
  }
  // The common kinds go the fast way (the test would pass vacuously else).
  for (FieldKind kind :
       {FieldKind::Bool, FieldKind::Int, FieldKind::Long, FieldKind::Double, FieldKind::String,
        FieldKind::DateTime, FieldKind::Enum, FieldKind::OptionalString, FieldKind::OptionalInt}) {
    EXPECT_GT(takenOfKind[kind], 0u) << Pyrm::FieldKindName(kind);
  }
  EXPECT_GT(taken, 50u);
}

}  // namespace
