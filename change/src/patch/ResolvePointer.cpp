// Resolving JSON Pointers to places in an object graph.
#include "ResolvePointer.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "OperationFailure.h"
#include "Values.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Change {
namespace detail {

namespace {

using Pyrm::DataArrayBase;
using Pyrm::Type;

// Checks the syntax of a pointer: "" or "/" followed by tokens in which
// every "~" is followed by "0" or "1".
void CheckPointer(std::string_view pointer) {
  if (pointer.empty()) return;
  if (pointer[0] != '/') Fail("a JSON Pointer starts with \"/\" (or is \"\" for the root)");
  for (std::size_t i = pointer.find('~'); i != std::string_view::npos;
       i = pointer.find('~', i + 1)) {
    if (i + 1 == pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) {
      Fail("\"~\" is followed by \"0\" or \"1\" in a JSON Pointer");
    }
  }
}

// The tokens of a checked pointer, one by one, unescaped.
class Tokens {
 public:
  explicit Tokens(std::string_view pointer) : pointer_(pointer) {}
  // The next token; false after the last one.
  bool Next(std::string_view* token) {
    if (next_ >= pointer_.size()) return false;
    const std::size_t start = next_ + 1;  // after the "/"
    std::size_t end = pointer_.find('/', start);
    if (end == std::string_view::npos) end = pointer_.size();
    next_ = end;
    *token = pointer_.substr(start, end - start);
    if (token->find('~') != std::string_view::npos) {
      plain_.clear();
      for (std::size_t i = 0; i < token->size(); ++i) {
        if ((*token)[i] != '~') {
          plain_ += (*token)[i];
        } else {
          plain_ += (*token)[++i] == '0' ? '~' : '/';
        }
      }
      *token = plain_;
    }
    return true;
  }
  bool Last() const noexcept { return next_ >= pointer_.size(); }

 private:
  std::string_view pointer_;
  std::size_t next_ = 0;  // the "/" before the next token
  std::string plain_;     // the last token, unescaped
};

// The first `count` tokens of `pointer`, for messages ("the root" for none).
std::string Prefix(std::string_view pointer, std::size_t count) {
  if (count == 0) return "the root";
  std::size_t end = 0;
  for (std::size_t n = 0; n <= count && end != std::string_view::npos; ++n) {
    end = pointer.find('/', end + (n == 0 ? 0 : 1));
  }
  return std::string(pointer.substr(0, end));
}

// An array index: "0" or digits without a leading zero; false otherwise.
bool ParseIndex(std::string_view token, std::size_t* index) {
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return false;
  std::size_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *index = value;
  return true;
}

// Whether the NUL-terminated `name` spells exactly `text`. The text comes
// from the patch and may hold NULs (written "\u0000"): it never matches
// past them, and `name` is not read beyond its terminator.
bool SpellsExactly(const char* name, std::string_view text) noexcept {
  for (const char c : text) {
    if (*name == '\0' || *name != c) return false;
    ++name;
  }
  return *name == '\0';
}

// The field named `name` of objects of `type` (its own fields first, then
// those of its bases), as DataObjectType::FindField finds it; null when
// there is none.
const FieldInfo* FindField(const Pyrm::DataObjectType* type, std::string_view name) noexcept {
  if (name.empty()) return nullptr;
  for (; type != nullptr; type = type->GetBase()) {
    for (std::size_t i = 0, n = type->GetFieldCount(); i < n; ++i) {
      const FieldInfo& field = type->GetField(i);
      if (field.name[0] == name[0] && SpellsExactly(field.name, name)) {
        return &field;
      }
    }
  }
  return nullptr;
}

// Whether a field holds something the JSON form writes.
bool ValueIsSet(const FieldInfo& field, const DataObject* object) {
  return Pyrm::VisitField(field, object, [](const FieldInfo&, const auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      return member.IsSet();
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      const Any* held = member.Get();
      return held != nullptr && (!member.IsArray() || LengthOf(held) != 0);
    } else if constexpr (IsOptional<M>::value) {
      return member.has_value();
    } else {
      return true;
    }
  });
}

}  // namespace

