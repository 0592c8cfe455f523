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

// The walk of one pointer through the graph, a token at a time: each step
// goes into an array, a managed-object reference or an object, or ends
// there with the place.
class PointerWalk {
 public:
  PointerWalk(Any* root, const Type* rootType, std::string_view pointer)
      : pointer_(pointer), current_(root), type_(rootType) {}

  Location Run() {
    CheckPointer(pointer_);
    Location loc;
    loc.parent = current_;
    Tokens tokens(pointer_);
    std::string_view token;
    for (step_ = 0; tokens.Next(&token); ++step_) {
      const bool last = tokens.Last();
      TypeOfCurrent();
      if (type_->GetKind() == TypeKind::Array) {
        if (IntoArray(token, last, &loc)) return loc;
      } else if (type_ == &Pyrm::Builtin::kMoRef) {
        return IntoMoRef(token, last);
      } else if (type_->GetKind() == TypeKind::DataObject) {
        if (IntoObject(token, last, &loc)) return loc;
      } else {
        Fail("the inside of a " + std::string(type_->GetName()) + " (at " + Here() +
             ") is not addressable: replace it whole");
      }
    }
    return loc;
  }

 private:
  // The pointer up to the current step, for messages.
  std::string Here() const { return Prefix(pointer_, step_); }

  // Sets `type_` to the type of `current_` when it is not known yet.
  void TypeOfCurrent() {
    if (current_ == nullptr) {
      // A null array field reads as an empty array.
      type_ = heldBy_ != nullptr && Pyrm::IsArrayShape(Pyrm::InfoOf(heldBy_->kind).shape)
                  ? heldBy_->type
                  : nullptr;
      if (type_ == nullptr) Fail("nothing is at " + Here() + " (it is null)");
    } else if (type_ == nullptr) {
      type_ = current_->_GetType();
    }
  }

  // A step into the array `current_`: its "_value", or an item. True when
  // the pointer ends at the item, `*loc` then being its place.
  bool IntoArray(std::string_view token, bool last, Location* loc) {
    const auto* arrayType = static_cast<const ArrayType*>(type_);
    if (token == "_value" && !inValue_ && type_ != declared_) {
      if (last) {
        Fail("\"_value\" of the array at " + Here() +
             " holds its items: name one, or replace the array whole");
      }
      inValue_ = true;
      return false;
    }
    inValue_ = false;
    std::size_t index = 0;
    const bool append = token == "-";
    if (!append && !ParseIndex(token, &index)) {
      Fail("\"" + std::string(token) + "\" is not an index of the array at " + Here());
    }
    if (last) {
      loc->where = Where::Item;
      loc->parent = current_;
      loc->field = heldBy_;
      loc->holder = holder_;
      loc->arrayType = arrayType;
      loc->index = append ? LengthOf(current_) : index;
      loc->append = append;
      return true;
    }
    if (!IsDataArray(arrayType)) Fail("the items of the array at " + Here() + " are values");
    const std::size_t length = LengthOf(current_);
    if (append || index >= length) {
      Fail("index " + std::string(token) + " is out of range for the array at " + Here() +
           " of length " + std::to_string(length));
    }
    current_ = static_cast<DataArrayBase*>(current_)->GetAnyAt(index);
    holder_ = nullptr;
    heldBy_ = nullptr;
    declared_ = arrayType->GetItemType();
    // Items of arrays of a class are objects: their class is at hand
    // without a look-up in the registry.
    type_ = current_ != nullptr && arrayType->GetItemType()->GetKind() == TypeKind::DataObject
                ? static_cast<DataObject*>(current_)->_GetDataType()
                : nullptr;
    return false;
  }

  // The last step, into a part of the managed-object reference `current_`.
  Location IntoMoRef(std::string_view token, bool last) {
    if (token != "type" && token != "value") {
      Fail("a managed-object reference (at " + Here() + ") has no member \"" + std::string(token) +
           "\", only \"type\" and \"value\"");
    }
    if (!last) {
      Fail("\"" + std::string(token) + "\" of the reference at " + Here() + " is a string");
    }
    Location loc;
    loc.where = Where::MoRefPart;
    loc.parent = current_;
    loc.moRefValue = token == "value";
    return loc;
  }

  // A step into a field of the object `current_`. True when the pointer
  // ends at the field, `*loc` then being its place.
  bool IntoObject(std::string_view token, bool last, Location* loc) {
    auto* object = static_cast<DataObject*>(current_);
    const FieldInfo* field = FindField(static_cast<const Pyrm::DataObjectType*>(type_), token);
    if (field == nullptr) {
      Fail(std::string(type_->GetName()) + " has no field \"" + std::string(token) + "\"");
    }
    if (last) {
      loc->where = Where::Field;
      loc->parent = object;
      loc->field = field;
      return true;
    }
    declared_ = field->type;
    const Pyrm::FieldShape shape = Pyrm::InfoOf(field->kind).shape;
    if (Pyrm::IsArrayShape(shape)) {
      current_ = field->GetArray(object);
      holder_ = object;
      heldBy_ = field;
      // An array of the field's own type is the common case.
      type_ = current_ != nullptr && field->type->GetTypeInfo() != nullptr &&
                      *field->type->GetTypeInfo() == typeid(*current_)
                  ? field->type
                  : nullptr;
    } else if (Pyrm::IsReferenceShape(shape)) {
      current_ = field->GetReference(object);
      holder_ = nullptr;
      heldBy_ = field;
      type_ = current_ != nullptr && field->kind != Pyrm::FieldKind::AnyRef
                  ? static_cast<DataObject*>(current_)->_GetDataType()
                  : nullptr;
    } else {
      Fail("field \"" + std::string(token) + "\" of " + type_->GetName() +
           " holds a value: nothing is in it");
    }
    return false;
  }

  std::string_view pointer_;
  std::size_t step_ = 0;               // the index of the token being walked
  Any* current_;                       // what the pointer reached so far (null: a null field)
  const Type* type_;                   // the type of `current_`, when it is known
  DataObject* holder_ = nullptr;       // the object whose field holds `current_`, an array
  const FieldInfo* heldBy_ = nullptr;  // the field holding `current_`
  // The type the place of `current_` declares (none at the root): an array
  // of another type is written {"_type": ..., "_value": [...]}, so its items
  // are reached through "_value" too.
  const Type* declared_ = nullptr;
  bool inValue_ = false;  // the last step was such a "_value"
};

}  // namespace

Location Resolve(Any* root, const Pyrm::Type* rootType, std::string_view pointer) {
  return PointerWalk(root, rootType, pointer).Run();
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
