// Arrays compared by key or as sets (see KeyMatch.h).
#include "KeyMatch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Values.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Change {
namespace detail {

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;

// Integer keys are this tag byte followed by the eight raw bytes of the value. ShownKey recognises
// them by the tag and the length.
constexpr char kIntegerTag = '\x02';
constexpr std::size_t kIntegerKeySize = 1 + sizeof(std::int64_t);

// Appends the key to the shared `bytes` buffer and returns a view into it. Views stay valid only
// while `bytes` does not reallocate, which is why DataKeys reserves n * kIntegerKeySize first.
// Example: 5 becomes 9 bytes, the tag and then the bytes of 5.
std::string_view IntegerKey(std::int64_t value, std::vector<char>& bytes) {
  const std::size_t at = bytes.size();
  bytes.resize(at + kIntegerKeySize);
  bytes[at] = kIntegerTag;
  std::memcpy(bytes.data() + at + 1, &value, sizeof value);
  return std::string_view(bytes.data() + at, kIntegerKeySize);
}

// The text of a plain value, used as its key: equal values must give equal text.
template <class V>
std::string ValueText(const V& value) {
  if constexpr (std::is_same<V, bool>::value) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point<V>::value) {
    // Both zeros give "0", so 0.0 and -0.0 pair up.
    if (value == 0) return "0";        // 0 and -0 are equal
    // All NaNs share one text. ValueKeys gives NaNs unique keys instead when they are not to be
    // equal.
    if (value != value) return "nan";  // whatever its sign and payload
    char buffer[40];
    // The %a hexadecimal form is exact, and float widens to double exactly, so distinct values
    // give distinct keys. Example: 0.5 is written "0x1p-1".
    const int n = std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
    return std::string(buffer, static_cast<std::size_t>(n));
  } else if constexpr (std::is_integral<V>::value) {
    return std::to_string(value);
  } else if constexpr (std::is_same<V, std::string>::value) {
    return value;
  } else if constexpr (std::is_same<V, std::vector<unsigned char>>::value) {
    return std::string(value.begin(), value.end());
  } else if constexpr (std::is_same<V, Strob::System::DateTime>::value) {
    // Date-times are keyed by their UTC time value.
    return std::to_string(value.GetUtcTime());
  } else {
    return value.ToString();
  }
}

constexpr const char* kNoKeyValue = "has no value of its key field (unset, null or not a value)";

