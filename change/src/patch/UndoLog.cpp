// Taking the changes of a patch back (see UndoLog.h).
#include "UndoLog.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Values.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "strob/DateTime.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::DataObjectType;
using Pyrm::FieldKind;

// Swaps each field that GetAllField lists for a's type. b is cast and walked with a's type, so it
// must be of the same class.
void SwapAllMembers(DataObject* a, DataObject* b) noexcept {
  const DataObjectType* type = a->_GetDataType();
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    Pyrm::SwapMembers(type->GetAllField(i), a, b);
  }
}

// Appending first grows the length by one within the reserved capacity. The loop then shifts items
// down from the end, so none is overwritten before it is copied, and `item` lands at `index`.
// Example: [a,b,c] with index 1 becomes [a,b,c,x], then slot 3 gets c and slot 2 gets b, and slot
// 1 gets x, giving [a,x,b,c].
void InsertWithinCapacity(DataArrayBase* array, std::size_t index, Any* item) noexcept {
  const std::size_t length = array->GetLength();
  array->AppendAny(item);
  for (std::size_t k = length; k > index; --k) array->SetAnyAt(k, array->GetAnyAt(k - 1));
  array->SetAnyAt(index, item);
}

// Each case reads only the members that the code recording that kind filled in, so an entry is
// valid only for its own kind.
void Undo::Run() noexcept {
  switch (kind) {
    case kSwapMember:
      Pyrm::SwapMembers(*field, static_cast<DataObject*>(target.get()),
                        static_cast<DataObject*>(other.get()));
      return;
    case kSwapAll:
      SwapAllMembers(static_cast<DataObject*>(target.get()), static_cast<DataObject*>(other.get()));
      return;
    case kRestoreHeld:
      // Puts the old array or reference (`other`, null allowed) back into the field of `target`,
      // releasing the value the patch set.
      if (IsArrayKind(field->kind)) {
        field->SetArray(static_cast<DataObject*>(target.get()), other.get());
      } else {
        field->SetReference(static_cast<DataObject*>(target.get()), other.get());
      }
      return;
    case kRemoveItem:
      // Takes back an insertion at `index`.
      static_cast<DataArrayBase*>(target.get())->RemoveAt(index);
      return;
    case kInsertItem:
      // Puts a removed item back at its old index without allocating.
      InsertWithinCapacity(static_cast<DataArrayBase*>(target.get()), index, other.get());
      return;
    case kSetItem:
      static_cast<DataArrayBase*>(target.get())->SetAnyAt(index, other.get());
      return;
    case kSwapPlain:
      // `swapPlain` was chosen when the entry was recorded, for the value's concrete type, since
      // Run has no type to dispatch on.
      swapPlain(target.get(), other.get());
      return;
    case kMoRefText: {
      auto* moRef = static_cast<Pyrm::MoRef*>(target.get());
      if (moRefValue) {
        moRef->SetId(text);
      } else {
        moRef->SetTypeName(text);
      }
      return;
    }
    case kRestoreBytes:
      // Copies back the `size` bytes saved before the change. Only kinds that PlainMemberSize
      // gives a nonzero size are restored this way.
      std::memcpy(field->Address(static_cast<DataObject*>(target.get())), bytes, size);
      return;
    case kSwapText:
      // The swap exchanges string buffers, so undoing allocates nothing and the patched text ends
      // up in the entry, freed with it.
      field->Value<std::string>(static_cast<DataObject*>(target.get())).swap(text);
      return;
    case kSwapOptionalText:
      std::swap(field->Value<Strob::Optional<std::string>>(static_cast<DataObject*>(target.get())),
                optionalText);
      return;
    case kPlainInserted:
    case kPlainRemoved:
    case kPlainReplaced:
      // Plain arrays are typed by element. The function recorded with the entry knows that type
      // and handles all three plain kinds.
      plainItem(kind, target.get(), other.get(), index);
      return;
  }
}

// ForKind calls the lambda with a tag type for `kind`. Trivially copyable value members return
// their size, checked at compile time to fit `bytes`. Members owning heap blocks, and references,
// arrays and unknown kinds, return 0, so they must be undone another way.
std::size_t PlainMemberSize(FieldKind kind) noexcept {
  return ForKind(kind, [](auto tag) -> std::size_t {
    using K = decltype(tag);
    if constexpr (IsValueKind<K>::value) {
      using M = typename K::Member;
      // Strings, byte strings and the names and paths held as strings own
      // heap blocks.
      if constexpr (std::is_trivially_copyable_v<M>) {
        static_assert(sizeof(M) <= sizeof(Undo::bytes),
                      "an undo entry holds the bytes of the plain members");
        return sizeof(M);
      } else {
        return 0;
      }
    } else if constexpr (std::is_same_v<K, EnumKind>) {
      return sizeof(std::int32_t);
    } else if constexpr (std::is_same_v<K, OptionalEnumKind>) {
      return sizeof(Strob::Optional<std::int32_t>);
    } else if constexpr (std::is_same_v<K, ReferenceKind> || std::is_same_v<K, ArrayKind> ||
                         std::is_same_v<K, UnknownKind>) {
      return 0;
    } else {
      // Any field kind not handled above fails to compile.
      static_assert(kUnhandledKind<K>);
    }
  });
}
// The optional enumeration's size is checked here, once, at compile time.
static_assert(std::is_trivially_copyable_v<Strob::Optional<std::int32_t>> &&
                  sizeof(Strob::Optional<std::int32_t>) <= sizeof(Undo::bytes),
              "an undo entry holds the bytes of an optional enumeration");

}  // namespace detail
}  // namespace Change
}  // namespace Kel
