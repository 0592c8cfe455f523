// Applying RFC 6902 patches to objects in place.
//
// The document is read whole first (a malformed one changes nothing). Then
// the operations run in order against the live graph, and every change
// records how to take it back in an undo log; when an operation fails (or
// memory runs out) the log is played backwards and the error is thrown.
//
// Every change is made so that taking it back cannot fail: whatever needs
// memory (the decoded value, a scratch object, a copy of a plain array,
// room in the log and in a data array) is obtained before the graph is
// touched, and the change itself and its undo only swap members, move
// counted pointers or shift items within capacity that is already there.
// One exception, the common case of a value field given as one plain token:
// its old value goes into the log first, then the codec reads the new one
// into the member in place (a failure there is taken back as any other).
//
// The parts: PatchDocument (the operations of the document, read by
// JsonReader), ResolvePointer (JSON Pointers to places in the graph),
// PlaceValues (the values of the operations: taken from places, decoded
// for places, compared by "test" in TestValue.cpp), PlainArrays (items of
// plain arrays reached by their element type), UndoLog (the changes taken
// back). Values are read and written by the codec, one at a time
// (kel/json/Json.h, kel/json/PlainField.h). This file holds the applier's
// operations: the changes they make and the undo log's record of each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OperationFailure.h"
#include "PatchDocument.h"
#include "PlaceValues.h"
#include "PlainArrays.h"
#include "ResolvePointer.h"
#include "UndoLog.h"
#include "Values.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "kel/json/PlainField.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {

namespace {

using namespace detail;
using Pyrm::ArrayType;
using Pyrm::Type;

// Whether `target` is `from` or can be reached from it. Moving `from` into
// such a place would make the graph hold itself; objects shared between
// holders can reach a place along another path than the pointer's, so the
// pointers alone cannot tell. Iterative: graphs may be deep.
bool Reaches(Any* from, const Any* target) {
  std::vector<Any*> stack{from};
  std::unordered_set<const Any*> seen;
  while (!stack.empty()) {
    Any* value = stack.back();
    stack.pop_back();
    if (value == target) return true;
    if (!seen.insert(value).second) continue;
    if (auto* object = dynamic_cast<DataObject*>(value)) {
      for (const Pyrm::DataObjectType* type = object->_GetDataType(); type != nullptr;
           type = type->GetBase()) {
        for (std::size_t i = 0, n = type->GetFieldCount(); i < n; ++i) {
          const Pyrm::FieldInfo& field = type->GetField(i);
          Any* held = nullptr;
          if (Pyrm::IsArrayKind(field.kind)) {
            held = field.GetArray(object);
          } else if (Pyrm::IsReferenceKind(field.kind)) {
            held = field.GetReference(object);
          }
          if (held != nullptr) stack.push_back(held);
        }
      }
    } else if (auto* array = dynamic_cast<DataArrayBase*>(value)) {
      for (std::size_t i = 0, n = array->size(); i < n; ++i) {
        if (Any* item = array->GetAnyAt(i)) stack.push_back(item);
      }
    }
  }
  return false;
}

// The object or array a value put at `loc` would be held by; null for the
// root and for the parts of a managed-object reference.
const Any* ContainerOf(const Location& loc) {
  if (loc.where == Where::Field) return loc.parent;
  if (loc.where == Where::Item) return loc.parent != nullptr ? loc.parent : loc.holder;
  return nullptr;
}

class Applier {
 public:
  // `replaceable`: the Ref that holds the root, when the root may be
  // replaced by a value of another class; null when it is changed in place.
  Applier(Any& root, Ref<Any>* replaceable, const PatchOptions& options)
      : root_(&root), rootType_(root._GetType()), replaceable_(replaceable) {
    decode_.maxDepth = options.maxDepth;
  }