// The key of one item of a keyed array; false, with `why` set, when it has none.
bool ItemKey(KeyReader& reader, Any* item, Keys& keys, std::string_view& key, std::string& why) {
  // Null items, items without a type descriptor, and items that are not data objects have no key.
  if (item == nullptr) {
    why = "is null";
    return false;
  }
  const Type* type = item->_GetType();
  if (type == nullptr || type->GetKind() != Pyrm::TypeKind::DataObject) {
    why = "is not a data object";
    return false;
  }
  auto* object = static_cast<DataObject*>(item);
  // The reader caches the last item type and its field lookup. FindField runs again only when an
  // item's type differs from the previous one.
  if (type != reader.type) {
    reader.type = static_cast<const Pyrm::DataObjectType*>(type);
    reader.info = reader.type->FindField(reader.field.c_str());
  }
  const FieldInfo* info = reader.info;
  if (info == nullptr) {
    why = std::string("is of type ") + type->GetName() + ", which has no such field";
    return false;
  }
  // The common kinds of keys are read directly.
  switch (info->kind) {
    case FieldKind::Int:
    case FieldKind::Enum:
      // Enumerations are read as int32 and share the integer key form.
      key = IntegerKey(info->Value<std::int32_t>(object), keys.integers);
      return true;
    case FieldKind::Long:
      // Long is widened to int64, so an Int field and a Long field holding the same number give
      // the same key.
      key = IntegerKey(info->Value<long>(object), keys.integers);
      return true;
    case FieldKind::OptionalInt:
    case FieldKind::OptionalEnum: {
      const auto& value = info->Value<Strob::Optional<std::int32_t>>(object);
      // An unset optional has no key and falls to kNoKeyValue.
      if (!value.IsSet()) break;
      key = IntegerKey(*value, keys.integers);
      return true;
    }
    case FieldKind::OptionalLong: {
      const auto& value = info->Value<Strob::Optional<long>>(object);
      if (!value.IsSet()) break;
      key = IntegerKey(*value, keys.integers);
      return true;
    }
    case FieldKind::String:
      // The view points into the item's own string member, so it stays valid only while that item
      // is unchanged.
      key = info->Value<std::string>(object);
      return true;
    case FieldKind::OptionalString: {
      const std::string* text = info->Value<Strob::Optional<std::string>>(object).Get();
      if (text == nullptr) break;
      key = *text;
      return true;
    }
    default: {
      // Any other kind is rendered as text and kept in keys.storage.
      std::string text;
      bool ok = true;
      Pyrm::VisitField(*info, static_cast<const DataObject*>(object),
                       [&](const FieldInfo&, const auto& member) {
                         using M = std::decay_t<decltype(member)>;
                         if constexpr (std::is_same<M, Pyrm::ConstEnumField>::value) {
                           ok = member.IsSet();
                           text = std::to_string(member.Get());
                         } else if constexpr (std::is_same<M, Pyrm::ConstHeldField>::value) {
                           // A held field gives a key only when it holds a MoRef. Its type name
                           // and id are joined by a NUL.
                           const auto* ref = dynamic_cast<const Pyrm::MoRef*>(member.Get());
                           ok = ref != nullptr;
                           if (ok) text = ref->GetTypeName() + '\0' + ref->GetId();
                         } else if constexpr (IsOptional<M>::value) {
                           ok = member.IsSet();
                           if (ok) text = ValueText(*member);
                         } else {
                           text = ValueText(member);
                         }
                       });
      if (!ok) break;
      // DataKeys reserved n strings, and each item adds at most one. So storage never reallocates,
      // and earlier views, including short strings stored inline, stay valid.
      keys.storage.push_back(std::move(text));
      key = keys.storage.back();
      return true;
    }
  }
  // Reached by each `break` above, meaning an unset optional or a member without a value.
  why = kNoKeyValue;
  return false;
}

// Set keys: the value's text and its occurrence, so that equal values
// pair up in order.
void Occurrences(Keys& keys) {
  // Appends a separator and the occurrence number of each value. Example: [3,3,5] gives "3␟0",
  // "3␟1", "5␟0", so the k-th equal value in one array pairs with the k-th in the other.
  std::unordered_map<std::string, std::size_t> seen;
  for (std::string& key : keys.storage) {
    const std::size_t n = seen[key]++;
    key += '\x1f';
    key += std::to_string(n);
  }
  // Views are taken only after every string is final, since the appends above may reallocate the
  // strings.
  keys.views.assign(keys.storage.begin(), keys.storage.end());
}

// An index of keys by open addressing: one allocation, no node per key.
class KeyIndex {
 public:
  // Capacity is a power of two, at least 16 and at least twice the key count. The table is
  // therefore at most half full and every probe reaches an empty slot. Example: 20 keys give 16,
  // then 32, then 64 slots.
  explicit KeyIndex(const std::vector<std::string_view>& keys) : keys_(keys) {
    std::size_t capacity = 16;
    while (capacity < keys.size() * 2) capacity <<= 1;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
  }
  // Adds key `i`; returns the index of an equal key added before, or kNone.
  std::size_t Add(std::size_t i) {
    // Linear probing from the hash, wrapping with the mask.
    std::size_t at = std::hash<std::string_view>{}(keys_[i]) & mask_;
    while (slots_[at] != 0) {
      const std::size_t j = slots_[at] - 1;
      if (keys_[j] == keys_[i]) return j;
      at = (at + 1) & mask_;
    }
    // Stores the index plus one, so that 0 can mark an empty slot.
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
  // Held by reference: the key vector must outlive the index and not change while it is used.
  const std::vector<std::string_view>& keys_;
  std::vector<std::size_t> slots_;  // index + 1; 0 is empty
  std::size_t mask_ = 0;
};

}  // namespace

