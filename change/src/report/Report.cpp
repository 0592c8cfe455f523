// Change reports: the difference walk over two values through the type
// registry, by position, by key and as sets (the keys and the pairing of
// keyed arrays are in KeyMatch.cpp, the rules' path patterns in
// PathPattern.cpp).
#include "kel/change/Report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KeyMatch.h"
#include "PathPattern.h"
#include "Values.h"
#include "Walk.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Compare.h"
#include "pyrm/MoRef.h"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Stack.h"

namespace Kel {
namespace Change {

namespace {

std::string ChangeWhat(const std::string& message, const std::string& path) {
  std::string what = message;
  what += " (at ";
  what += path.empty() ? std::string("the root") : path;
  what += ')';
  return what;
}

}  // namespace

// what() names a document's keys and values with their control characters
// escaped (Json::ShownText), as the decoder's does; the parts keep them.
ChangeError::ChangeError(std::string message, std::string path)
    : Strob::Exception(ChangeWhat(Json::ShownText(message), Json::ShownText(path))),
      message_(std::move(message)),
      path_(std::move(path)) {}

ChangeError::~ChangeError() = default;

Strob::Throwable* ChangeError::Clone() const { return new ChangeError(*this); }

void ChangeError::Rethrow() const { throw ChangeError(*this); }

namespace detail {
namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::FieldInfo;
using Pyrm::Type;
using Op = Record::Op;

// ---------------------------------------------------------------------------
// The walk

class Walker {
 public:
  Walker(const ReportOptions& options, bool pointers, KeyHint* hint)
      : options_(options),
        pointers_(pointers),
        tolerance_(options.tolerance),
        nanEqual_(options.nanEqualsNaN && !options.diffPropertiesPaths),
        hint_(hint) {
    for (const auto& rule : options.keyByPath) keyPaths_.push_back(CompilePattern(rule.pattern));
    for (const auto& pattern : options.setPaths) setPaths_.push_back(CompilePattern(pattern));
    for (const auto& pattern : options.ignore) ignore_.push_back(CompilePattern(pattern));
    for (const auto& rule : options.keyByType) {
      const Type* type = Pyrm::TypeRegistry::Find(rule.pattern.c_str());
      if (type == nullptr || type->GetKind() != Pyrm::TypeKind::DataObject) {
        throw ChangeError("key rule for unknown data type \"" + rule.pattern + "\"", "");
      }
      keyTypes_.push_back(type);
    }
    steps_.reserve(16);
  }

  void Root(const Any* before, const Any* after) {
    Held(const_cast<Any*>(before), const_cast<Any*>(after), nullptr, true);
  }

  std::vector<Record> records;

 private:
  // ---- paths -------------------------------------------------------------

  void Push(const char* name, std::size_t index, std::size_t oldIndex, bool wrapped) {
    if (steps_.size() >= options_.maxDepth) {
      steps_.push_back({name, index, oldIndex, wrapped});
      std::string path = NewPath();
      steps_.pop_back();
      throw ChangeError(
          "the values are nested deeper than " + std::to_string(options_.maxDepth) + " levels",
          path);
    }
    steps_.push_back({name, index, oldIndex, wrapped});
  }
  void Pop() noexcept { steps_.pop_back(); }

  // True when the place of the innermost step is ignored.
  bool Ignored() const {
    for (const Pattern& pattern : ignore_) {
      if (Matches(pattern, steps_)) return true;
    }
    return false;
  }

  std::string PathText(bool old) const {
    std::string text;
    char digits[24];
    for (const PathStep& step : steps_) {
      if (step.name != nullptr) {
        text += '.';
        text += step.name;
      } else {
        const int n =
            std::snprintf(digits, sizeof digits, "[%zu]", old ? step.oldIndex : step.index);
        text.append(digits, static_cast<std::size_t>(n));
      }
    }
    return text;
  }
  std::string NewPath() const { return PathText(false); }
  std::string OldPath() const { return PathText(true); }

  // The JSON Pointer of the innermost place, `depth` steps deep (all by default).
  std::string Pointer(std::size_t depth) const {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      const PathStep& step = steps_[i];
      if (step.name != nullptr) {
        text += '/';
        text += step.name;
      } else {
        if (step.wrapped) text += "/_value";
        text += '/';
        text += std::to_string(step.index);
      }
    }
    return text;
  }