  // `text`: the patch document the operations were read from.
  void Run(const std::vector<Operation>& ops, std::string_view text) {
    log_.Reserve(ops.size());
    std::size_t index = 0;
    std::size_t line = 0, column = 0;
    auto at = [&](std::size_t offset) { LineColumn(text, offset, &line, &column); };
    try {
      for (; index < ops.size(); ++index) Apply(ops[index]);
      if (newRoot_) *replaceable_ = std::move(newRoot_);
    } catch (const Failure& failure) {
      Rollback();
      const Operation& op = ops[index];
      at(op.start);
      throw PatchError(failure.message, index, std::string(op.name),
                       std::string(failure.atFrom ? op.from : op.path), line, column);
    } catch (const Json::DecodeError& error) {
      Rollback();
      const Operation& op = ops[index];
      // The operation's own value (add, replace, test) is part of the
      // document: the codec's position, taken into the document's lines.
      const bool own =
          op.hasValue && op.value.data() >= text.data() &&
          op.value.data() < text.data() + text.size() &&
          (op.kind == OpKind::Add || op.kind == OpKind::Replace || op.kind == OpKind::Test);
      at(own ? static_cast<std::size_t>(op.value.data() - text.data()) : op.start);
      if (own && error.Line() > 1) {
        line += error.Line() - 1;
        column = error.Column();
      } else if (own && error.Column() > 0) {
        column += error.Column() - 1;
      }
      std::string message = "bad value: " + error.Message();
      if (!error.Path().empty()) message += " (at " + error.Path() + ")";
      throw PatchError(message, index, std::string(op.name), std::string(op.path), line, column);
    } catch (const Json::EncodeError& error) {
      Rollback();
      const Operation& op = ops[index];
      at(op.start);
      throw PatchError("value cannot be read: " + std::string(error.what()), index,
                       std::string(op.name), std::string(op.path), line, column);
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  void Rollback() noexcept { log_.Rollback(); }
  Undo& Record(Undo::Kind kind, Any* target) { return log_.Record(kind, target); }

  Location ResolveFrom(std::string_view pointer) {
    try {
      return Resolve(root_, rootType_, pointer);
    } catch (Failure& failure) {
      failure.atFrom = true;
      throw;
    }
  }

  void Apply(const Operation& op) {
    switch (op.kind) {
      case OpKind::Add: {
        const Location loc = Resolve(root_, rootType_, op.path);
        Put(loc, Value{op.value, Ref<Any>(), false}, true);
        return;
      }
      case OpKind::Replace: {
        const Location loc = Resolve(root_, rootType_, op.path);
        RequirePresent(loc, op.path);
        Put(loc, Value{op.value, Ref<Any>(), false}, false);
        return;
      }
      case OpKind::Remove: {
        const Location loc = Resolve(root_, rootType_, op.path);
        RequirePresent(loc, op.path);
        Remove(loc);
        return;
      }
      case OpKind::Test: {
        const Location loc = Resolve(root_, rootType_, op.path);
        RequirePresent(loc, op.path);
        if (!Matches(loc, op.value, root_, decode_)) Fail("test failed: the value differs");
        return;
      }
      case OpKind::Copy: {
        const Location from = ResolveFrom(op.from);
        try {
          RequirePresent(from, op.from);
        } catch (Failure& failure) {
          failure.atFrom = true;
          throw;
        }
        Value value = ValueAt(from, true, scratch_);
        Put(Resolve(root_, rootType_, op.path), std::move(value), true);
        return;
      }
      case OpKind::Move: {
        const Location from = ResolveFrom(op.from);
        try {
          RequirePresent(from, op.from);
        } catch (Failure& failure) {
          failure.atFrom = true;
          throw;
        }
        if (op.path == op.from) return;
        if (op.path.size() > op.from.size() && op.path.substr(0, op.from.size()) == op.from &&
            op.path[op.from.size()] == '/') {
          Fail("a value cannot be moved into itself (from " + std::string(op.from) + ")");
        }
        Value value = ValueAt(from, false, scratch_);
        Remove(from);
        const Location to = Resolve(root_, rootType_, op.path);
        const Any* container = ContainerOf(to);
        if (value.held != nullptr && container != nullptr && Reaches(value.held.get(), container)) {
          Fail("a value cannot be moved into itself (from " + std::string(op.from) +
               ", which holds the place)");
        }
        Put(to, std::move(value), true);
        return;
      }
    }
  }

  // -- writing ----------------------------------------------------------------

  // add (`insert`: an item goes in before `index`) or replace.
  void Put(const Location& loc, Value value, bool insert) {
    switch (loc.where) {
      case Where::Root:
        PutRoot(value);
        return;
      case Where::MoRefPart:
        PutMoRefPart(loc, TextOf(value));
        return;
      case Where::Field:
        PutField(loc, value);
        return;
      case Where::Item:
        if (insert) {
          const std::size_t length = LengthOf(loc.parent);
          if (loc.index > length) {
            Fail("index " + std::to_string(loc.index) + " is out of range for an array of length " +
                 std::to_string(length) + " (an item is added at most at the end)");
          }
        }
        if (IsDataArray(loc.arrayType)) {
          PutDataItem(loc, value, insert);
        } else {
          PutPlainItem(loc, TextOf(value), insert);
        }
        return;
    }
  }

  void PutRoot(Value& value) {
    Type* type = root_->_GetType();
    Ref<Any> next;
    if (value.isHeld) {
      // The root keeps its identity and takes a copy of the value's data.
      if (value.held) next.reset(value.held->_Clone());
    } else {
      next = DecodeRoot(value.json, *root_, decode_);
    }
    if (!next) Fail("the root cannot be null");
    if (next->_GetType() != type) {
      if (replaceable_ == nullptr) {
        Fail(std::string("the root is a ") + type->GetName() + " and stays one when changed " +
             "in place: a " + next->_GetType()->GetName() +
             " can replace it through ApplyPatch(Strob::Ref<Pyrm::Any>&, ...) only");
      }
      // Another object becomes the root; the one the caller holds is left
      // as the operations before made it (and taken back on failure).
      newRoot_ = std::move(next);
      root_ = newRoot_.get();
      rootType_ = root_->_GetType();
      return;
    }
    if (type == &Pyrm::Builtin::kMoRef) {
      auto* moRef = static_cast<Pyrm::MoRef*>(next.get());
      const std::string id = moRef->GetId();
      SetMoRefText(root_, false, moRef->GetTypeName());
      SetMoRefText(root_, true, id);
    } else if (type->GetKind() == TypeKind::DataObject) {
      Record(Undo::kSwapAll, root_).other = next;
      SwapAllMembers(static_cast<DataObject*>(root_), static_cast<DataObject*>(next.get()));
    } else if (type->GetKind() == TypeKind::Array) {
      const auto* arrayType = static_cast<const ArrayType*>(type);
      if (IsDataArray(arrayType)) {
        auto* array = static_cast<DataArrayBase*>(root_);
        auto* items = static_cast<DataArrayBase*>(next.get());
        while (array->GetLength() != 0) RemoveDataItem(array, array->GetLength() - 1);
        for (std::size_t i = 0; i < items->GetLength(); ++i) {
          InsertDataItem(array, i, items->GetAnyAt(i));
        }
      } else {
        SwapPlainWith(root_, arrayType, next);
      }
    } else {
      Fail(std::string("a ") + type->GetName() + " at the root cannot be changed");
    }
  }

  void PutMoRefPart(const Location& loc, const std::string& json) {
    std::string text;
    if (!ReadString(json, &text)) {
      Fail(std::string("the ") + (loc.moRefValue ? "value" : "type") +
           " of a managed-object reference is a string");
    }
    SetMoRefText(loc.parent, loc.moRefValue, text);
  }

  // Sets a part of a reference so that setting it back cannot allocate:
  // the member first grows to fit both texts (the only step that may fail,
  // changing nothing), then takes the new one.
  void SetMoRefText(Any* target, bool value, const std::string& text) {
    auto* moRef = static_cast<Pyrm::MoRef*>(target);
    const std::string& current = value ? moRef->GetId() : moRef->GetTypeName();
    Undo& undo = Record(Undo::kMoRefText, target);
    undo.moRefValue = value;
    try {
      undo.text = current;
      const std::string room(std::max(current.size(), text.size()), ' ');
      if (value) {
        moRef->SetId(room);
        moRef->SetId(text);
      } else {
        moRef->SetTypeName(room);
        moRef->SetTypeName(text);
      }
    } catch (...) {
      log_.Pop();
      throw;
    }
  }

  void PutField(const Location& loc, Value& value) {
    auto* object = static_cast<DataObject*>(loc.parent);
    const FieldInfo& field = *loc.field;
    const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
    if (!Pyrm::IsReferenceShape(shape) && !Pyrm::IsArrayShape(shape)) {
      if (!value.isHeld && PutPlain(object, field, value.json)) return;
      Ref<DataObject> scratch = DecodeMember(field, object, TextOf(value), decode_);
      Record(Undo::kSwapMember, object).other = scratch;
      log_.Back().field = &field;
      Pyrm::SwapMembers(field, object, scratch.get());
      return;
    }
    Ref<Any> next;
    if (value.isHeld && (value.held == nullptr || field.Accepts(value.held.get()))) {
      next = value.held;
    } else {
      next = DecodeHeld(TextOf(value), *field.type, decode_);
      if (next && !field.Accepts(next.get())) {
        Fail(std::string("a ") + TypeNameOf(next.get()) + " does not fit field \"" + field.name +
             "\" of type " + field.type->GetName());
      }
    }
    SetHeld(object, field, next.get());
  }

  // Sets a value field of a common kind (booleans, numbers, enumerations,
  // date-times, plain strings) given as one plain token, in place, through
  // the codec's reader of such tokens; false, changing nothing, when the
  // codec's decoder is to read the text (other kinds, escapes, null, text
  // that is not a value of the kind). The member's old value goes into the
  // log first: its bytes, or its string moved there.
  bool PutPlain(DataObject* object, const FieldInfo& field, std::string_view json) {
    if (json == "null") return false;
    const bool recorded =
        Pyrm::VisitField(field, object, [&](const FieldInfo&, auto& member) -> bool {
          using M = std::decay_t<decltype(member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            Undo& undo = Record(Undo::kSwapText, object);
            undo.field = &field;
            member.swap(undo.text);
            return true;
          } else if constexpr (std::is_same_v<M, Strob::Optional<std::string>>) {
            Undo& undo = Record(Undo::kSwapOptionalText, object);
            undo.field = &field;
            std::swap(member, undo.optionalText);
            return true;
          } else {
            (void)member;
            const std::size_t size = PlainMemberSize(field.kind);
            if (size == 0) return false;  // held by heap blocks other than a string's
            Undo& undo = Record(Undo::kRestoreBytes, object);
            undo.field = &field;
            undo.size = size;
            std::memcpy(undo.bytes, field.Address(object), size);
            return true;
          }
        });
    if (!recorded) return false;
    if (Json::DecodePlainField(json, field, object)) return true;
    log_.Back().Run();  // the string back; bytes the codec left as they were
    log_.Pop();
    return false;
  }

  void SetHeld(DataObject* object, const FieldInfo& field, Any* next) {
    const bool array = Pyrm::IsArrayShape(Pyrm::InfoOf(field.kind).shape);
    Undo& undo = Record(Undo::kRestoreHeld, object);
    undo.field = &field;
    undo.other.reset(array ? field.GetArray(object) : field.GetReference(object));
    if (array) {
      field.SetArray(object, next);
    } else {
      field.SetReference(object, next);
    }
  }

  // The array an item goes into, created (and set into its field) when the
  // field is null.
  Any* ArrayFor(const Location& loc) {
    if (loc.parent != nullptr) return loc.parent;
    Ref<Any> array(loc.arrayType->CreateInstance());
    if (!array) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be made");
    SetHeld(loc.holder, *loc.field, array.get());
    return array.get();
  }

  void PutDataItem(const Location& loc, Value& value, bool insert) {
    Ref<Any> item;
    if (value.isHeld) {
      item = value.held;
    } else {
      item = DecodeHeld(value.json, *loc.arrayType->GetItemType(), decode_);
    }
    auto* array = static_cast<DataArrayBase*>(ArrayFor(loc));
    if (item && !array->HasItemType(item.get())) {
      if (!value.isHeld) {
        Fail(std::string("a ") + TypeNameOf(item.get()) + " does not fit an array of " +
             loc.arrayType->GetItemType()->GetName());
      }
      // A held value of another type: through its JSON, as a value of
      // the item type.
      item = DecodeHeld(TextOf(value), *loc.arrayType->GetItemType(), decode_);
      if (item && !array->HasItemType(item.get())) {
        Fail(std::string("a ") + TypeNameOf(item.get()) + " does not fit an array of " +
             loc.arrayType->GetItemType()->GetName());
      }
    }
    if (insert) {
      InsertDataItem(array, loc.index, item.get());
    } else {
      Undo& undo = Record(Undo::kSetItem, array);
      undo.index = loc.index;
      undo.other.reset(array->GetAnyAt(loc.index));
      array->SetAnyAt(loc.index, item.get());
    }
  }

  void InsertDataItem(DataArrayBase* array, std::size_t index, Any* item) {
    Ref<Any> keep(item);
    std::size_t room = 8;
    while (room < array->GetLength() + 1) room *= 2;
    array->Reserve(room);
    Undo& undo = Record(Undo::kRemoveItem, array);
    undo.index = index;
    InsertWithinCapacity(array, index, item);
  }

  void RemoveDataItem(DataArrayBase* array, std::size_t index) {
    Undo& undo = Record(Undo::kInsertItem, array);
    undo.index = index;
    undo.other.reset(array->GetAnyAt(index));
    array->RemoveAt(index);
  }

  // An item of a plain array, changed in place: the undo log keeps the
  // item replaced (in the decoded one-item array) or nothing, not a copy of
  // the array.
  void PutPlainItem(const Location& loc, const std::string& json, bool insert) {
    Ref<Any> one = Json::DecodeItem(json, *loc.arrayType, decode_);
    WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      P& item = Elements<P>(one.get())[0];
      if (!insert) {
        Undo& undo = Record(Undo::kPlainReplaced, loc.parent);
        undo.index = loc.index;
        undo.other = one;
        undo.plainItem = &UndoPlainItem<P>;
        using std::swap;
        swap(Elements<P>(loc.parent)[loc.index], item);
        return;
      }
      Any* array = ArrayFor(loc);
      std::vector<P>& elements = Elements<P>(array);
      // Room grows by doubling, so that a run of appends stays linear.
      if (elements.size() == elements.capacity()) {
        elements.reserve(std::max<std::size_t>(8, elements.capacity() * 2));
      }
      Undo& undo = Record(Undo::kPlainInserted, array);
      undo.index = loc.index;
      undo.plainItem = &UndoPlainItem<P>;
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(loc.index), std::move(item));
    });
  }