Location Resolve(Any* root, const Pyrm::Type* rootType, std::string_view pointer) {
  CheckPointer(pointer);
  Location loc;
  loc.parent = root;
  Tokens tokens(pointer);
  std::string_view token;
  Any* current = root;
  const Type* type = rootType;  // the type of `current`, when it is known
  DataObject* holder = nullptr;
  const FieldInfo* heldBy = nullptr;
  // The type the place of `current` declares (none at the root): an array
  // of another type is written {"_type": ..., "_value": [...]}, so its items
  // are reached through "_value" too.
  const Type* declared = nullptr;
  bool inValue = false;  // the last step was such a "_value"
  for (std::size_t i = 0; tokens.Next(&token); ++i) {
    const bool last = tokens.Last();
    auto here = [&] { return Prefix(pointer, i); };
    if (current == nullptr) {
      // A null array field reads as an empty array.
      type = heldBy != nullptr && Pyrm::IsArrayShape(Pyrm::InfoOf(heldBy->kind).shape)
                 ? heldBy->type
                 : nullptr;
      if (type == nullptr) Fail("nothing is at " + here() + " (it is null)");
    } else if (type == nullptr) {
      type = current->_GetType();
    }
    if (type->GetKind() == TypeKind::Array) {
      const auto* arrayType = static_cast<const ArrayType*>(type);
      if (token == "_value" && !inValue && type != declared) {
        if (last) {
          Fail("\"_value\" of the array at " + here() +
               " holds its items: name one, or replace the array whole");
        }
        inValue = true;
        continue;
      }
      inValue = false;
      std::size_t index = 0;
      const bool append = token == "-";
      if (!append && !ParseIndex(token, &index)) {
        Fail("\"" + std::string(token) + "\" is not an index of the array at " + here());
      }
      if (last) {
        loc.where = Where::Item;
        loc.parent = current;
        loc.field = heldBy;
        loc.holder = holder;
        loc.arrayType = arrayType;
        loc.index = append ? LengthOf(current) : index;
        loc.append = append;
        return loc;
      }
      if (!IsDataArray(arrayType)) Fail("the items of the array at " + here() + " are values");
      const std::size_t length = LengthOf(current);
      if (append || index >= length) {
        Fail("index " + std::string(token) + " is out of range for the array at " + here() +
             " of length " + std::to_string(length));
      }
      current = static_cast<DataArrayBase*>(current)->GetAnyAt(index);
      holder = nullptr;
      heldBy = nullptr;
      declared = arrayType->GetItemType();
      // Items of arrays of a class are objects: their class is at hand
      // without a look-up in the registry.
      type = current != nullptr && arrayType->GetItemType()->GetKind() == TypeKind::DataObject
                 ? static_cast<DataObject*>(current)->_GetDataType()
                 : nullptr;
    } else if (type == &Pyrm::Builtin::kMoRef) {
      if (token != "type" && token != "value") {
        Fail("a managed-object reference (at " + here() + ") has no member \"" +
             std::string(token) + "\", only \"type\" and \"value\"");
      }
      if (!last) {
        Fail("\"" + std::string(token) + "\" of the reference at " + here() + " is a string");
      }
      loc.where = Where::MoRefPart;
      loc.parent = current;
      loc.moRefValue = token == "value";
      return loc;
    } else if (type->GetKind() == TypeKind::DataObject) {
      auto* object = static_cast<DataObject*>(current);
      const FieldInfo* field = FindField(static_cast<const Pyrm::DataObjectType*>(type), token);
      if (field == nullptr) {
        Fail(std::string(type->GetName()) + " has no field \"" + std::string(token) + "\"");
      }
      if (last) {
        loc.where = Where::Field;
        loc.parent = object;
        loc.field = field;
        return loc;
      }
      declared = field->type;
      const Pyrm::FieldShape shape = Pyrm::InfoOf(field->kind).shape;
      if (Pyrm::IsArrayShape(shape)) {
        current = field->GetArray(object);
        holder = object;
        heldBy = field;
        // An array of the field's own type is the common case.
        type = current != nullptr && field->type->GetTypeInfo() != nullptr &&
                       *field->type->GetTypeInfo() == typeid(*current)
                   ? field->type
                   : nullptr;
      } else if (Pyrm::IsReferenceShape(shape)) {
        current = field->GetReference(object);
        holder = nullptr;
        heldBy = field;
        type = current != nullptr && field->kind != Pyrm::FieldKind::AnyRef
                   ? static_cast<DataObject*>(current)->_GetDataType()
                   : nullptr;
      } else {
        Fail("field \"" + std::string(token) + "\" of " + type->GetName() +
             " holds a value: nothing is in it");
      }
    } else {
      Fail("the inside of a " + std::string(type->GetName()) + " (at " + here() +
           ") is not addressable: replace it whole");
    }
  }
  return loc;
}

// Whether the place holds a value (the JSON form has a member there).
bool IsPresent(const Location& loc) {
  switch (loc.where) {
    case Where::Root:
    case Where::MoRefPart:
      return true;
    case Where::Field:
      return ValueIsSet(*loc.field, static_cast<DataObject*>(loc.parent));
    case Where::Item:
      return !loc.append && loc.index < LengthOf(loc.parent);
  }
  return false;
}

void RequirePresent(const Location& loc, std::string_view pointer) {
  if (IsPresent(loc)) return;
  if (loc.where == Where::Item) {
    if (loc.append) Fail("\"-\" names no item (it is past the end of the array)");
    Fail("index " + std::to_string(loc.index) + " is out of range for an array of length " +
         std::to_string(LengthOf(loc.parent)));
  }
  Fail("no member at " + std::string(pointer) + " (the field is unset, null or empty)");
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