  void Emit(ChangeKind kind, Op op, Strob::Ref<Any> oldValue, Strob::Ref<Any> newValue,
            const Type* type, bool noOldPlace = false) {
    if (!ignore_.empty() && Ignored()) return;
    Record record;
    record.change.kind = kind;
    record.change.path = kind == ChangeKind::removed ? OldPath() : NewPath();
    if (!noOldPlace) {
      record.change.oldPath = kind == ChangeKind::removed ? record.change.path : OldPath();
    }
    record.change.oldValue = std::move(oldValue);
    record.change.newValue = std::move(newValue);
    record.change.type = type;
    record.op = op;
    if (pointers_) record.pointer = Pointer(steps_.size());
    records.push_back(std::move(record));
  }

  // ---- values ------------------------------------------------------------

  // Two values held at the innermost place (declared type `declared`).
  // `slot`: the place is an array item or the root, which the JSON form
  // always has (a null item is `null`): changes there are replacements.
  void Held(Any* a, Any* b, const Type* declared, bool slot) {
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
      Any* present = a != nullptr ? a : b;
      if (IsEmptyCollection(present)) return;  // a null and an empty array are the same data
      const bool added = a == nullptr;
      Emit(added ? ChangeKind::added : ChangeKind::removed,
           slot ? Op::replace : (added ? Op::add : Op::remove), Strob::Ref<Any>(a),
           Strob::Ref<Any>(b), declared);
      return;
    }
    if (typeid(*a) != typeid(*b)) {
      Emit(ChangeKind::typeChanged, Op::replace, a, b, declared);
      return;
    }
    Strob::CheckStack();
    if (steps_.size() < kComparedLevels && KnownEqual(a, b)) return;
    // Dispatched on the descriptor's kind: one virtual call, no casts
    // across the hierarchy.
    const Type* type = a->_GetType();
    const Pyrm::TypeKind kind = type != nullptr ? type->GetKind() : Pyrm::TypeKind::AnyValue;
    if (kind == Pyrm::TypeKind::DataObject) {
      const auto* dataType = static_cast<const Pyrm::DataObjectType*>(type);
      if (dataType == &Pyrm::Builtin::kMoRef || dataType->IsFault()) {
        // Compared as a whole (a reference holds no floating point).
        if (!a->_IsEqual(b, false) &&
            !(nanEqual_ && dataType != &Pyrm::Builtin::kMoRef && EqualOrNaN(a, b))) {
          Emit(ChangeKind::modified, Op::replace, a, b, declared);
        }
        return;
      }
      Object(static_cast<DataObject*>(a), static_cast<DataObject*>(b), dataType);
      return;
    }
    if (kind == Pyrm::TypeKind::Array) {
      if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(a)) {
        Array(items, static_cast<Pyrm::DataArrayBase*>(b), declared, slot);
      } else {
        PlainArray(static_cast<Pyrm::Collection*>(a), static_cast<Pyrm::Collection*>(b), declared,
                   slot);
      }
      return;
    }
    // A boxed value: compared as a whole.
    if (!BoxedEqual(a, b, type)) Emit(ChangeKind::modified, Op::replace, a, b, declared);
  }

  // True when the two are strictly equal. A graph too deep for _IsEqual
  // is walked instead, where the depth limit stops it with a clear error.
  static bool KnownEqual(Any* a, Any* b) {
    try {
      return a->_IsEqual(b, false);
    } catch (const Strob::StackExhaustedException&) {
      return false;
    }
  }

  // Two boxed values of one class, `type` (floating point is looked at
  // only when a tolerance is set or the values differ).
  bool BoxedEqual(Any* a, Any* b, const Type* type) {
    if (tolerance_ == 0) {
      if (a->_IsEqual(b, false)) return true;
      if (!nanEqual_) return false;
    }
    if (type == &Pyrm::Builtin::kDouble) {
      return Close(static_cast<Pyrm::Boxed<double>*>(a)->value,
                   static_cast<Pyrm::Boxed<double>*>(b)->value, tolerance_, nanEqual_);
    }
    if (type == &Pyrm::Builtin::kFloat) {
      return Close(static_cast<Pyrm::Boxed<float>*>(a)->value,
                   static_cast<Pyrm::Boxed<float>*>(b)->value, tolerance_, nanEqual_);
    }
    return tolerance_ > 0 && a->_IsEqual(b, false);
  }