  // Removes an item of a plain array in place; the undo log keeps the item.
  void RemovePlainItem(const Location& loc) {
    Ref<Any> one(loc.arrayType->CreateInstance());
    if (!one) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be made");
    WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      std::vector<P>& kept = Elements<P>(one.get());
      kept.reserve(1);
      std::vector<P>& elements = Elements<P>(loc.parent);
      Undo& undo = Record(Undo::kPlainRemoved, loc.parent);
      undo.index = loc.index;
      undo.other = one;
      undo.plainItem = &UndoPlainItem<P>;
      const auto at = elements.begin() + static_cast<std::ptrdiff_t>(loc.index);
      kept.push_back(std::move(*at));
      elements.erase(at);
    });
  }

  void SwapPlainWith(Any* array, const ArrayType* type, const Ref<Any>& next) {
    void (*swap)(Any*, Any*) noexcept = nullptr;
    WithPlain(type->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      swap = &SwapElements<P>;
    });
    Undo& undo = Record(Undo::kSwapPlain, array);
    undo.other = next;
    undo.swapPlain = swap;
    swap(array, next.get());
  }

  void Remove(const Location& loc) {
    switch (loc.where) {
      case Where::Root:
        Fail("the root cannot be removed");
      case Where::MoRefPart:
        Fail("the type and value of a managed-object reference are required");
      case Where::Field: {
        auto* object = static_cast<DataObject*>(loc.parent);
        const FieldInfo& field = *loc.field;
        if (IsReferenceKind(field.kind) || IsArrayKind(field.kind)) {
          SetHeld(object, field, nullptr);
        } else if (IsOptionalKind(field.kind)) {
          Ref<DataObject> scratch(NewInstance(object));
          Record(Undo::kSwapMember, object).other = scratch;
          log_.Back().field = &field;
          Pyrm::SwapMembers(field, object, scratch.get());
        } else {
          Fail(std::string("field \"") + field.name + "\" is required and cannot be removed");
        }
        return;
      }
      case Where::Item:
        if (IsDataArray(loc.arrayType)) {
          RemoveDataItem(static_cast<DataArrayBase*>(loc.parent), loc.index);
        } else {
          RemovePlainItem(loc);
        }
        return;
    }
  }

  Any* root_;             // the root as the operations so far left it
  const Type* rootType_;  // its type
  Ref<Any>* replaceable_;
  Ref<Any> newRoot_;  // a root of another class that replaced the caller's
  Json::DecodeOptions decode_;
  UndoLog log_;
  std::deque<std::string> scratch_;  // JSON texts of values being moved or copied (stay put)
};

}  // namespace

namespace {

inline void CheckSize(std::string_view patch, const PatchOptions& options) {
  if (options.maxBytes != 0 && patch.size() > options.maxBytes) {
    DocumentError("a document of " + std::to_string(patch.size()) + " bytes exceeds the limit of " +
                  std::to_string(options.maxBytes) + " bytes");
  }
}

}  // namespace

void ApplyPatch(Pyrm::Any& target, std::string_view patch, const PatchOptions& options) {
  CheckSize(patch, options);
  const Document document = ReadOperations(patch, options.maxDepth);
  if (document.ops.empty()) return;
  Applier(target, nullptr, options).Run(document.ops, patch);
}

void ApplyPatch(Strob::Ref<Pyrm::Any>& root, std::string_view patch, const PatchOptions& options) {
  if (!root) throw std::invalid_argument("Kel::Change::ApplyPatch: the root is null");
  CheckSize(patch, options);
  const Document document = ReadOperations(patch, options.maxDepth);
  if (document.ops.empty()) return;
  Applier(*root, &root, options).Run(document.ops, patch);
}

}  // namespace Change
}  // namespace Kel
