// Arrays compared by key or as sets: the keys of their items, the pairing
// of the items of two arrays by those keys (what was removed, added or
// moved), and the key field that would pair the items of an array compared
// by position. Internal to libkelchange.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pyrm/Array.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {
namespace detail {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The keys of an array's items: views of the items' own strings where the
// key is a string, of `storage` otherwise (reserved before it is filled,
// so that the views stay valid).
struct Keys {
  std::vector<std::string_view> views;
  std::vector<std::string> storage;
  // Integer keys: a tag byte and the value's 8 bytes each (reserved too).
  std::vector<char> integers;
};

// The key field of a keyed array's items, found once per class of item.
struct KeyReader {
  const std::string& field;
  const Pyrm::DataObjectType* type = nullptr;
  const Pyrm::FieldInfo* info = nullptr;
};

// Why item `index` has no key: "is null", "is not a data object", ...
struct KeyProblem {
  std::size_t index = 0;
  std::string why;
};

// The keys of the items of a data array compared by key field
// `reader.field`: false, with `problem` filled, for an item that has none.
// Integer, enumeration and string keys are read directly, the other kinds
// through their text.
bool DataKeys(KeyReader& reader, Pyrm::DataArrayBase* array, Keys& keys, KeyProblem& problem);

// The keys of a plain array (item type `itemType`) compared as a set: a
// value's text and its occurrence, so that equal values pair up in order.
// A NaN matches a NaN when `nanEqual`, else nothing (`side`, 'a' or 'b',
// keeps the two arrays' unmatched keys apart).
void ValueKeys(const Pyrm::Any* array, const Pyrm::Type* itemType, Keys& keys, char side,
               bool nanEqual);

// The keys of an array of managed-object references compared as a set: the
// reference's type and value, and its occurrence (a null item matches
// nothing).
void RefKeys(Pyrm::DataArrayBase* array, Keys& keys, char side);

// Items of an old array (a) and a new one (b) paired by key.
struct Pairing {
  // The same keys in the same order: item i pairs with item i, and the
  // vectors below are left empty.
  bool inOrder = false;
  std::vector<std::size_t> pairOfA;  // a index -> b index, or kNone: removed
  std::vector<std::size_t> pairOfB;  // b index -> a index, or kNone: added
  std::vector<std::size_t> common;   // b indices of paired items, in b order
  // The paired items that move, in the order a patch moves them: after the
  // removals the array holds the paired items in old order; those on a
  // longest increasing run of old indices stay, each other one moves from
  // `from` to `to` (indices in the array as the earlier moves left it).
  struct Move {
    std::size_t newIndex;
    std::size_t oldIndex;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Move> moves;
};

// Two items of one array with the same key.
struct KeyClash {
  std::size_t first = 0;
  std::size_t second = 0;
  std::string_view key;  // a view of the keys
  bool old = false;      // of array a
};

// Pairs the items of a and b by their keys; false, with `clash` filled,
// when two items of one array have the same key (a is checked first).
// Linear in the number of items, but for the moves: n log n for the run
// that stays and linear per moved item.
bool PairByKey(const Keys& a, const Keys& b, Pairing& pairing, KeyClash& clash);

// A key as an error message shows it ("2000", "kel.Folder:group-1").
std::string ShownKey(std::string_view key);

// The key hint for a data array compared by position (item type
// `itemType`), given the indices of the common items whose field "key" or
// "id" changed: that field when the key one of those items (or an item of
// the longer tail) has on one side is the key another of them has on the
// other side, else null. (An item that kept its place keeps its key: only
// the changed places and the tail can tell.) Linear in the number of those
// places.
const Pyrm::FieldInfo* MovedKeyField(Pyrm::DataArrayBase* a, Pyrm::DataArrayBase* b,
                                     const Pyrm::Type* itemType, const std::size_t* changed,
                                     std::size_t count);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