// Stops at the first item without a key, recording its index and the reason in `problem`. `keys`
// then holds only the keys before it.
bool DataKeys(KeyReader& reader, Pyrm::DataArrayBase* array, Keys& keys, KeyProblem& problem) {
  const std::size_t n = array->GetLength();
  keys.storage.reserve(n);
  keys.integers.reserve(n * kIntegerKeySize);
  keys.views.reserve(n);
  std::string_view key;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ItemKey(reader, array->GetAnyAt(i), keys, key, problem.why)) {
      problem.index = i;
      return false;
    }
    keys.views.push_back(key);
  }
  return true;
}

// A NaN that is not to equal NaNs gets a key built from a 0x1E marker, `side` and its index. Such
// keys are unique within an array and match none from the other array as long as the two sides
// pass different `side` characters.
void ValueKeys(const Any* array, const Type* itemType, Keys& keys, char side, bool nanEqual) {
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

// An item that is not a MoRef, including null, gets the same kind of unique unmatched key built
// from `side` and its index.
void RefKeys(Pyrm::DataArrayBase* array, Keys& keys, char side) {
  keys.storage.reserve(array->GetLength());
  for (std::size_t i = 0; i < array->GetLength(); ++i) {
    const auto* ref = dynamic_cast<const Pyrm::MoRef*>(array->GetAnyAt(i));
    keys.storage.push_back(ref != nullptr ? ref->GetTypeName() + '\0' + ref->GetId()
                                          : std::string("\x1e") + side + std::to_string(i));
  }
  Occurrences(keys);
}

// Fails on the first duplicate key, in `a` before `b`, reporting both indices. Identical key
// sequences set `inOrder` and leave the pair vectors, common items and moves untouched.
bool PairByKey(const Keys& a, const Keys& b, Pairing& pairing, KeyClash& clash) {
  const std::vector<std::string_view>& keysA = a.views;
  const std::vector<std::string_view>& keysB = b.views;
  const std::size_t na = keysA.size();
  const std::size_t nb = keysB.size();
  KeyIndex indexA(keysA);
  for (std::size_t i = 0; i < na; ++i) {
    const std::size_t first = indexA.Add(i);
    if (first != kNone) {
      clash = {first, i, keysA[i], true};
      return false;
    }
  }
  if (na == nb && std::equal(keysA.begin(), keysA.end(), keysB.begin())) {
    pairing.inOrder = true;
    return true;
  }
  std::vector<std::size_t>& pairOfB = pairing.pairOfB;
  std::vector<std::size_t>& pairOfA = pairing.pairOfA;
  pairOfB.assign(nb, kNone);
  pairOfA.assign(na, kNone);
  {
    KeyIndex indexB(keysB);
    for (std::size_t j = 0; j < nb; ++j) {
      const std::size_t first = indexB.Add(j);
      if (first != kNone) {
        clash = {first, j, keysB[j], false};
        return false;
      }
      // A key found in `a` pairs the two items both ways. Unpaired items stay kNone: removed from
      // `a` or added in `b`.
      const std::size_t found = indexA.Find(keysB[j]);
      if (found != kNone) {
        pairOfB[j] = found;
        pairOfA[found] = j;
      }
    }
  }
  // The common items in new order, by their old index: those on a longest
  // increasing run stay, the others move.
  std::vector<std::size_t>& common = pairing.common;
  // `common` lists the paired items by their index in `b`, in new order.
  for (std::size_t j = 0; j < nb; ++j) {
    if (pairOfB[j] != kNone) common.push_back(j);
  }
  std::vector<bool> anchored(nb, false);
  {
    // Longest increasing subsequence of pairOfB over `common`.
    std::vector<std::size_t> tails;  // positions in `common`
    // Patience method: tails[k] is the position in `common` of the smallest old index ending an
    // increasing run of length k+1, and parent links each entry back. Example: old indices [2,0,1]
    // leave tails at [c1,c2], so the items with old indices 0 and 1 stay anchored.
    std::vector<std::size_t> parent(common.size(), kNone);
    for (std::size_t c = 0; c < common.size(); ++c) {
      const std::size_t v = pairOfB[common[c]];
      auto it = std::lower_bound(tails.begin(), tails.end(), v, [&](std::size_t t, std::size_t x) {
        return pairOfB[common[t]] < x;
      });
      if (it != tails.begin()) parent[c] = *(it - 1);
      if (it == tails.end()) {
        tails.push_back(c);
      } else {
        *it = c;
      }
    }
    // Walks back from the end of the longest run, marking its items as anchored.
    for (std::size_t c = tails.empty() ? kNone : tails.back(); c != kNone; c = parent[c]) {
      anchored[common[c]] = true;
    }
  }
  // Moves, simulated on the array as the patch leaves it: after the
  // removals it holds the common items in old order.
  std::vector<std::size_t> current;  // b indices
  current.reserve(common.size());
  // The array after removals, as `b` indices in old order.
  for (std::size_t i = 0; i < na; ++i) {
    if (pairOfA[i] != kNone) current.push_back(pairOfA[i]);
  }
  for (std::size_t j : common) {
    if (anchored[j]) continue;
    // `from` is the position before the item is taken out.
    const std::size_t from =
        static_cast<std::size_t>(std::find(current.begin(), current.end(), j) - current.begin());
    current.erase(current.begin() + static_cast<std::ptrdiff_t>(from));
    // After the last anchored item that comes before it in the new order.
    std::size_t to = 0;
    // The item goes right after the last anchored item with a smaller `b` index, or at the front.
    // Example: old [x,y,z] and new [y,z,x] give current [2,0,1]. y and z are anchored, so x moves
    // from 0 to 2.
    for (std::size_t k = current.size(); k-- > 0;) {
      if (anchored[current[k]] && current[k] < j) {
        to = k + 1;
        break;
      }
    }
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(to), j);
    // Common items are handled in new order. A moved item is anchored so that later items are
    // placed after it, and `current` ends in new order.
    anchored[j] = true;
    // Each move records the item's index in `b`, its index in `a`, and its positions before and
    // after the move.
    pairing.moves.push_back({j, pairOfB[j], from, to});
  }
  return true;
}