  void Object(DataObject* a, DataObject* b, const Pyrm::DataObjectType* type) {
    // The chain from the root class down, so that inherited fields come
    // first; catalogue chains are short.
    const Pyrm::DataObjectType* chain[32];
    std::size_t links = 0;
    std::vector<const Pyrm::DataObjectType*> longChain;
    for (const Pyrm::DataObjectType* t = type; t != nullptr; t = t->GetBase()) {
      if (links < 32) {
        chain[links++] = t;
      } else {
        if (longChain.empty()) longChain.assign(chain, chain + links);
        longChain.push_back(t);
      }
    }
    const Pyrm::DataObjectType* const* begin = longChain.empty() ? chain : longChain.data();
    std::size_t count = longChain.empty() ? links : longChain.size();
    while (count-- > 0) {
      const Pyrm::DataObjectType* t = begin[count];
      for (std::size_t i = 0, n = t->GetFieldCount(); i < n; ++i) Field(t->GetField(i), a, b);
    }
  }

  void Field(const FieldInfo& field, DataObject* a, DataObject* b) {
    if (IsHeldKind(field.kind)) {
      Any* x = HeldOf(field, a);
      Any* y = HeldOf(field, b);
      if (x == nullptr && y == nullptr) return;
      Push(field.name, 0, 0, false);
      if (ignore_.empty() || !Ignored()) Held(x, y, field.type, false);
      Pop();
    } else {
      ValueField(field, a, b);
    }
  }

  template <class V>
  static const V& Member(const FieldInfo& field, const DataObject* object) {
    return field.Value<V>(object);
  }

  // 0 equal, 1 modified, 2 added, 3 removed.
  template <class M>
  int ValueState(const FieldInfo& field, const DataObject* a, const DataObject* b) const {
    const M& x = Member<M>(field, a);
    const M& y = Member<M>(field, b);
    if constexpr (IsOptional<M>::value) {
      if (x.IsSet() != y.IsSet()) return x.IsSet() ? 3 : 2;
      return x.IsSet() && !Close(*x, *y, tolerance_, nanEqual_) ? 1 : 0;
    } else {
      return Close(x, y, tolerance_, nanEqual_) ? 0 : 1;
    }
  }

  // A value field: one change when the values differ.
  void ValueField(const FieldInfo& field, DataObject* a, DataObject* b) {
    // 0 equal, 1 modified, 2 added, 3 removed
    const int state = ForKind(field.kind, [&](auto kind) -> int {
      using K = decltype(kind);
      if constexpr (IsValueKind<K>::value) {
        return ValueState<typename K::Member>(field, a, b);
      } else if constexpr (std::is_same<K, EnumKind>::value) {
        return Member<std::int32_t>(field, a) != Member<std::int32_t>(field, b) ? 1 : 0;
      } else if constexpr (std::is_same<K, OptionalEnumKind>::value) {
        const auto& x = Member<Strob::Optional<std::int32_t>>(field, a);
        const auto& y = Member<Strob::Optional<std::int32_t>>(field, b);
        if (x.IsSet() != y.IsSet()) return x.IsSet() ? 3 : 2;
        return x.IsSet() && *x != *y ? 1 : 0;
      } else if constexpr (std::is_same<K, ReferenceKind>::value ||
                           std::is_same<K, ArrayKind>::value ||
                           std::is_same<K, UnknownKind>::value) {
        return 0;  // not a value field (Field walks the held ones)
      } else {
        static_assert(kUnhandledKind<K>);
      }
    });
    if (state == 0) return;
    // A key-like field of an array item changed: its array may hold items
    // that moved (see Hint).
    if (hint_ != nullptr && !*hint_ && !steps_.empty() && steps_.back().name == nullptr &&
        (std::strcmp(field.name, "key") == 0 || std::strcmp(field.name, "id") == 0)) {
      keyChanges_.push_back({steps_.size(), steps_.back().index});
    }
    Push(field.name, 0, 0, false);
    static constexpr ChangeKind kKinds[] = {ChangeKind::modified, ChangeKind::modified,
                                            ChangeKind::added, ChangeKind::removed};
    static constexpr Op kOps[] = {Op::replace, Op::replace, Op::add, Op::remove};
    Emit(kKinds[state], kOps[state], state == 2 ? Strob::Ref<Any>() : FieldValue(field, a),
         state == 3 ? Strob::Ref<Any>() : FieldValue(field, b), DeclaredType(field));
    Pop();
  }

  // ---- arrays ------------------------------------------------------------

  enum class Mode { position, keyed, set };

