// Taking the changes of a patch back (see UndoLog.h).
#include "UndoLog.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "pyrm/MoRef.h"
#include "strob/DateTime.h"

namespace Kel {
namespace Change {
namespace detail {

using Pyrm::DataObjectType;
using Pyrm::FieldKind;

void SwapMember(const FieldInfo& field, DataObject* a, DataObject* b) noexcept {
  switch (field.kind) {
#define KEL_CHANGE_SWAP_VALUE(Kind, V)          \
  case FieldKind::Kind: {                       \
    using std::swap;                            \
    swap(field.Value<V>(a), field.Value<V>(b)); \
    return;                                     \
  }
    PYRM_FOR_EACH_VALUE_FIELD_KIND(KEL_CHANGE_SWAP_VALUE)
#undef KEL_CHANGE_SWAP_VALUE
    case FieldKind::Enum: {
      const std::int32_t value = field.GetEnum(a);
      field.SetEnum(a, field.GetEnum(b));
      field.SetEnum(b, value);
      return;
    }
    case FieldKind::OptionalEnum: {
      const bool set = field.IsOptionalEnumSet(a);
      const std::int32_t value = field.GetEnum(a);
      field.SetOptionalEnum(a, field.IsOptionalEnumSet(b), field.GetEnum(b));
      field.SetOptionalEnum(b, set, value);
      return;
    }
    case FieldKind::Data:
    case FieldKind::MoRef:
    case FieldKind::AnyRef: {
      Ref<Any> x(field.GetReference(a));
      Ref<Any> y(field.GetReference(b));
      field.SetReference(a, y.get());
      field.SetReference(b, x.get());
      return;
    }
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray: {
      Ref<Any> x(field.GetArray(a));
      Ref<Any> y(field.GetArray(b));
      field.SetArray(a, y.get());
      field.SetArray(b, x.get());
      return;
    }
  }
}

void SwapAllMembers(DataObject* a, DataObject* b) noexcept {
  const DataObjectType* type = a->_GetDataType();
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    SwapMember(type->GetAllField(i), a, b);
  }
}

void InsertWithinCapacity(DataArrayBase* array, std::size_t index, Any* item) noexcept {
  const std::size_t length = array->GetLength();
  array->AppendAny(item);
  for (std::size_t k = length; k > index; --k) array->SetAnyAt(k, array->GetAnyAt(k - 1));
  array->SetAnyAt(index, item);
}

void Undo::Run() noexcept {
  switch (kind) {
    case kSwapMember:
      SwapMember(*field, static_cast<DataObject*>(target.get()),
                 static_cast<DataObject*>(other.get()));
      return;
    case kSwapAll:
      SwapAllMembers(static_cast<DataObject*>(target.get()), static_cast<DataObject*>(other.get()));
      return;
    case kRestoreHeld:
      if (IsArrayKind(field->kind)) {
        field->SetArray(static_cast<DataObject*>(target.get()), other.get());
      } else {
        field->SetReference(static_cast<DataObject*>(target.get()), other.get());
      }
      return;
    case kRemoveItem:
      static_cast<DataArrayBase*>(target.get())->RemoveAt(index);
      return;
    case kInsertItem:
      InsertWithinCapacity(static_cast<DataArrayBase*>(target.get()), index, other.get());
      return;
    case kSetItem:
      static_cast<DataArrayBase*>(target.get())->SetAnyAt(index, other.get());
      return;
    case kSwapPlain:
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
      std::memcpy(field->Address(static_cast<DataObject*>(target.get())), bytes, size);
      return;
    case kSwapText:
      field->Value<std::string>(static_cast<DataObject*>(target.get())).swap(text);
      return;
    case kSwapOptionalText:
      std::swap(field->Value<Strob::Optional<std::string>>(static_cast<DataObject*>(target.get())),
                optionalText);
      return;
    case kPlainInserted:
    case kPlainRemoved:
    case kPlainReplaced:
      plainItem(kind, target.get(), other.get(), index);
      return;
  }
}

std::size_t PlainMemberSize(FieldKind kind) noexcept {
  switch (kind) {
    case FieldKind::Bool:
      return sizeof(bool);
    case FieldKind::Byte:
      return sizeof(signed char);
    case FieldKind::Short:
      return sizeof(short);
    case FieldKind::Int:
      return sizeof(int);
    case FieldKind::Long:
      return sizeof(long);
    case FieldKind::Enum:
      return sizeof(std::int32_t);
    case FieldKind::OptionalBool:
      return sizeof(Strob::Optional<bool>);
    case FieldKind::OptionalShort:
      return sizeof(Strob::Optional<short>);
    case FieldKind::OptionalInt:
      return sizeof(Strob::Optional<int>);
    case FieldKind::OptionalLong:
      return sizeof(Strob::Optional<long>);
    case FieldKind::OptionalEnum:
      return sizeof(Strob::Optional<std::int32_t>);
    case FieldKind::Float:
      return sizeof(float);
    case FieldKind::Double:
      return sizeof(double);
    case FieldKind::OptionalFloat:
      return sizeof(Strob::Optional<float>);
    case FieldKind::DateTime:
      return sizeof(Strob::System::DateTime);
    case FieldKind::OptionalDateTime:
      return sizeof(Strob::Optional<Strob::System::DateTime>);
    default:
      return 0;
  }
}
template <class... V>
constexpr bool RestorableByBytes() {
  return ((std::is_trivially_copyable_v<V> && sizeof(V) <= 32) && ...);
}
static_assert(
    RestorableByBytes<bool, signed char, short, int, long, float, double, std::int32_t,
                      Strob::System::DateTime, Strob::Optional<bool>, Strob::Optional<short>,
                      Strob::Optional<int>, Strob::Optional<long>, Strob::Optional<float>,
                      Strob::Optional<std::int32_t>, Strob::Optional<Strob::System::DateTime>>(),
    "an undo entry holds the bytes of the plain members");

}  // namespace detail
}  // namespace Change
}  // namespace Kel
