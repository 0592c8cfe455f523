// The decoder's objects: the type an object names ("_type", first or
// late), its fields read against the type's plan (duplicates, unknown and
// missing fields), data arrays, and values skipped but checked.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Syntax.h"
#include "decode/Decoder.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
namespace Kel {
namespace Json {
namespace detail {
const Type* FindNamedType(ThreadState& state, std::string_view name) {
  const auto known = state.named.find(name);
  if (known != state.named.end()) return known->second;
  if (name.find('\0') != std::string_view::npos) return nullptr;
  // The registry looks names up as C strings.
  std::string cname(name);
  const Type* type = Pyrm::TypeRegistry::Find(cname.c_str());
  if (type != nullptr) state.named.emplace(std::string_view(type->GetName()), type);
  return type;
}
std::string TypeMisfit(const Type* type, const Type* declared) {
  bool fits = false;
  switch (type->GetKind()) {
    case TypeKind::DataObject:
      fits = declared == nullptr || declared->GetKind() == TypeKind::AnyValue ||
             (declared->GetKind() == TypeKind::DataObject &&
              static_cast<const DataObjectType*>(type)->IsSubtypeOf(declared));
      break;
    case TypeKind::Primitive:
    case TypeKind::Array:
      fits = declared == nullptr || declared == type || declared->GetKind() == TypeKind::AnyValue;
      break;
    case TypeKind::Enumeration:
    case TypeKind::ManagedObject:
    case TypeKind::AnyValue:
      return std::string("type ") + type->GetName() + " has no JSON object form";
  }
  if (fits) return std::string();
  return std::string("type ") + type->GetName() + " does not fit the declared type " +
         declared->GetName();
}
namespace {
// A hash of a type's name, from its length and its first and last words
// (the names of one document share their prefixes, not their ends).
std::uint64_t NameHash(std::string_view name) noexcept {
  std::uint64_t hash = name.size();
  if (name.size() >= 8) {
    hash ^= Plan::Load(name.data()) * 0x9E3779B97F4A7C15u;
    hash ^= Plan::Load(name.data() + name.size() - 8);
  } else {
    for (const char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
  }
  return hash;
}
}  // namespace
const Type* Decoder::ResolveType(std::string_view name, const char* at,
                                 const Type* declared) const {
  ThreadState::NamedFit& known = state_.namedFits[CacheSlot(
      NameHash(name) ^ (Address(declared) * 0x9E3779B97F4A7C15u), ThreadState::kNamedBits)];
  if (known.type != nullptr && known.declared == declared && known.length == name.size() &&
      std::memcmp(known.type->GetName(), name.data(), name.size()) == 0) {
    return known.type;
  }
  const Type* type = FindNamedType(state_, name);
  if (type == nullptr) UnknownType(name, at, declared);
  std::string misfit = TypeMisfit(type, declared);
  if (!misfit.empty()) Fail(at, std::move(misfit));
  known.declared = declared;
  known.type = type;
  known.length = name.size();
  return type;
}
bool Decoder::NamesType(od::value& value, const char* at, const Type* type) {
  const std::string_view name = ReadString(value, at);
  const char* expected = type->GetName();
  return SpellsExactly(expected, name);
}
const Type* Decoder::ReadTypeKey(od::value value, const Type* declared) {
  const char* at = value.raw_json_token().data();
  PushName("_type", 5);
  const Type* type = ResolveType(ReadString(value, at), at, declared);
  Pop();
  return type;
}
const Type* Decoder::ScanForType(od::object& object, const Type* declared, const char** typeKey) {
  const Type* found = nullptr;
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    if (IsTypeKey(field.key())) {
      *typeKey = field.key().raw();
      found = ReadTypeKey(field.value(), declared);
      break;
    }
  }
  Check(object.reset());
  return found;
}

// Every value is read (and every string unescaped) once: the parser's
// string buffer holds each string of the text once. Keys are compared in
// their raw form, which reads nothing; a key with escapes that matches
// nothing so is compared unescaped, in a buffer of its own (KeyText).
Ref<Any> Decoder::ReadObject(od::object& object, const char* at, const Type* declared) {
  Enter(at);
  if (declared == &Pyrm::Builtin::kMoRef) {
    Ref<Any> plain = ReadPlainMoRef(object);
    if (plain) {
      Leave();
      return plain;
    }
  }
  Ref<Any> result;
  ObjectStart start;
  od::object_iterator it;
  // Most objects hold their declared data type and give no "_type" first:
  // StartObject's common case, without its call.
  if (declared != nullptr && declared->GetKind() == TypeKind::DataObject &&
      declared != &Pyrm::Builtin::kMoRef && FirstKeyUntyped(at)) {
    it = Check(object.begin());
    Check(object.end());
    result.reset(static_cast<const DataObjectType*>(declared)->CreateInstance());
    if (result) {
      start.type = declared;
      start.assumed = true;
    }
  }
  if (!result) it = StartObject(object, at, declared, result, start);
  if (start.type == &Pyrm::Builtin::kMoRef) {
    result = ReadMoRef(object, it, at, start.typeKey);
  } else if (start.type->GetKind() == TypeKind::DataObject) {
    if (!recover_) {
      ReadFields<false>(object, it, result, static_cast<const DataObjectType*>(start.type),
                        start.assumed, declared, at, start.typeKey);
    } else {
      ReadFieldsRecovering(object, it, result, static_cast<const DataObjectType*>(start.type),
                           start.assumed, declared, at, start.typeKey);
    }
  } else {
    result = ReadBoxed(object, it, start.type, at, start.typeKey);
  }
  Leave();
  return result;
}
od::object_iterator Decoder::StartObject(od::object& object, const char* at, const Type* declared,
                                         Ref<Any>& result, ObjectStart& start) {
  const Type* type = nullptr;
  od::object_iterator it = Check(object.begin());
  const bool untyped = FirstKeyUntyped(at);
  const od::object_iterator end = Check(object.end());
  if (!untyped && it != end) {
    od::field first = Check(*it);
    if (IsTypeKey(first.key())) {
      start.typeKey = first.key().raw();
      type = ReadTypeKey(first.value(), declared);
      ++it;
    } else {
      // Only its key was looked at: the readers start from this field.
      Check(object.reset());
      it = Check(object.begin());
    }
  }
  if (type == nullptr && declared != nullptr && declared->GetKind() == TypeKind::DataObject &&
      declared != &Pyrm::Builtin::kMoRef) {
    // Most objects hold their declared type: read them as that, unless it
    // is abstract; a later "_type" naming a subtype moves what was read.
    result.reset(static_cast<const DataObjectType*>(declared)->CreateInstance());
    if (result) {
      start.type = declared;
      start.assumed = true;
      return it;
    }
  }
  if (type == nullptr) {
    type = ScanForType(object, declared, &start.typeKey);
    if (type == nullptr) {
      if (declared == nullptr || declared->GetKind() != TypeKind::DataObject) {
        FailWith(at, declared == nullptr ? "the root object names no type (\"_type\")"
                                         : "the object names no type (\"_type\")");
      }
      type = declared;
    }
    it = Check(object.begin());
  }
  start.type = type;
  if (type->GetKind() == TypeKind::DataObject && type != &Pyrm::Builtin::kMoRef) {
    result.reset(static_cast<const DataObjectType*>(type)->CreateInstance());
    if (!result) {
      FailWith(at, "type ", type->GetName(),
               " cannot be instantiated: name a derived type with \"_type\"");
    }
  }
  return it;
}
inline std::size_t Decoder::FindField(const Plan& plan, od::field& field, std::size_t cursor) {
  if (cursor < plan.count && plan.KeyIs(cursor, field.key().raw())) return cursor;
  return SearchField(plan, field, cursor);
}
std::size_t Decoder::SearchField(const Plan& plan, od::field& field, std::size_t cursor) {
  const std::size_t count = plan.fields.size();
  const od::raw_json_string key = field.key();
  const char* rawKey = key.raw();
  // Keys come in declaration order, some left out: the fields after the
  // cursor first. With a name given twice, the first field of that name.
  if (!plan.uniqueNames || cursor > count) cursor = 0;
  for (std::size_t i = cursor; i < count; ++i) {
    if (plan.KeyIs(i, rawKey)) return i;
  }
  for (std::size_t i = 0; i < cursor; ++i) {
    if (plan.KeyIs(i, rawKey)) return i;
  }
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') != std::string_view::npos) {
    // An escaped key: compare its unescaped text.
    const std::string_view unescaped = UnescapeKey(key, raw.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (SpellsExactly(plan.fields[i]->name, unescaped)) return i;
    }
  }
  return count;
}
template <bool kRecover>
inline void Decoder::ReadFields(od::object& object, od::object_iterator it, Ref<Any>& holder,
                                const DataObjectType* type, bool assumed, const Type* declared,
                                const char* at, const char* typeKey) {
  auto* target = static_cast<DataObject*>(holder.get());
  const Plan* plan = &PlanOf(state_, type);
  // Which fields were given (for duplicates and missing required ones): a
  // slice of the thread's stack of bits, above those of the enclosing
  // objects.
  const std::size_t seenBase = state_.seen.size();
  GrowSeen(seenBase + (plan->count + 63) / 64);
  // Keys unknown to an assumed type, kept for when a later "_type" names a
  // subtype that has them (their values are read then, in a second pass
  // over the object's keys; a lenient decode checks them as it skips them
  // in the first).
  const std::size_t deferredBase = state_.deferred.size();
  bool moved = false;      // into a subtype named by a later "_type"
  std::size_t cursor = 0;  // the field expected next, in declaration order
  std::size_t position = 0;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it, ++position) {
    od::field field = Check(*it);
    const std::size_t index = FindField(*plan, field, cursor);
    const auto read = [&]() __attribute__((always_inline)) {
      if (index < plan->count) {
        cursor = index + 1;
        if (((kHeldKinds >> static_cast<unsigned>(plan->fields[index]->kind)) & 1u) == 0) {
          ReadKnownValue(field, *plan, index, target, seenBase);
        } else {
          ReadKnown(field, *plan, index, target, seenBase);
        }
      } else if (ReadOtherKey(field, holder, type, assumed, declared, typeKey, position, seenBase,
                              at)) {
        // "_type" named a subtype: `holder` holds an instance of it.
        target = static_cast<DataObject*>(holder.get());
        plan = &PlanOf(state_, type);
        moved = true;
      }
    };
    if constexpr (!kRecover) {
      read();
    } else {
      const Mark mark = MarkState();
      try {
        read();
      } catch (const DecodeError& error) {
        Recover(mark, error, false);
        // The member is given (left unset): not missing too. The stack of
        // bits is cut back to the mark, which a subtype named meanwhile
        // may outgrow.
        const std::size_t words = seenBase + (plan->fields.size() + 63) / 64;
        if (state_.seen.size() < words) state_.seen.resize(words);
        if (index < plan->fields.size()) {
          state_.seen[seenBase + index / 64] |= std::uint64_t{1} << (index % 64);
        }
      }
    }
  }
  if (state_.deferred.size() > deferredBase) {
    if (moved) {
      ReadDeferred(object, *plan, target, seenBase, deferredBase);
    } else {
      UnknownDeferred(*plan, deferredBase);
    }
  }
  // Most objects hold no null and every required field: nothing to say.
  bool complete = !options_.allowMissingRequired &&
                  (state_.nulls.empty() || state_.nulls.back() < seenBase * 64);
  for (std::size_t w = 0, n = plan->required.size(); w < n && complete; ++w) {
    complete = (plan->required[w] & ~state_.seen[seenBase + w]) == 0;
  }
  if (!complete) CheckRequired(*plan, seenBase, at);
  state_.seen.resize(seenBase);
}
void Decoder::ReadFieldsRecovering(od::object& object, od::object_iterator it, Ref<Any>& holder,
                                   const DataObjectType* type, bool assumed, const Type* declared,
                                   const char* at, const char* typeKey) {
  ReadFields<true>(object, it, holder, type, assumed, declared, at, typeKey);
}
bool Decoder::ReadOtherKey(od::field& field, Ref<Any>& holder, const DataObjectType*& type,
                           bool& assumed, const Type* declared, const char*& typeKey,
                           std::size_t position, std::size_t seenBase, const char* at) {
  if (IsTypeKey(field.key())) {
    if (field.key().raw() == typeKey) return false;  // read already
    if (typeKey != nullptr) {
      PushName("_type", 5);
      Duplicate(field.key().raw() - 1, "key", "_type");
    }
    typeKey = field.key().raw();
    const DataObjectType* named = ReadLateType(field, holder, type, assumed, declared);
    assumed = false;
    if (named == type) return false;
    type = named;
    state_.seen.resize(seenBase + (PlanOf(state_, named).fields.size() + 63) / 64);
    return true;
  }
  if (assumed) {
    state_.deferred.push_back({position, field.key().raw()});
    if (!options_.strict) {
      // Met once: a key given twice is found where it is given again,
      // whichever type the object turns out to be.
      const std::string_view name = KeyText(field.key());
      PushName(name.data(), name.size());
      CheckUnknownOnce(at, field.key().raw() - 1, name);
      Skip(field.value());
      Pop();
    }
  } else {
    UnknownField(field.key(), at, type->GetName(), "", field.value(), &PlanOf(state_, type));
  }
  return false;
}
void Decoder::ReadDeferred(od::object& object, const Plan& plan, DataObject* target,
                           std::size_t seenBase, std::size_t deferredBase) {
  Check(object.reset());
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  std::size_t next = deferredBase;
  // Every key is read; the values read in the first pass are skipped. The
  // object is read to its end, past the last deferred key, as a caller
  // reading on after it expects.
  for (std::size_t position = 0; it != end; ++it, ++position) {
    od::field field = Check(*it);
    if (next == state_.deferred.size() || position != state_.deferred[next].position) continue;
    ++next;
    const std::size_t index = FindField(plan, field, plan.fields.size());
    const auto read = [&]() __attribute__((always_inline)) {
      if (index < plan.fields.size()) {
        ReadKnown(field, plan, index, target, seenBase);
      } else {
        UnknownField(field.key(), nullptr, plan.type->GetName(), "", field.value(), &plan);
      }
    };
    if (!recover_) {
      read();
      continue;
    }
    // The deferred keys stay: they are this object's, below the mark.
    const Mark mark = MarkState();
    try {
      read();
    } catch (const DecodeError& error) {
      Recover(mark, error, false);
      if (index < plan.fields.size()) {
        state_.seen[seenBase + index / 64] |= std::uint64_t{1} << (index % 64);
      }
    }
  }
  state_.deferred.resize(deferredBase);
}
void Decoder::UnknownDeferred(const Plan& plan, std::size_t deferredBase) {
  const char* owner = plan.type->GetName();
  for (std::size_t i = deferredBase; i < state_.deferred.size(); ++i) {
    const od::raw_json_string key(reinterpret_cast<const std::uint8_t*>(state_.deferred[i].key));
    const char* keyAt = key.raw() - 1;
    const Mark mark = MarkState();
    try {
      const std::string_view name = KeyText(key);
      PushName(name.data(), name.size());
      if (options_.strict) Fail(keyAt, UnknownFieldMessage(name, owner, "", &plan, nullptr, 0));
      if (Warning* warning = NewWarning(keyAt, Warning::Kind::UnknownField)) {
        warning->message = UnknownFieldMessage(name, owner, "", &plan, nullptr, 0);
      }
      Pop();
    } catch (const DecodeError& error) {
      if (!recover_) throw;
      Recover(mark, error, false);
    }
  }
  state_.deferred.resize(deferredBase);
}
void Decoder::ReadKnown(od::field& field, const Plan& plan, std::size_t index, DataObject* target,
                        std::size_t seenBase) {
  const FieldInfo& info = *plan.fields[index];
  if (((kHeldKinds >> static_cast<unsigned>(info.kind)) & 1u) == 0) {
    ReadKnownValue(field, plan, index, target, seenBase);
    return;
  }
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const std::size_t word = seenBase + index / 64;
  PushName(info.name, plan.nameLengths[index]);
  if (state_.seen[word] & bit) Duplicate(field.key().raw() - 1, "field", info.name);
  od::value value = field.value();
  const char* valueAt = value.raw_json_token().data();
  if (info.kind == FieldKind::Data && *valueAt == '{' && info.type != nullptr) {
    // A data object, read as ReadField reads it without its dispatch: what
    // ReadObject returns fits the declared type.
    od::object object = Check(value.get_object());
    Store(info, target, ReadObject(object, valueAt, info.type).release());
    state_.seen[word] |= bit;
    Pop();
    return;
  }
  if (info.kind == FieldKind::MoRef && *valueAt == '{') {
    // A reference, read as ReadField reads it, the plain form the encoder
    // writes without the layers between.
    od::object object = Check(value.get_object());
    Enter(valueAt);
    Ref<Any> held = ReadPlainMoRef(object);
    Leave();
    if (!held) held = ReadObject(object, valueAt, &Pyrm::Builtin::kMoRef);
    const Any* read = held.get();
    if (read != nullptr && typeid(*read) == typeid(Pyrm::MoRef)) {
      Store(info, target, held.release());
    } else {
      info.SetReference(target, held.get());
    }
    state_.seen[word] |= bit;
    Pop();
    return;
  }
  const od::json_type json = TypeOf(value);
  if (json == od::json_type::null) {
    if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
    // Unset, yet given: a second key is a duplicate, while a required value
    // field counts as missing.
    state_.seen[word] |= bit;
    if (IsRequiredValueKind(info.kind)) {
      state_.nulls.push_back(word * 64 + index % 64);
    }
  } else {
    ReadField(value, json, valueAt, info, target);
    // Read after the field: reading it may have grown the stack of bits.
    state_.seen[word] |= bit;
  }
  Pop();
}
const DataObjectType* Decoder::ReadLateType(od::field& field, Ref<Any>& holder,
                                            const DataObjectType* type, bool assumed,
                                            const Type* declared) {
  od::value value = field.value();
  const char* typeAt = value.raw_json_token().data();
  PushName("_type", 5);
  const std::string_view name = ReadString(value, typeAt);
  const char* current = type->GetName();
  if (SpellsExactly(current, name)) {
    Pop();
    return type;
  }
  if (!assumed) Fail(typeAt, "a second \"_type\" names another type");
  const Type* named = ResolveType(name, typeAt, declared);
  // A subtype of the declared data type: move what was read into it.
  const auto* subtype = static_cast<const DataObjectType*>(named);
  DataObject* moved = subtype->CreateInstance();
  if (moved == nullptr) {
    Fail(typeAt, std::string("type ") + named->GetName() + " cannot be instantiated");
  }
  Ref<Any> hold(moved);
  auto* target = static_cast<DataObject*>(holder.get());
  for (const FieldInfo* info : PlanOf(state_, type).fields) Pyrm::MoveMember(*info, target, moved);
  holder = std::move(hold);
  Pop();
  return subtype;
}
void Decoder::CheckRequired(const Plan& plan, std::size_t seenBase, const char* at) {
  // The object is complete: its bits now say which fields hold a value.
  // The nulls above its slice of bits are its own (those of the objects
  // it holds went as they ended).
  while (!state_.nulls.empty() && state_.nulls.back() >= seenBase * 64) {
    const std::size_t place = state_.nulls.back();
    state_.seen[place / 64] &= ~(std::uint64_t{1} << (place % 64));
    state_.nulls.pop_back();
  }
  bool missing = false;
  for (std::size_t w = 0, n = plan.required.size(); w < n; ++w) {
    missing |= (plan.required[w] & ~state_.seen[seenBase + w]) != 0;
  }
  if (options_.strict && !options_.allowMissingRequired) {
    if (missing) MissingRequired(plan, seenBase, at);
    return;
  }
  // A lenient decode names the required value fields it leaves at their
  // defaults; a template every field the partial flag will still compare,
  // a reference or an array left null included. A document may leave out
  // a reference, required or not: the object model allows null in every
  // reference, and the encoder writes none.
  const bool templ = options_.allowMissingRequired;
  if (!missing && !templ) return;
  for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
    if ((state_.seen[seenBase + i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
    const FieldInfo& field = *plan.fields[i];
    const bool value = IsRequiredValueKind(field.kind);
    const bool reference = Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind);
    if (!value && !(templ && reference && (field.flags & Pyrm::kFlagOptional) == 0)) continue;
    PushName(field.name, plan.nameLengths[i]);
    if (Warning* warning = NewWarning(at, Warning::Kind::MissingRequired)) {
      warning->message = MissingFieldWarning(field.name, plan.type->GetName(), value);
    }
    Pop();
  }
}
template <bool kRecover>
inline void Decoder::DataItems(od::array& array, Pyrm::DataArrayBase* items, const Type* itemType) {
  std::size_t index = 0;
  od::array_iterator it = Check(array.begin());
  const od::array_iterator end = Check(array.end());
  for (; it != end; ++it, ++index) {
    od::value value = Check(*it);
    const auto one = [&]() __attribute__((always_inline)) {
      PushIndex(index);
      Ref<Any> item = ReadHeld(value, itemType);
      if (item && !Fits(items, item.get())) {
        FailWith(value.raw_json_token().data(), "item does not fit an array of ",
                 itemType->GetName());
      }
      state_.items.push_back(nullptr);
      state_.items.back() = item.release();
      Pop();
    };
    if constexpr (kRecover) {
      ReadItemRecovering(one);
    } else {
      one();
    }
  }
}
Ref<Any> Decoder::ReadArray(od::array& array, const char* at, const ArrayType* type) {
  Enter(at);
  Ref<Any> result(type->CreateInstance());
  if (!result) FailWith(at, "array type ", type->GetName(), " has no instantiation");
  const Type* itemType = type->GetItemType();
  const TypeKind itemKind = itemType->GetKind();
  if (itemKind == TypeKind::Primitive || itemKind == TypeKind::Enumeration) {
    ReadPrimitiveItems(array, result.get(), itemType);
  } else {
    auto* items = static_cast<Pyrm::DataArrayBase*>(result.get());
    // The items wait in the thread's scratch stack (above those of the
    // enclosing arrays), so that the array is sized once.
    const std::size_t base = state_.items.size();
    if (!recover_) {
      DataItems<false>(array, items, itemType);
    } else {
      ReadDataItemsRecovering(array, items, itemType);
    }
    MoveItems(items, base);
  }
  Leave();
  return result;
}
void Decoder::ReadDataItemsRecovering(od::array& array, Pyrm::DataArrayBase* items,
                                      const Type* itemType) {
  DataItems<true>(array, items, itemType);
}
bool Decoder::Fits(Pyrm::DataArrayBase* array, Any* item) {
  const std::type_info* arrayClass = &typeid(*array);
  const std::type_info* itemClass = &typeid(*item);
  ThreadState::Fit& known = state_.fits[CacheSlot(
      Address(arrayClass) ^ (Address(itemClass) * 0x9E3779B97F4A7C15u), ThreadState::kFitBits)];
  if (known.array == arrayClass && known.item == itemClass) return true;
  if (!array->HasItemType(item)) return false;
  known.array = arrayClass;
  known.item = itemClass;
  return true;
}
namespace {
// The array's own append, without its test of the item's type (a
// dynamic_cast per item): the decoder tested each item as it was read
// (Fits).
struct CheckedItems : Pyrm::DataArrayBase {
  static void Append(Pyrm::DataArrayBase* array, Any* item) {
    (array->*&CheckedItems::AppendItem)(item);
  }
};
}  // namespace
void Decoder::MoveItems(Pyrm::DataArrayBase* array, std::size_t base) {
  array->Reserve(state_.items.size() - base);
  for (std::size_t i = base; i < state_.items.size(); ++i) {
    Any* item = state_.items[i];
    CheckedItems::Append(array, item);  // fits (checked as read), and room is reserved
    if (item != nullptr) item->DecRef();
    state_.items[i] = nullptr;
  }
  state_.items.resize(base);
}
void Decoder::Skip(od::value& value) {
  const char* at = value.raw_json_token().data();
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::object) {
    Enter(at);
    od::object object = Check(value.get_object());
    od::object_iterator it = Check(object.begin());
    const od::object_iterator end = Check(object.end());
    for (; it != end; ++it) {
      od::field field = Check(*it);
      CheckEscapes(field.key());
      Skip(field.value());
    }
    Leave();
  } else if (type == od::json_type::array) {
    Enter(at);
    od::array array = Check(value.get_array());
    od::array_iterator it = Check(array.begin());
    const od::array_iterator end = Check(array.end());
    for (; it != end; ++it) {
      od::value item = Check(*it);
      Skip(item);
    }
    Leave();
  } else {
    SkipScalar(value, type);
  }
}
void Decoder::CheckEscapes(od::raw_json_string text) {
  const std::string_view raw = RawKeyText(text.raw());
  if (raw.find('\\') == std::string_view::npos) return;
  const std::size_t needed = raw.size() + simdjson::SIMDJSON_PADDING;
  if (state_.skipTextCapacity < needed) {
    state_.skipText.reset(new std::uint8_t[needed]);
    state_.skipTextCapacity = needed;
  }
  std::uint8_t* end = state_.skipText.get();
  std::string_view ignored;
  if (state_.parser.unescape(text, end).get(ignored)) {
    MalformedAt(text.raw() - 1, simdjson::STRING_ERROR);
  }
}
void Decoder::SkipScalar(od::value& value, od::json_type type) {
  switch (type) {
    case od::json_type::number: {
      od::number number;
      const auto error = value.get_number().get(number);
      if (!error) return;
      // A number beyond a double's range or 64 bits (1e400, 2^64) is JSON
      // still: skipped, only its form counts.
      const char* at = value.raw_json_token().data();
      if (error == simdjson::NUMBER_ERROR && DescribeBadScalar(at, text_ + length_).empty()) {
        return;
      }
      Malformed(error);
    }
    case od::json_type::string:
      CheckEscapes(Check(value.get_raw_json_string()));
      return;
    case od::json_type::boolean:
      Check(value.get_bool());
      return;
    case od::json_type::null:
      if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
      return;
    default:
      return;
  }
}
}  // namespace detail
}  // namespace Json
}  // namespace Kel