  // The mode of the array at the innermost place; `field` receives the key
  // field's name for a keyed array.
  Mode ModeOf(const Type* itemType, bool plainValues, std::string* field) const {
    for (std::size_t i = 0; i < keyPaths_.size(); ++i) {
      if (Matches(keyPaths_[i], steps_)) {
        *field = options_.keyByPath[i].field;
        return Mode::keyed;
      }
    }
    if (itemType != nullptr && itemType->GetKind() == Pyrm::TypeKind::DataObject) {
      const auto* data = static_cast<const Pyrm::DataObjectType*>(itemType);
      for (std::size_t i = 0; i < keyTypes_.size(); ++i) {
        if (data->IsSubtypeOf(keyTypes_[i])) {
          *field = options_.keyByType[i].field;
          return Mode::keyed;
        }
      }
    }
    if (plainValues) {
      if (options_.valueArraysAsSets) return Mode::set;
      for (const Pattern& pattern : setPaths_) {
        if (Matches(pattern, steps_)) return Mode::set;
      }
    }
    return Mode::position;
  }

  // Arrays of one class, at a field (`slot` false) or an item or the root.
  // Returns true when the lengths were handled (one side empty at a field,
  // or different lengths by position when `whole`).
  bool WholeArray(Any* a, Any* b, std::size_t na, std::size_t nb, const Type* declared, bool slot,
                  bool whole) {
    if (!slot && (na == 0 || nb == 0)) {
      if (na == nb) return true;
      const bool added = na == 0;
      Emit(added ? ChangeKind::added : ChangeKind::removed, added ? Op::add : Op::remove,
           added ? Strob::Ref<Any>() : Strob::Ref<Any>(a),
           added ? Strob::Ref<Any>(b) : Strob::Ref<Any>(), declared);
      return true;
    }
    if (whole && na != nb) {
      Emit(ChangeKind::modified, Op::replace, a, b, declared);
      return true;
    }
    return false;
  }

  void Array(Pyrm::DataArrayBase* a, Pyrm::DataArrayBase* b, const Type* declared, bool slot) {
    const Type* arrayType = a->_GetType();
    const Type* itemType = a->_GetItemType();
    const bool wrapped = arrayType != declared;
    const bool refs = itemType == &Pyrm::Builtin::kMoRef;
    std::string keyField;
    const Mode mode = ModeOf(itemType, refs, &keyField);
    const std::size_t na = a->GetLength();
    const std::size_t nb = b->GetLength();
    const bool position = mode == Mode::position;
    if (WholeArray(a, b, na, nb, declared, slot, position && options_.diffPropertiesPaths)) return;
    if (position) {
      const std::size_t mark = keyChanges_.size();
      const std::size_t itemDepth = steps_.size() + 1;
      const std::size_t common = std::min(na, nb);
      for (std::size_t i = 0; i < common; ++i) {
        Any* x = a->GetAnyAt(i);
        Any* y = b->GetAnyAt(i);
        if (x == nullptr && y == nullptr) continue;
        Push(nullptr, i, i, wrapped);
        if (ignore_.empty() || !Ignored()) Held(x, y, itemType, true);
        Pop();
      }
      // The tail: added items from the first, removed ones from the last
      // (each index valid when its operation is applied).
      for (std::size_t j = common; j < nb; ++j) {
        Push(nullptr, j, j, wrapped);
        Emit(ChangeKind::added, Op::add, Strob::Ref<Any>(), Strob::Ref<Any>(b->GetAnyAt(j)),
             itemType, true);
        Pop();
      }
      for (std::size_t i = na; i-- > common;) {
        Push(nullptr, i, i, wrapped);
        Emit(ChangeKind::removed, Op::remove, Strob::Ref<Any>(a->GetAnyAt(i)), Strob::Ref<Any>(),
             itemType);
        Pop();
      }
      // Items can have moved only where the key of some item changed (the
      // places noted since `mark` at the depth of this array's items; those
      // of keyed arrays within its items are dropped with them).
      if (keyChanges_.size() != mark) {
        if (!*hint_) {
          std::vector<std::size_t> changed;
          for (std::size_t k = mark; k < keyChanges_.size(); ++k) {
            if (keyChanges_[k].depth == itemDepth) changed.push_back(keyChanges_[k].index);
          }
          if (!changed.empty()) Hint(a, b, itemType, changed);
        }
        keyChanges_.resize(mark);
      }
      return;
    }
    Keys keysA, keysB;
    if (mode == Mode::keyed) {
      KeyReader reader{keyField};
      KeyProblem problem;
      if (!DataKeys(reader, a, keysA, problem)) NoKey(reader, problem, true);
      if (!DataKeys(reader, b, keysB, problem)) NoKey(reader, problem, false);
    } else {
      RefKeys(a, keysA, 'a');
      RefKeys(b, keysB, 'b');
    }
    Matched(
        a, b, keysA, keysB, itemType, wrapped, mode == Mode::keyed,
        [&](std::size_t i) { return Strob::Ref<Any>(a->GetAnyAt(i)); },
        [&](std::size_t j) { return Strob::Ref<Any>(b->GetAnyAt(j)); });
  }

