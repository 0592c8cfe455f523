// The undo log of a patch being applied: every change to the graph records
// how to take it back, and taking it back cannot fail (it only swaps
// members, moves counted pointers or shifts items within capacity that is
// already there).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/Type.h"
#include "strob/Optional.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::Any;
using Pyrm::DataArrayBase;
using Pyrm::DataObject;
using Pyrm::FieldInfo;
using Strob::Ref;

// Swaps every member between two instances of a class.
void SwapAllMembers(DataObject* a, DataObject* b) noexcept;
// Puts `item` (held by the caller; null allowed) at `index` of `array`,
// which has room for one more item and accepts it.
void InsertWithinCapacity(DataArrayBase* array, std::size_t index, Any* item) noexcept;
// The size of a member that is restored by its bytes, or 0 for kinds that
// are not (those holding heap blocks).
std::size_t PlainMemberSize(Pyrm::FieldKind kind) noexcept;

struct Undo {
  enum Kind {
    kSwapMember,
    kSwapAll,
    kRestoreHeld,
    kRemoveItem,
    kInsertItem,
    kSetItem,
    kSwapPlain,
    kMoRefText,
    kRestoreBytes,
    kSwapText,
    kSwapOptionalText,
    // An item of a plain array, at `index`: inserted (taken out again),
    // removed (put back from the one-item array `other`, within the
    // capacity the array kept), or replaced (swapped back with `other`'s).
    kPlainInserted,
    kPlainRemoved,
    kPlainReplaced
  };
  Kind kind;
  Ref<Any> target;  // kept alive until the patch is done
  Ref<Any> other;   // the scratch object, old value, removed item or old elements
  const FieldInfo* field = nullptr;
  std::size_t index = 0;
  void (*swapPlain)(Any*, Any*) noexcept = nullptr;
  std::string text;  // kMoRefText: the old text, which fits the member's capacity;
                     // kSwapText: the old string
  bool moRefValue = false;
  Strob::Optional<std::string> optionalText{};  // kSwapOptionalText: the old value
  std::size_t size = 0;                         // kRestoreBytes: the old member's bytes
  unsigned char bytes[32] = {};
  // The kPlain* kinds: takes the change back on the array's element type.
  void (*plainItem)(Kind kind, Any* array, Any* one, std::size_t index) noexcept = nullptr;

  // Takes the change back.
  void Run() noexcept;
};

class UndoLog {
 public:
  // A new entry, with room made before the change it records (the only
  // step that may fail).
  Undo& Record(Undo::Kind kind, Any* target) {
    log_.reserve(log_.size() + 1 > log_.capacity() ? log_.capacity() * 2 + 8 : log_.capacity());
    log_.push_back(Undo{kind, Ref<Any>(target), Ref<Any>(), nullptr, 0, nullptr, {}, false});
    return log_.back();
  }
  // Room for `count` entries (one per operation is the common case), so
  // that the log does not move its entries while it grows.
  void Reserve(std::size_t count) { log_.reserve(count); }
  // The last entry.
  Undo& Back() noexcept { return log_.back(); }
  // Drops the last entry, whose change was not made.
  void Pop() noexcept { log_.pop_back(); }
  // Takes every change back, the last first, and empties the log.
  void Rollback() noexcept {
    for (std::size_t i = log_.size(); i-- > 0;) log_[i].Run();
    log_.clear();
  }

 private:
  std::vector<Undo> log_;
};

}  // namespace detail
}  // namespace Change
}  // namespace Kel