// An integer key is shown as its number. For text, the shown key stops at the first occurrence
// marker or unique marker, and the NUL between a reference's type name and id is shown as ':'.
std::string ShownKey(std::string_view key) {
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
  return shown;
}

// Looks for a field named "key", then "id", of kind Int, Long or String. Returns it when an item
// at a changed index or past the shorter length has a key that an item of `a` at those places
// holds at a different index. Otherwise returns null.
const FieldInfo* MovedKeyField(Pyrm::DataArrayBase* a, Pyrm::DataArrayBase* b, const Type* itemType,
                               const std::size_t* changed, std::size_t count) {
  if (itemType == nullptr || itemType->GetKind() != Pyrm::TypeKind::DataObject) return nullptr;
  const auto* data = static_cast<const Pyrm::DataObjectType*>(itemType);
  const FieldInfo* field = nullptr;
  for (const char* name : {"key", "id"}) {
    const FieldInfo* f = data->FindField(name);
    if (f != nullptr &&
        (f->kind == FieldKind::Int || f->kind == FieldKind::Long || f->kind == FieldKind::String)) {
      field = f;
      break;
    }
  }
  if (field == nullptr) return nullptr;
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
  // Only the `count` changed indices and the items past the common length are looked at. The rest
  // are taken as in place.
  const std::size_t common = std::min(na, nb);
  std::unordered_map<std::string, std::size_t> old;  // key -> index in `a`
  std::string key;
  auto addOld = [&](std::size_t i) {
    // `emplace` keeps the first index when two old items share a key.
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
  // Stops at the first moved item, among the changed indices first and then the added tail.
  for (std::size_t k = 0; k < count && !any; ++k) any = moved(changed[k]);
  for (std::size_t j = common; j < nb && !any; ++j) any = moved(j);
  return any ? field : nullptr;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