  void PlainArray(Pyrm::Collection* a, Pyrm::Collection* b, const Type* declared, bool slot) {
    const Type* arrayType = a->_GetType();
    const Type* itemType = ItemTypeOf(a);
    const bool wrapped = arrayType != declared;
    std::string keyField;
    const Mode mode = ModeOf(itemType, true, &keyField);
    if (mode == Mode::keyed) {
      throw ChangeError("an array of plain values (" + std::string(arrayType->GetName()) +
                            ") has no key field \"" + keyField + "\": compare it as a set",
                        NewPath());
    }
    const std::size_t na = a->GetCollectionLength();
    const std::size_t nb = b->GetCollectionLength();
    if (mode != Mode::set) {
      // Compared as a whole.
      if (PlainEqual(a, b, itemType)) return;
      if (WholeArray(a, b, na, nb, declared, slot, true)) return;
      Emit(ChangeKind::modified, Op::replace, a, b, declared);
      return;
    }
    if (WholeArray(a, b, na, nb, declared, slot, false)) return;
    Keys keysA, keysB;
    ValueKeys(a, itemType, keysA, 'a', nanEqual_);
    ValueKeys(b, itemType, keysB, 'b', nanEqual_);
    Matched(
        a, b, keysA, keysB, itemType, wrapped, false,
        [&](std::size_t i) { return BoxElement(a, i); },
        [&](std::size_t j) { return BoxElement(b, j); });
  }

