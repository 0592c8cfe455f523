// kel new's skeletons, through the tool's own code: the skeleton of every
// data type and fault of the catalogue decodes strictly, as `kel validate`
// reads it, in both forms; the default form sets nothing optional at any
// depth, and the form with every field names each field of the type.
#include "Skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/Catalogue.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"

namespace {

std::vector<const Pyrm::DataObjectType*> DataTypes() {
  Kel::LoadCatalogue();
  std::vector<const Pyrm::DataObjectType*> types;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        if (type->GetKind() != Pyrm::TypeKind::DataObject) return;
        static_cast<std::vector<const Pyrm::DataObjectType*>*>(context)->push_back(
            static_cast<const Pyrm::DataObjectType*>(type));
      },
      &types);
  return types;
}

// The paths below `object` of its fields that hold something optional: an
// optional value, an optional or `any` reference, an array (empty ones are
// left out, as null).
void OptionalsSet(const Pyrm::DataObject& object, const std::string& path,
                  std::vector<std::string>& found) {
  const Pyrm::DataObjectType& type = *object._GetDataType();
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const Pyrm::FieldInfo& field = type.GetAllField(i);
    const std::string at = path + "." + field.name;
    const bool reference = Pyrm::IsReferenceKind(field.kind);
    const bool optional = Pyrm::IsOptionalKind(field.kind) || Pyrm::IsArrayKind(field.kind) ||
                          field.kind == Pyrm::FieldKind::AnyRef ||
                          (reference && (field.flags & Pyrm::kFlagOptional) != 0);
    if (optional) {
      if (Kel::Json::EncodeField(field, object) != "null") found.push_back(at);
    } else if (field.kind == Pyrm::FieldKind::Data) {
      if (const auto* held = static_cast<const Pyrm::DataObject*>(field.GetReference(&object))) {
        OptionalsSet(*held, at, found);
      }
    }
  }
}

TEST(KelSkeleton, EveryTypeDecodesStrictlyInBothForms) {
  const std::vector<const Pyrm::DataObjectType*> types = DataTypes();
  ASSERT_GT(types.size(), 2800u);
  Kel::Json::DecodeOptions strict;  // as kel validate reads a document
  strict.allowNull = false;
  std::size_t failures = 0;
  for (const Pyrm::DataObjectType* type : types) {
    for (const bool all : {false, true}) {
      const std::string text = KelTool::Skeleton(*type, all);
      auto fail = [&](const std::string& what) {
        if (++failures <= 20) ADD_FAILURE() << type->GetName() << (all ? " --all: " : ": ") << what;
      };
      Strob::Ref<Pyrm::Any> value;
      try {
        value = Kel::Json::Decode(text, strict);
      } catch (const Kel::Json::DecodeError& e) {
        fail(e.what() + ("\n" + text));
        continue;
      }
      if (value->_GetType() != type)
        fail(std::string("decodes as ") + value->_GetType()->GetName());
      if (!all) {
        std::vector<std::string> optionals;
        OptionalsSet(*static_cast<const Pyrm::DataObject*>(value.get()), "", optionals);
        for (const std::string& path : optionals) fail("sets the optional " + path);
        continue;
      }
      for (std::size_t i = 0; i < KelTool::DocumentFieldCount(*type); ++i) {
        const std::string key =
            std::string("\n  \"") + KelTool::DocumentField(*type, i).name + "\": ";
        if (text.find(key) == std::string::npos) fail(std::string("leaves out ") + key);
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
