// Change reports: the difference walk over two values through the type
// registry, by position, by key and as sets.
#include "kel/change/Report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Pattern.h"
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

const char* ToString(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::added:
      return "added";
    case ChangeKind::removed:
      return "removed";
    case ChangeKind::modified:
      return "modified";
    case ChangeKind::typeChanged:
      return "typeChanged";
    case ChangeKind::moved:
      return "moved";
  }
  return "unknown";
}

namespace {

std::string ChangeWhat(const std::string& message, const std::string& path) {
  std::string what = message;
  what += " (at ";
  what += path.empty() ? std::string("the root") : path;
  what += ')';
  return what;
}

}  // namespace

ChangeError::ChangeError(std::string message, std::string path)
    : Strob::Exception(ChangeWhat(message, path)),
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
using Pyrm::FieldKind;
using Pyrm::Type;
using Op = Record::Op;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One step of the walk: a field (`name`) or an item (index on the new side,
// oldIndex on the old side), `wrapped` when the item's array is held where
// its type is not the declared one (its JSON form is {"_type", "_value"}).
struct Step {
  const char* name;
  std::size_t index;
  std::size_t oldIndex;
  bool wrapped;
};

bool MatchFrom(const Pattern& pattern, std::size_t p, const std::vector<Step>& steps,
               std::size_t s) {
  for (; p < pattern.size(); ++p, ++s) {
    const PatternStep& ps = pattern[p];
    if (ps.kind == PatternStep::anySteps) {
      for (std::size_t k = s; k <= steps.size(); ++k) {
        if (MatchFrom(pattern, p + 1, steps, k)) return true;
      }
      return false;
    }
    if (s >= steps.size()) return false;
    const Step& step = steps[s];
    switch (ps.kind) {
      case PatternStep::name:
        if (step.name == nullptr || !Glob(ps.text.c_str(), step.name)) return false;
        break;
      case PatternStep::anyName:
        if (step.name == nullptr) return false;
        break;
      case PatternStep::index:
        if (step.name != nullptr || step.index != ps.number) return false;
        break;
      case PatternStep::anyIndex:
        if (step.name != nullptr) return false;
        break;
      case PatternStep::anySteps:
        break;
    }
  }
  return s == steps.size();
}

bool Matches(const Pattern& pattern, const std::vector<Step>& steps) {
  return MatchFrom(pattern, 0, steps, 0);
}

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
    for (const Step& step : steps_) {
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
      const Step& step = steps_[i];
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
    // The reference and array kinds come last in FieldKind.
    static_assert(FieldKind::Data < FieldKind::MoRef && FieldKind::MoRef < FieldKind::AnyRef &&
                  FieldKind::AnyRef < FieldKind::DataArray &&
                  FieldKind::DataArray < FieldKind::MoRefArray &&
                  FieldKind::MoRefArray < FieldKind::AnyArray &&
                  FieldKind::AnyArray < FieldKind::PrimitiveArray);
    if (field.kind >= FieldKind::Data) {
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
    int state = 0;  // 0 equal, 1 modified, 2 added, 3 removed
    switch (field.kind) {
#define KEL_CHANGE_VALUE_KIND(Kind, V)  \
  case FieldKind::Kind:                 \
    state = ValueState<V>(field, a, b); \
    break;
      PYRM_FOR_EACH_VALUE_FIELD_KIND(KEL_CHANGE_VALUE_KIND)
#undef KEL_CHANGE_VALUE_KIND
      case FieldKind::Enum:
        if (Member<std::int32_t>(field, a) != Member<std::int32_t>(field, b)) state = 1;
        break;
      case FieldKind::OptionalEnum: {
        const auto& x = Member<Strob::Optional<std::int32_t>>(field, a);
        const auto& y = Member<Strob::Optional<std::int32_t>>(field, b);
        if (x.IsSet() != y.IsSet()) {
          state = x.IsSet() ? 3 : 2;
        } else if (x.IsSet() && *x != *y) {
          state = 1;
        }
        break;
      }
      default:
        return;
    }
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
          if (!changed.empty()) Hint(a, b, itemType, changed.data(), changed.size());
        }
        keyChanges_.resize(mark);
      }
      return;
    }
    Keys keysA, keysB;
    if (mode == Mode::keyed) {
      KeyReader reader{keyField};
      keysA.storage.reserve(na);
      keysB.storage.reserve(nb);
      keysA.integers.reserve(na * kIntegerKeySize);
      keysB.integers.reserve(nb * kIntegerKeySize);
      keysA.views.reserve(na);
      keysB.views.reserve(nb);
      for (std::size_t i = 0; i < na; ++i) {
        keysA.views.push_back(
            ItemKey(reader, a->GetAnyAt(i), i, true, keysA.storage, keysA.integers));
      }
      for (std::size_t j = 0; j < nb; ++j) {
        keysB.views.push_back(
            ItemKey(reader, b->GetAnyAt(j), j, false, keysB.storage, keysB.integers));
      }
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

  // The keys of an array's items: views of the items' own strings where the
  // key is a string, of `storage` otherwise (reserved before it is filled,
  // so that the views stay valid).
  struct Keys {
    std::vector<std::string_view> views;
    std::vector<std::string> storage;
    // Integer keys: a tag byte and the value's 8 bytes each (reserved too).
    std::vector<char> integers;
  };

  static constexpr char kIntegerTag = '\x02';
  static constexpr std::size_t kIntegerKeySize = 1 + sizeof(std::int64_t);

  static std::string_view IntegerKey(std::int64_t value, std::vector<char>& bytes) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kIntegerKeySize);
    bytes[at] = kIntegerTag;
    std::memcpy(bytes.data() + at + 1, &value, sizeof value);
    return std::string_view(bytes.data() + at, kIntegerKeySize);
  }

  // The key field, found once per class of item.
  struct KeyReader {
    const std::string& field;
    const Pyrm::DataObjectType* type = nullptr;
    const FieldInfo* info = nullptr;
  };

  // The key of item `index` of a keyed array (side a or b).
  std::string_view ItemKey(KeyReader& reader, Any* item, std::size_t index, bool old,
                           std::vector<std::string>& storage, std::vector<char>& integers) {
    auto fail = [&](const std::string& why) {
      Push(nullptr, index, index, false);
      std::string path = old ? OldPath() : NewPath();
      Pop();
      throw ChangeError("an item of an array compared by key \"" + reader.field + "\" " + why,
                        path);
    };
    if (item == nullptr) fail("is null");
    const Type* type = item->_GetType();
    if (type == nullptr || type->GetKind() != Pyrm::TypeKind::DataObject) {
      fail("is not a data object");
    }
    auto* object = static_cast<DataObject*>(item);
    if (type != reader.type) {
      reader.type = static_cast<const Pyrm::DataObjectType*>(type);
      reader.info = reader.type->FindField(reader.field.c_str());
    }
    const FieldInfo* info = reader.info;
    if (info == nullptr) {
      fail(std::string("is of type ") + type->GetName() + ", which has no such field");
    }
    // The common kinds of keys are read directly.
    switch (info->kind) {
      case FieldKind::Int:
      case FieldKind::Enum:
        return IntegerKey(info->Value<std::int32_t>(object), integers);
      case FieldKind::Long:
        return IntegerKey(info->Value<long>(object), integers);
      case FieldKind::OptionalInt:
      case FieldKind::OptionalEnum: {
        const auto& value = info->Value<Strob::Optional<std::int32_t>>(object);
        if (!value.IsSet()) fail("has no value of its key field (unset, null or not a value)");
        return IntegerKey(*value, integers);
      }
      case FieldKind::OptionalLong: {
        const auto& value = info->Value<Strob::Optional<long>>(object);
        if (!value.IsSet()) fail("has no value of its key field (unset, null or not a value)");
        return IntegerKey(*value, integers);
      }
      default:
        break;
    }
    if (info->kind == FieldKind::String) return info->Value<std::string>(object);
    if (info->kind == FieldKind::OptionalString) {
      const std::string* text = info->Value<Strob::Optional<std::string>>(object).Get();
      if (text == nullptr) fail("has no value of its key field (unset, null or not a value)");
      return *text;
    }
    std::string key;
    bool ok = true;
    Pyrm::VisitField(*info, static_cast<const DataObject*>(object),
                     [&](const FieldInfo&, const auto& member) {
                       using M = std::decay_t<decltype(member)>;
                       if constexpr (std::is_same<M, Pyrm::ConstEnumField>::value) {
                         ok = member.IsSet();
                         key = std::to_string(member.Get());
                       } else if constexpr (std::is_same<M, Pyrm::ConstHeldField>::value) {
                         const auto* ref = dynamic_cast<const Pyrm::MoRef*>(member.Get());
                         ok = ref != nullptr;
                         if (ok) key = ref->GetTypeName() + '\0' + ref->GetId();
                       } else if constexpr (IsOptional<M>::value) {
                         ok = member.IsSet();
                         if (ok) key = ValueText(*member);
                       } else {
                         key = ValueText(member);
                       }
                     });
    if (!ok) fail("has no value of its key field (unset, null or not a value)");
    storage.push_back(std::move(key));
    return storage.back();
  }

  template <class V>
  static std::string ValueText(const V& value) {
    if constexpr (std::is_same<V, bool>::value) {
      return value ? "true" : "false";
    } else if constexpr (std::is_floating_point<V>::value) {
      if (value == 0) return "0";        // 0 and -0 are equal
      if (value != value) return "nan";  // whatever its sign and payload
      char buffer[40];
      const int n = std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
      return std::string(buffer, static_cast<std::size_t>(n));
    } else if constexpr (std::is_integral<V>::value) {
      return std::to_string(value);
    } else if constexpr (std::is_same<V, std::string>::value) {
      return value;
    } else if constexpr (std::is_same<V, std::vector<unsigned char>>::value) {
      return std::string(value.begin(), value.end());
    } else if constexpr (std::is_same<V, Strob::System::DateTime>::value) {
      return std::to_string(value.GetUtcTime());
    } else {
      return value.ToString();
    }
  }

  // Set keys: the value's text and its occurrence, so that equal values
  // pair up in order; a NaN matches a NaN, or nothing under the object
  // model's rule.
  static void Occurrences(Keys& keys) {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::string& key : keys.storage) {
      const std::size_t n = seen[key]++;
      key += '\x1f';
      key += std::to_string(n);
    }
    keys.views.assign(keys.storage.begin(), keys.storage.end());
  }

  static void ValueKeys(const Any* array, const Type* itemType, Keys& keys, char side,
                        bool nanEqual) {
    WithElements(array, itemType, [&](const auto& elements) {
      keys.storage.reserve(elements.size());
      for (std::size_t i = 0; i < elements.size(); ++i) {
        using E = std::decay_t<decltype(elements[i])>;
        if constexpr (std::is_floating_point<E>::value) {
          if (elements[i] != elements[i] && !nanEqual) {
            keys.storage.push_back(std::string("\x1e") + side + std::to_string(i));
            continue;
          }
        }
        keys.storage.push_back(ValueText(elements[i]));
      }
    });
    Occurrences(keys);
  }

  static void RefKeys(Pyrm::DataArrayBase* array, Keys& keys, char side) {
    keys.storage.reserve(array->GetLength());
    for (std::size_t i = 0; i < array->GetLength(); ++i) {
      const auto* ref = dynamic_cast<const Pyrm::MoRef*>(array->GetAnyAt(i));
      keys.storage.push_back(ref != nullptr ? ref->GetTypeName() + '\0' + ref->GetId()
                                            : std::string("\x1e") + side + std::to_string(i));
    }
    Occurrences(keys);
  }

  // An index of keys by open addressing: one allocation, no node per key.
  class KeyIndex {
   public:
    explicit KeyIndex(const std::vector<std::string_view>& keys) : keys_(keys) {
      std::size_t capacity = 16;
      while (capacity < keys.size() * 2) capacity <<= 1;
      slots_.assign(capacity, 0);
      mask_ = capacity - 1;
    }
    // Adds key `i`; returns the index of an equal key added before, or kNone.
    std::size_t Add(std::size_t i) {
      std::size_t at = std::hash<std::string_view>{}(keys_[i]) & mask_;
      while (slots_[at] != 0) {
        const std::size_t j = slots_[at] - 1;
        if (keys_[j] == keys_[i]) return j;
        at = (at + 1) & mask_;
      }
      slots_[at] = i + 1;
      return kNone;
    }
    // The index of `key`, or kNone.
    std::size_t Find(std::string_view key) const {
      std::size_t at = std::hash<std::string_view>{}(key)&mask_;
      while (slots_[at] != 0) {
        const std::size_t j = slots_[at] - 1;
        if (keys_[j] == key) return j;
        at = (at + 1) & mask_;
      }
      return kNone;
    }

   private:
    const std::vector<std::string_view>& keys_;
    std::vector<std::size_t> slots_;  // index + 1; 0 is empty
    std::size_t mask_ = 0;
  };

  // Items matched by key: removals (from the last), moves, additions (from
  // the first), then, for keyed data items, the changes inside each pair.
  template <class OldItem, class NewItem>
  void Matched(Any* a, Any* b, const Keys& keysOfA, const Keys& keysOfB, const Type* itemType,
               bool wrapped, bool recurse, OldItem oldItem, NewItem newItem) {
    const std::vector<std::string_view>& keysA = keysOfA.views;
    const std::vector<std::string_view>& keysB = keysOfB.views;
    const std::size_t na = keysA.size();
    const std::size_t nb = keysB.size();
    KeyIndex indexA(keysA);
    for (std::size_t i = 0; i < na; ++i) {
      const std::size_t first = indexA.Add(i);
      if (first != kNone) DuplicateKey(first, i, keysA[i], true);
    }
    if (na == nb && std::equal(keysA.begin(), keysA.end(), keysB.begin())) {
      // The same keys in the same order (the items changed, if anything):
      // item i pairs with item i.
      if (!recurse) return;
      auto* itemsA = static_cast<Pyrm::DataArrayBase*>(a);
      auto* itemsB = static_cast<Pyrm::DataArrayBase*>(b);
      for (std::size_t i = 0; i < na; ++i) {
        Push(nullptr, i, i, wrapped);
        if (ignore_.empty() || !Ignored())
          Held(itemsA->GetAnyAt(i), itemsB->GetAnyAt(i), itemType, true);
        Pop();
      }
      return;
    }
    std::vector<std::size_t> pairOfB(nb, kNone);  // b index -> a index
    std::vector<std::size_t> pairOfA(na, kNone);
    {
      KeyIndex indexB(keysB);
      for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t first = indexB.Add(j);
        if (first != kNone) DuplicateKey(first, j, keysB[j], false);
        const std::size_t found = indexA.Find(keysB[j]);
        if (found != kNone) {
          pairOfB[j] = found;
          pairOfA[found] = j;
        }
      }
    }
    const std::size_t depth = steps_.size();
    // Removed items, from the last: each index is still valid when removed.
    for (std::size_t i = na; i-- > 0;) {
      if (pairOfA[i] != kNone) continue;
      Push(nullptr, i, i, wrapped);
      Emit(ChangeKind::removed, Op::remove, oldItem(i), Strob::Ref<Any>(), itemType);
      Pop();
    }
    // The common items in new order, by their old index: those on a longest
    // increasing run stay, the others move.
    std::vector<std::size_t> common;  // b indices of matched items, in b order
    for (std::size_t j = 0; j < nb; ++j) {
      if (pairOfB[j] != kNone) common.push_back(j);
    }
    std::vector<bool> anchored(nb, false);
    {
      // Longest increasing subsequence of pairOfB over `common`.
      std::vector<std::size_t> tails;  // positions in `common`
      std::vector<std::size_t> parent(common.size(), kNone);
      for (std::size_t c = 0; c < common.size(); ++c) {
        const std::size_t v = pairOfB[common[c]];
        auto it =
            std::lower_bound(tails.begin(), tails.end(), v,
                             [&](std::size_t t, std::size_t x) { return pairOfB[common[t]] < x; });
        if (it != tails.begin()) parent[c] = *(it - 1);
        if (it == tails.end()) {
          tails.push_back(c);
        } else {
          *it = c;
        }
      }
      for (std::size_t c = tails.empty() ? kNone : tails.back(); c != kNone; c = parent[c]) {
        anchored[common[c]] = true;
      }
    }
    // Moves, simulated on the array as the patch leaves it: after the
    // removals it holds the common items in old order.
    std::vector<std::size_t> current;  // b indices
    current.reserve(common.size());
    for (std::size_t i = 0; i < na; ++i) {
      if (pairOfA[i] != kNone) current.push_back(pairOfA[i]);
    }
    for (std::size_t j : common) {
      if (anchored[j]) continue;
      const std::size_t from =
          static_cast<std::size_t>(std::find(current.begin(), current.end(), j) - current.begin());
      current.erase(current.begin() + static_cast<std::ptrdiff_t>(from));
      // After the last anchored item that comes before it in the new order.
      std::size_t to = 0;
      for (std::size_t k = current.size(); k-- > 0;) {
        if (anchored[current[k]] && current[k] < j) {
          to = k + 1;
          break;
        }
      }
      current.insert(current.begin() + static_cast<std::ptrdiff_t>(to), j);
      anchored[j] = true;
      const std::size_t i = pairOfB[j];
      Push(nullptr, j, i, wrapped);
      if (ignore_.empty() || !Ignored()) {
        Record record;
        record.change.kind = ChangeKind::moved;
        record.change.path = NewPath();
        record.change.oldPath = OldPath();
        record.change.oldValue = oldItem(i);
        record.change.newValue = newItem(j);
        record.change.type = itemType;
        record.op = Op::move;
        if (pointers_) {
          const std::string array = Pointer(depth) + (wrapped ? "/_value/" : "/");
          record.from = array + std::to_string(from);
          record.pointer = array + std::to_string(to);
        }
        records.push_back(std::move(record));
      }
      Pop();
    }
    // Added items, from the first.
    for (std::size_t j = 0; j < nb; ++j) {
      if (pairOfB[j] != kNone) continue;
      Push(nullptr, j, j, wrapped);
      Emit(ChangeKind::added, Op::add, Strob::Ref<Any>(), newItem(j), itemType, true);
      Pop();
    }
    if (!recurse) return;
    auto* itemsA = static_cast<Pyrm::DataArrayBase*>(a);
    auto* itemsB = static_cast<Pyrm::DataArrayBase*>(b);
    for (std::size_t j : common) {
      const std::size_t i = pairOfB[j];
      Push(nullptr, j, i, wrapped);
      if (ignore_.empty() || !Ignored())
        Held(itemsA->GetAnyAt(i), itemsB->GetAnyAt(j), itemType, true);
      Pop();
    }
  }

  // The key hint for a data array compared by position, given the indices
  // of the common items whose key-like field changed: an item moved when
  // the key one of them (or an item of the longer tail) has on one side is
  // the key another of them has on the other side. (An item that kept its
  // place keeps its key: only the changed places and the tail can tell.)
  // Linear in the number of those places.
  void Hint(Pyrm::DataArrayBase* a, Pyrm::DataArrayBase* b, const Type* itemType,
            const std::size_t* changed, std::size_t count) {
    if (itemType == nullptr || itemType->GetKind() != Pyrm::TypeKind::DataObject) return;
    const auto* data = static_cast<const Pyrm::DataObjectType*>(itemType);
    const FieldInfo* field = nullptr;
    for (const char* name : {"key", "id"}) {
      const FieldInfo* f = data->FindField(name);
      if (f != nullptr && (f->kind == FieldKind::Int || f->kind == FieldKind::Long ||
                           f->kind == FieldKind::String)) {
        field = f;
        break;
      }
    }
    if (field == nullptr) return;
    // The key of an item (declared of the item type, so the field is its
    // own or inherited), or false for a null item.
    auto keyOf = [&](Any* item, std::string& key) {
      if (item == nullptr) return false;
      const auto* object = static_cast<const DataObject*>(item);
      switch (field->kind) {
        case FieldKind::Int:
          key = std::to_string(field->Value<std::int32_t>(object));
          break;
        case FieldKind::Long:
          key = std::to_string(field->Value<long>(object));
          break;
        default:
          key = field->Value<std::string>(object);
      }
      return true;
    };
    const std::size_t na = a->GetLength();
    const std::size_t nb = b->GetLength();
    const std::size_t common = std::min(na, nb);
    std::unordered_map<std::string, std::size_t> old;  // key -> index in `a`
    std::string key;
    auto addOld = [&](std::size_t i) {
      if (keyOf(a->GetAnyAt(i), key)) old.emplace(key, i);
    };
    for (std::size_t k = 0; k < count; ++k) addOld(changed[k]);
    for (std::size_t i = common; i < na; ++i) addOld(i);
    auto moved = [&](std::size_t j) {
      if (!keyOf(b->GetAnyAt(j), key)) return false;
      const auto found = old.find(key);
      return found != old.end() && found->second != j;
    };
    bool any = false;
    for (std::size_t k = 0; k < count && !any; ++k) any = moved(changed[k]);
    for (std::size_t j = common; j < nb && !any; ++j) any = moved(j);
    if (!any) return;
    hint_->path = NewPath();
    hint_->itemType = itemType;
    hint_->field = field->name;
  }

  [[noreturn]] void DuplicateKey(std::size_t first, std::size_t second, std::string_view key,
                                 bool old) {
    std::string shown;
    if (key.size() == kIntegerKeySize && key[0] == kIntegerTag) {
      std::int64_t value;
      std::memcpy(&value, key.data() + 1, sizeof value);
      shown = std::to_string(value);
    } else {
      for (char c : key) {
        if (c == '\x1f' || c == '\x1e') break;
        shown += c == '\0' ? ':' : c;
      }
    }
    throw ChangeError("items " + std::to_string(first) + " and " + std::to_string(second) +
                          " of the " + (old ? "old" : "new") + " array have the same key \"" +
                          shown + "\"",
                      old ? OldPath() : NewPath());
  }

  // Values at the first levels are tested for equality before they are
  // walked, as _DiffProperties does (below them nothing is compared ahead, so
  // the walk stays linear in the size of the graph).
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
  std::vector<Step> steps_;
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

namespace {

std::string Shown(const Change& change, const Pyrm::Any* value) {
  if (value == nullptr) return "(absent)";
  try {
    return detail::PlaceJson(value, change.type);
  } catch (const Kel::Json::EncodeError&) {
    return Kel::ToString(value);  // shows what it can
  }
}

}  // namespace

std::string ToString(const Change& change) {
  std::string text = ToString(change.kind);
  text += ' ';
  text += change.path.empty() ? std::string("(root)") : change.path;
  switch (change.kind) {
    // A null item added or removed at the end of an array shows as null.
    case ChangeKind::added:
      text += ": " + (change.newValue ? Shown(change, change.newValue.get()) : "null");
      break;
    case ChangeKind::removed:
      text += ": " + (change.oldValue ? Shown(change, change.oldValue.get()) : "null");
      break;
    case ChangeKind::moved:
      text += " from " + change.oldPath;
      break;
    default:
      text += ": " + Shown(change, change.oldValue.get()) + " -> " +
              Shown(change, change.newValue.get());
  }
  return text;
}

std::string ToString(const Report& report) {
  std::string text;
  for (const Change& change : report) {
    text += ToString(change);
    text += '\n';
  }
  return text;
}

}  // namespace Change
}  // namespace Kel