  bool PlainEqual(Pyrm::Collection* a, Pyrm::Collection* b, const Type* itemType) {
    if (itemType != &Pyrm::Builtin::kDouble || tolerance_ == 0) {
      if (a->_IsEqual(b, false)) return true;
      if (itemType != &Pyrm::Builtin::kDouble || !nanEqual_) return false;
    }
    const auto& x = static_cast<Pyrm::Array<double>*>(a)->GetElements();
    const auto& y = static_cast<Pyrm::Array<double>*>(b)->GetElements();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!Close(x[i], y[i], tolerance_, nanEqual_)) return false;
    }
    return true;
  }

  // Items matched by key: removals (from the last), moves, additions (from
  // the first), then, for keyed data items, the changes inside each pair.
  template <class OldItem, class NewItem>
  void Matched(Any* a, Any* b, const Keys& keysA, const Keys& keysB, const Type* itemType,
               bool wrapped, bool recurse, OldItem oldItem, NewItem newItem) {
    Pairing pairing;
    KeyClash clash;
    if (!PairByKey(keysA, keysB, pairing, clash)) DuplicateKey(clash);
    auto* itemsA = static_cast<Pyrm::DataArrayBase*>(a);
    auto* itemsB = static_cast<Pyrm::DataArrayBase*>(b);
    if (pairing.inOrder) {
      // The same keys in the same order (the items changed, if anything):
      // item i pairs with item i.
      if (!recurse) return;
      for (std::size_t i = 0, n = keysA.views.size(); i < n; ++i) {
        Push(nullptr, i, i, wrapped);
        if (ignore_.empty() || !Ignored())
          Held(itemsA->GetAnyAt(i), itemsB->GetAnyAt(i), itemType, true);
        Pop();
      }
      return;
    }
    const std::size_t depth = steps_.size();
    // Removed items, from the last: each index is still valid when removed.
    for (std::size_t i = pairing.pairOfA.size(); i-- > 0;) {
      if (pairing.pairOfA[i] != kNone) continue;
      Push(nullptr, i, i, wrapped);
      Emit(ChangeKind::removed, Op::remove, oldItem(i), Strob::Ref<Any>(), itemType);
      Pop();
    }
    for (const Pairing::Move& move : pairing.moves) {
      Push(nullptr, move.newIndex, move.oldIndex, wrapped);
      if (ignore_.empty() || !Ignored()) {
        Record record;
        record.change.kind = ChangeKind::moved;
        record.change.path = NewPath();
        record.change.oldPath = OldPath();
        record.change.oldValue = oldItem(move.oldIndex);
        record.change.newValue = newItem(move.newIndex);
        record.change.type = itemType;
        record.op = Op::move;
        if (pointers_) {
          const std::string array = Pointer(depth) + (wrapped ? "/_value/" : "/");
          record.from = array + std::to_string(move.from);
          record.pointer = array + std::to_string(move.to);
        }
        records.push_back(std::move(record));
      }
      Pop();
    }
    // Added items, from the first.
    for (std::size_t j = 0, nb = pairing.pairOfB.size(); j < nb; ++j) {
      if (pairing.pairOfB[j] != kNone) continue;
      Push(nullptr, j, j, wrapped);
      Emit(ChangeKind::added, Op::add, Strob::Ref<Any>(), newItem(j), itemType, true);
      Pop();
    }
    if (!recurse) return;
    for (std::size_t j : pairing.common) {
      const std::size_t i = pairing.pairOfB[j];
      Push(nullptr, j, i, wrapped);
      if (ignore_.empty() || !Ignored())
        Held(itemsA->GetAnyAt(i), itemsB->GetAnyAt(j), itemType, true);
      Pop();
    }
  }

  // The key hint (see KeyHint) for a data array compared by position, given
  // the indices of the common items whose key-like field changed.
  void Hint(Pyrm::DataArrayBase* a, Pyrm::DataArrayBase* b, const Type* itemType,
            const std::vector<std::size_t>& changed) {
    const FieldInfo* field = MovedKeyField(a, b, itemType, changed.data(), changed.size());
    if (field == nullptr) return;
    hint_->path = NewPath();
    hint_->itemType = itemType;
    hint_->field = field->name;
  }

  // An item of a keyed array (the old one or the new one) without a key.
  [[noreturn]] void NoKey(const KeyReader& reader, const KeyProblem& problem, bool old) {
    Push(nullptr, problem.index, problem.index, false);
    std::string path = old ? OldPath() : NewPath();
    Pop();
    throw ChangeError("an item of an array compared by key \"" + reader.field + "\" " + problem.why,
                      path);
  }

  [[noreturn]] void DuplicateKey(const KeyClash& clash) {
    throw ChangeError("items " + std::to_string(clash.first) + " and " +
                          std::to_string(clash.second) + " of the " + (clash.old ? "old" : "new") +
                          " array have the same key \"" + ShownKey(clash.key) + "\"",
                      clash.old ? OldPath() : NewPath());
  }

  // Values at the first levels are tested for equality before they are
  // walked (below them nothing is compared ahead, so the walk stays linear
  // in the size of the graph).
  static constexpr std::size_t kComparedLevels = Pyrm::kDiffComparedLevels;

  const ReportOptions& options_;
  const bool pointers_;
  const double tolerance_;
  const bool nanEqual_;
  KeyHint* const hint_;  // null: no hint wanted
  // The items whose field "key" or "id" changed (the depth of the item
  // step, and its index), while arrays by position are walked.
  struct KeyChange {
    std::size_t depth;
    std::size_t index;
  };
  std::vector<KeyChange> keyChanges_;
  std::vector<Pattern> keyPaths_;
  std::vector<const Type*> keyTypes_;
  std::vector<Pattern> setPaths_;
  std::vector<Pattern> ignore_;
  std::vector<PathStep> steps_;
};

}  // namespace

std::vector<Record> Walk(const Pyrm::Any* before, const Pyrm::Any* after,
                         const ReportOptions& options, bool pointers, KeyHint* hint) {
  if (before == nullptr || after == nullptr) {
    throw std::invalid_argument("Kel::Change: the compared values must not be null");
  }
  if (options.unmatchedRulesAreErrors) {
    const std::vector<std::string> unmatched = UnmatchedRules(before, after, options);
    if (!unmatched.empty()) throw ChangeError(unmatched.front(), "");
  }
  Walker walker(options, pointers, hint);
  walker.Root(before, after);
  return std::move(walker.records);
}

}  // namespace detail

Report MakeReport(const Pyrm::Any* before, const Pyrm::Any* after, const ReportOptions& options) {
  Report report;
  std::vector<detail::Record> records =
      detail::Walk(before, after, options, false, &report.keyHint);
  report.changes.reserve(records.size());
  for (detail::Record& record : records) report.changes.push_back(std::move(record.change));
  return report;
}

}  // namespace Change
}  // namespace Kel
