// Resolving JSON Pointers to places in an object graph.
#include "ResolvePointer.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "OperationFailure.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Change {
namespace Detail {

namespace {

using Pyrm::DataArrayBase;
using Pyrm::Type;

// Splits a JSON Pointer into unescaped tokens. "" gives no tokens (the root), "/" gives one empty
// token, and "/a~1b/c~0" gives "a/b" then "c~". Text not starting with "/", or a "~" not followed
// by "0" or "1", fails.
std::vector<std::string> SplitPointer(const std::string& pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer[0] != '/') Fail("a JSON Pointer starts with \"/\" (or is \"\" for the root)");
  std::size_t start = 1;
  for (;;) {
    std::size_t end = pointer.find('/', start);
    if (end == std::string::npos) end = pointer.size();
    // The raw token is appended first, and is rewritten only when it holds a "~".
    std::string& token = tokens.emplace_back(pointer, start, end - start);
    if (token.find('~') != std::string::npos) {
      std::string plain;
      for (std::size_t i = 0; i < token.size(); ++i) {
        const char next = i + 1 < token.size() ? token[i + 1] : '\0';
        if (token[i] != '~') {
          plain += token[i];
        } else if (next == '0' || next == '1') {
          // A single left-to-right pass turns "~0" into "~" and "~1" into "/", with ++i skipping
          // the consumed digit. So "~01" yields "~1", not "/".
          plain += next == '0' ? '~' : '/';
          ++i;
        } else {
          Fail("\"~\" is followed by \"0\" or \"1\" in a JSON Pointer");
        }
      }
      token = std::move(plain);
    }
    // The final token runs to the end of the string, so a trailing "/" yields a last empty token.
    if (end == pointer.size()) return tokens;
    start = end + 1;
  }
}

// The first `count` tokens of `pointer`, for messages ("the root" for none).
std::string Prefix(const std::string& pointer, std::size_t count) {
  if (count == 0) return "the root";
  // Finds the slash that starts token count+1, or npos when there is none. For "/a/b/c" with count
  // 2, the searches hit 0, 2, then 4, giving "/a/b". An npos end keeps the whole pointer.
  std::size_t end = 0;
  for (std::size_t n = 0; n <= count && end != std::string::npos; ++n) {
    end = pointer.find('/', end + (n == 0 ? 0 : 1));
  }
  return pointer.substr(0, end);
}

// An array index: "0" or digits without a leading zero; false otherwise.
bool ParseIndex(const std::string& token, std::size_t* index) {
  // At most 18 digits keeps value*10+digit below 10^18, so a 64-bit size_t cannot overflow.
  // Leading zeros such as "01" are rejected.
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return false;
  std::size_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *index = value;
  return true;
}

// Detects Strob::Optional members, so ValueIsSet can ask has_value instead of treating them as
// always set.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<Strob::Optional<T>> : std::true_type {};

// Whether a field holds something the JSON form writes.
bool ValueIsSet(const FieldInfo& field, const DataObject* object) {
  // An enum counts as set by IsSet, and a held reference when it is non-null. A held array also
  // has to be non-empty. An optional counts by has_value, and every other member is always set.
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

// Walks the tokens from the root, keeping the current value. holder and heldBy record the object
// and field it was read from, so a null array field can still be addressed and created later from
// an Item location whose parent is null.
Location Resolve(Any* root, const std::string& pointer) {
  const std::vector<std::string> tokens = SplitPointer(pointer);
  Location loc;
  loc.parent = root;
  if (tokens.empty()) return loc;
  Any* current = root;
  DataObject* holder = nullptr;
  const FieldInfo* heldBy = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const bool last = i + 1 == tokens.size();
    // Builds the prefix of the tokens already consumed, and only when a failure message needs it.
    auto here = [&] { return Prefix(pointer, i); };
    const Type* type = current != nullptr ? current->_GetType() : nullptr;
    if (current == nullptr && heldBy != nullptr && IsArrayKind(heldBy->kind)) {
      type = heldBy->type;  // a null array field reads as an empty array
    }
    if (type == nullptr) Fail("nothing is at " + here() + " (it is null)");
    if (type->GetKind() == TypeKind::Array) {
      const auto* arrayType = static_cast<const ArrayType*>(type);
      std::size_t index = 0;
      const bool append = token == "-";
      if (!append && !ParseIndex(token, &index)) {
        Fail("\"" + token + "\" is not an index of the array at " + here());
      }
      if (last) {
        loc.where = Where::Item;
        loc.parent = current;
        loc.field = heldBy;
        loc.holder = holder;
        loc.arrayType = arrayType;
        // "-" addresses one past the end, so its index is the current length.
        loc.index = append ? LengthOf(current) : index;
        loc.append = append;
        return loc;
      }
      // Only data arrays can be descended into, since items of plain arrays are values.
      if (!IsDataArray(arrayType)) Fail("the items of the array at " + here() + " are values");
      const std::size_t length = LengthOf(current);
      // An intermediate token must name an existing item, and "-" never does.
      if (append || index >= length) {
        Fail("index " + token + " is out of range for the array at " + here() + " of length " +
             std::to_string(length));
      }
      current = static_cast<DataArrayBase*>(current)->GetAnyAt(index);
      // An item is held by no field, so a null item fails at the next token through the type
      // check.
      holder = nullptr;
      heldBy = nullptr;
    } else if (type == &Pyrm::Builtin::kMoRef) {
      if (token != "type" && token != "value") {
        Fail("a managed-object reference (at " + here() + ") has no member \"" + token +
             "\", only \"type\" and \"value\"");
      }
      if (!last) Fail("\"" + token + "\" of the reference at " + here() + " is a string");
      loc.where = Where::MoRefPart;
      loc.parent = current;
      loc.moRefValue = token == "value";
      return loc;
    } else if (type->GetKind() == TypeKind::DataObject) {
      auto* object = static_cast<DataObject*>(current);
      const FieldInfo* field = object->_GetDataType()->FindField(token.c_str());
      if (field == nullptr) Fail(std::string(type->GetName()) + " has no field \"" + token + "\"");
      if (last) {
        loc.where = Where::Field;
        loc.parent = object;
        loc.field = field;
        return loc;
      }
      if (IsArrayKind(field->kind)) {
        current = field->GetArray(object);
        // Array fields keep the holder so a null array can be created in it. Reference fields
        // clear it.
        holder = object;
        heldBy = field;
      } else if (IsReferenceKind(field->kind)) {
        current = field->GetReference(object);
        holder = nullptr;
        heldBy = field;
      } else {
        Fail("field \"" + token + "\" of " + type->GetName() + " holds a value: nothing is in it");
      }
    } else {
      Fail("the inside of a " + std::string(type->GetName()) + " (at " + here() +
           ") is not addressable: replace it whole");
    }
  }
  // Each iteration returns, fails or descends, and the last token always returns.
  return loc;  // not reached
}

// Whether the place holds a value (the JSON form has a member there).
bool IsPresent(const Location& loc) {
  // For an item, only an existing index is present, and never "-". For a field, presence follows
  // ValueIsSet.
  switch (loc.where) {
    case Where::Root:
    case Where::MoRefPart:
      return true;
    case Where::Field:
      return ValueIsSet(*loc.field, static_cast<DataObject*>(loc.parent));
    case Where::Item:
      return !loc.append && loc.index < LengthOf(loc.parent);
  }
  // Reached only for a where value outside the enumerators handled above.
  return false;
}

// Fails with the most specific reason: "-" past the end, an index out of range with the array's
// length, or an unset field.
void RequirePresent(const Location& loc, const std::string& pointer) {
  if (IsPresent(loc)) return;
  if (loc.where == Where::Item) {
    if (loc.append) Fail("\"-\" names no item (it is past the end of the array)");
    Fail("index " + std::to_string(loc.index) + " is out of range for an array of length " +
         std::to_string(LengthOf(loc.parent)));
  }
  Fail("no member at " + pointer + " (the field is unset, null or empty)");
}

}  // namespace Detail
}  // namespace Change
}  // namespace Kel
