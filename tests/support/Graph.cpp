/*
 * Builds graphs of data objects for tests from the registered catalogue, and provides helpers that
 * test, clear and mutate optional fields, walk graphs, and count live objects. A Builder creates a
 * root through New or NewData, and Fill sends each field to SetReference, SetArray or SetValue.
 * Every choice goes through Choose, which asks the Source when one is given and otherwise takes a
 * fixed choice, so a builder without a source always fills in the same way. Built values are
 * appended to done_, which lets later fields share them through Reuse; a call at depth 0 starts a
 * new graph and clears done_. Type lists are computed once, and the Subtypes cache and enum
 * appenders are guarded by gTypesMutex.
 */
#include "support/Graph.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "pyrm/Builtins.h"

namespace graph {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Strob::Optional;
using Strob::System::DateTime;

unsigned long Identity(unsigned long n) { return n; }

// ---------------------------------------------------------------------------
// Types

namespace {

// Guards the Subtypes cache and the enum appender map; AllTypes relies on the thread-safe
// initialization of its function-local static instead.
std::mutex gTypesMutex;

const std::vector<DataObjectType*>& AllTypes() {
  // Built once, on the first call: every registered data object type whose CreateInstance yields
  // an object, sorted by name so that the order does not depend on registry order. Types that
  // yield null are left out, and the probe object is released as soon as its Ref goes out of
  // scope.
  static const std::vector<DataObjectType*> all = [] {
    std::vector<DataObjectType*> types;
    Pyrm::TypeRegistry::ForEach(
        [](Pyrm::Type* type, void* context) {
          auto* data = dynamic_cast<DataObjectType*>(type);
          if (data == nullptr) return;
          Strob::Ref<DataObject> probe(data->CreateInstance());
          if (probe) static_cast<std::vector<DataObjectType*>*>(context)->push_back(data);
        },
        &types);
    std::sort(types.begin(), types.end(),
              [](auto* a, auto* b) { return std::strcmp(a->GetName(), b->GetName()) < 0; });
    return types;
  }();
  return all;
}

std::map<const std::type_info*, EnumAppender>& EnumAppenders() {
  static std::map<const std::type_info*, EnumAppender> appenders;
  return appenders;
}

EnumAppender FindEnumAppender(const Any* array) {
  std::lock_guard<std::mutex> lock(gTypesMutex);
  for (const auto& [info, append] : EnumAppenders()) {
    // Keys are compared by type_info equality rather than by pointer, so a match is found even
    // when the same type has more than one type_info object. `array` must not be null, because
    // typeid of a dereferenced null pointer throws std::bad_typeid.
    if (*info == typeid(*array)) return append;
  }
  return nullptr;
}

}  // namespace

std::vector<DataObjectType*> DataTypes(const char* prefix) {
  std::vector<DataObjectType*> types;
  // This is a prefix match on the first strlen(prefix) characters, so an empty prefix returns
  // every type, in name order.
  const std::size_t length = std::strlen(prefix);
  for (DataObjectType* type : AllTypes()) {
    if (std::strncmp(type->GetName(), prefix, length) == 0) types.push_back(type);
  }
  return types;
}

const std::vector<DataObjectType*>& Subtypes(const Pyrm::Type* base) {
  static std::map<const Pyrm::Type*, std::vector<DataObjectType*>> cache;
  // AllTypes is called before the lock is taken, so its first-time initialization does not run
  // under the mutex. The returned reference stays valid because cache entries are never erased and
  // map nodes do not move.
  const std::vector<DataObjectType*>& all = AllTypes();
  std::lock_guard<std::mutex> lock(gTypesMutex);
  auto it = cache.find(base);
  if (it == cache.end()) {
    std::vector<DataObjectType*> subtypes;
    for (DataObjectType* type : all) {
      if (type->IsSubtypeOf(base)) subtypes.push_back(type);
    }
    it = cache.emplace(base, std::move(subtypes)).first;
  }
  return it->second;
}

void AddEnumArray(const std::type_info& array, EnumAppender append) {
  std::lock_guard<std::mutex> lock(gTypesMutex);
  // Registering the same array type again replaces its earlier appender.
  EnumAppenders()[&array] = append;
}

namespace {

template <class P>
bool IsArrayOf(const Any* array) {
  return dynamic_cast<const Pyrm::Array<P>*>(array) != nullptr;
}

}  // namespace

bool CanAppendPlain(const Any* array) {
  // Lists the element types that FillPlain can append, with enum arrays covered by a registered
  // appender.
  return IsArrayOf<int>(array) || IsArrayOf<long>(array) || IsArrayOf<short>(array) ||
         IsArrayOf<signed char>(array) || IsArrayOf<double>(array) ||
         IsArrayOf<std::string>(array) || IsArrayOf<Pyrm::TypeName>(array) ||
         IsArrayOf<Pyrm::PropertyPath>(array) || IsArrayOf<Pyrm::Uri>(array) ||
         FindEnumAppender(array) != nullptr;
}

// ---------------------------------------------------------------------------
// Values

std::string Exact(const std::string& text) { return std::string(text.data(), text.size()); }

std::string Text(int seed) {
  std::string s = "v" + std::to_string(seed);
  // Every fifth seed, counting from zero, gets 40 'x' appended; for example, Text(5) is "v5"
  // followed by 40 x's, 42 characters in all.
  if (seed % 5 == 0) s += std::string(40, 'x');
  return Exact(s);
}

unsigned SeededSource::Pick(unsigned n) {
  // Advances a 64-bit linear congruential state and takes its bits from 33 upward. The result lies
  // in [0, n); for n == 0 it is 0, but the state still advances.
  state_ = state_ * 6364136223846793005ul + 1442695040888963407ul;
  return n == 0 ? 0 : static_cast<unsigned>((state_ >> 33) % n);
}

Builder::Builder(Source* source, Options options) : source_(source), options_(options) {}

unsigned Builder::Choose(unsigned n, unsigned full) {
  // Without a source, `full` is the fixed choice of the default builder, so, for example, NewText
  // then always returns Text(seed).
  return source_ != nullptr ? source_->Pick(n) : full;
}

std::string Builder::NewText() {
  // The seed is drawn before the branch, so seeds advance in the same way whichever case is
  // chosen. Case 2 gives 16 to 4111 copies of one letter.
  const int seed = NextSeed();
  switch (Choose(4, 0)) {
    case 1:
      return std::string();
    case 2:
      return Exact(std::string(16 + Choose(4096, 0), static_cast<char>('a' + seed % 26)));
    default:
      return Text(seed);
  }
}

double Builder::NewDouble() {
  const int seed = NextSeed();
  // NaN is produced only when options_.nan is set, and sawNaN_ records that it was; otherwise case
  // 1 gives -1e-300. The default choice 0 gives seed + 0.5.
  switch (Choose(6, 0)) {
    case 1:
      if (!options_.nan) return -1e-300;
      sawNaN_ = true;
      return std::nan("");
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return -0.0;
    case 4:
      return std::numeric_limits<double>::denorm_min();
    case 5:
      return 1e308;
    default:
      return seed + 0.5;
  }
}

namespace {

// An instant at an end of the range, in UTC or in its local form at the
// largest offset, or a day before 1970 at a negative offset. Every one of
// them stays in range when Mutate flips its lowest bit: the lowest bit of the
// instant and of its local form is the same (offsets are whole minutes), the
// earliest values are even and the latest odd, so the flip moves them inward.
DateTime ExtremeDateTime(int v) {
  // The constant is a minute in the DateTime's units, here microseconds (60,000,000), which agrees
  // with the 86400000000 used for one day.
  constexpr std::int64_t kMinute = 60000000;
  constexpr int kOffset = DateTime::kMaxOffsetMinutes;
  switch (v % 5) {
    case 0:
      return DateTime::FromUtcTime(DateTime::kMinUtcTime);
    case 1:
      return DateTime::FromUtcTime(DateTime::kMaxUtcTime);
    case 2:
      // The UTC instant is moved inward by the largest offset, so that its local form at that
      // offset lands on the end of the range.
      return DateTime::FromUtcTime(DateTime::kMinUtcTime + kOffset * kMinute, -kOffset);
    case 3:
      return DateTime::FromUtcTime(DateTime::kMaxUtcTime - kOffset * kMinute, kOffset);
    default:
      // Reached only when v % 5 == 4. The instant lies v % 700000 whole days before the epoch, at
      // an offset of -720 minutes; for example, v = 4 gives four days before 1970.
      return DateTime::FromUtcTime(-(v % 700000) * 86400000000L, -720);
  }
}

}  // namespace

void Builder::SetValue(DataObject* object, const FieldInfo& f, int /*depth*/) {
  // 0 leaves the default (unset optionals), 1 a seeded value, 2 an extreme one.
  const unsigned how = Choose(3, 1);
  // The default builder takes choice 1, so it sets every value field to a seeded value; extreme
  // values and untouched defaults come only from a source.
  if (how == 0) return;
  const bool extreme = how == 2;
  const int v = NextSeed();
  auto enumValue = [&]() -> std::int32_t {
    auto* type = dynamic_cast<Pyrm::EnumType*>(f.type);
    // A field whose type is not an enum type counts as having one value. Without a source, the
    // result is 1 when the enum has at least two values, and 0 otherwise.
    const unsigned count = type != nullptr ? static_cast<unsigned>(type->GetValueCount()) : 1;
    if (source_ != nullptr) return static_cast<std::int32_t>(Choose(count, 0));
    return count > 1 ? 1 : 0;
  };
  auto floatValue = [&]() -> float {
    // An extreme float is -infinity, or NaN when NaN is allowed.
    if (!extreme) return static_cast<float>(v) + 0.5f;
    if (!options_.nan) return -std::numeric_limits<float>::infinity();
    sawNaN_ = true;
    return std::nanf("");
  };
  switch (f.kind) {
    case FieldKind::Bool:
      f.Value<bool>(object) = !extreme;
      break;
    case FieldKind::Byte:
      // For nonnegative v, v % 100 + 1 lies in [1, 100], so the seeded value is never SCHAR_MIN.
      f.Value<signed char>(object) = extreme ? SCHAR_MIN : static_cast<signed char>(v % 100 + 1);
      break;
    case FieldKind::Short:
      f.Value<short>(object) = extreme ? SHRT_MIN : static_cast<short>(v);
      break;
    case FieldKind::Int:
      f.Value<int>(object) = extreme ? INT_MIN : v;
      break;
    case FieldKind::Long:
      f.Value<long>(object) = extreme ? LONG_MAX : v * 7L;
      break;
    case FieldKind::Float:
      f.Value<float>(object) = floatValue();
      break;
    case FieldKind::Double:
      f.Value<double>(object) = NewDouble();
      break;
    case FieldKind::Enum:
      f.SetEnum(object, enumValue());
      break;
    case FieldKind::String:
      f.Value<std::string>(object) = NewText();
      break;
    case FieldKind::DateTime:
      f.Value<DateTime>(object) = extreme ? ExtremeDateTime(v) : DateTime::FromUtcTime(v * 1000L);
      break;
    case FieldKind::Binary:
      f.Value<std::vector<unsigned char>>(object) =
          std::vector<unsigned char>(extreme ? 1000 : 3, static_cast<unsigned char>(v));
      break;
    case FieldKind::TypeName:
      f.Value<Pyrm::TypeName>(object) = Pyrm::TypeName(NewText());
      break;
    case FieldKind::PropertyPath:
      f.Value<Pyrm::PropertyPath>(object) = Pyrm::PropertyPath(NewText());
      break;
    case FieldKind::MethodName:
      f.Value<Pyrm::MethodName>(object) = Pyrm::MethodName(NewText());
      break;
    case FieldKind::Uri:
      f.Value<Pyrm::Uri>(object) = Pyrm::Uri(NewText());
      break;
    // Optionals are assigned by moving a whole optional, so that the value
    // keeps its exact capacity.
    case FieldKind::OptionalBool:
      // The optional is set in both cases, holding false for a seeded value and true for an
      // extreme one.
      f.Value<Optional<bool>>(object) = Optional<bool>(extreme);
      break;
    case FieldKind::OptionalShort:
      f.Value<Optional<short>>(object) = Optional<short>(static_cast<short>(v));
      break;
    case FieldKind::OptionalInt:
      f.Value<Optional<int>>(object) = Optional<int>(extreme ? INT_MAX : v);
      break;
    case FieldKind::OptionalLong:
      f.Value<Optional<long>>(object) = Optional<long>(extreme ? LONG_MIN : v * 3L);
      break;
    case FieldKind::OptionalFloat:
      // This is the one optional assigned from a bare float rather than from a constructed
      // optional.
      f.Value<Optional<float>>(object) = floatValue();
      break;
    case FieldKind::OptionalEnum:
      f.SetOptionalEnum(object, true, enumValue());
      break;
    case FieldKind::OptionalString:
      f.Value<Optional<std::string>>(object) = Optional<std::string>(NewText());
      break;
    case FieldKind::OptionalDateTime:
      f.Value<Optional<DateTime>>(object) = Optional<DateTime>(DateTime::FromUtcTime(v * 10L));
      break;
    case FieldKind::OptionalBinary:
      f.Value<Optional<std::vector<unsigned char>>>(object) =
          Optional<std::vector<unsigned char>>(std::vector<unsigned char>(extreme ? 0 : 1, 9));
      break;
    case FieldKind::OptionalTypeName:
      f.Value<Optional<Pyrm::TypeName>>(object) = Optional<Pyrm::TypeName>(NewText());
      break;
    case FieldKind::OptionalPropertyPath:
      f.Value<Optional<Pyrm::PropertyPath>>(object) = Optional<Pyrm::PropertyPath>(NewText());
      break;
    case FieldKind::OptionalMethodName:
      f.Value<Optional<Pyrm::MethodName>>(object) = Optional<Pyrm::MethodName>(NewText());
      break;
    // Any kind not listed here, including reference and array kinds, which Fill never sends here,
    // keeps its default.
    default:
      break;
  }
}

DataObjectType* Builder::PickType(const Pyrm::Type* declared) {
  const std::vector<DataObjectType*>& subtypes = Subtypes(declared);
  // Returns null when no instantiable type is a subtype of `declared`. With a source, any subtype
  // may be chosen. With the derived option, the subtype is chosen by seed_ modulo the count.
  // Otherwise the declared type itself is returned when it is listed, and the first by name when
  // it is not.
  if (subtypes.empty()) return nullptr;
  if (source_ != nullptr) return subtypes[source_->Pick(static_cast<unsigned>(subtypes.size()))];
  if (options_.derived) return subtypes[static_cast<std::size_t>(seed_) % subtypes.size()];
  for (DataObjectType* type : subtypes) {
    if (type == declared) return type;
  }
  return subtypes.front();
}

Any* Builder::Reuse(const std::function<bool(Any*)>& accepts) {
  if (done_.empty()) return nullptr;
  // The scan starts at a chosen index and wraps around, so the default builder, which starts at 0,
  // returns the oldest accepted value. shared_ is set only when a value is actually returned.
  const std::size_t start = Choose(static_cast<unsigned>(done_.size()), 0);
  for (std::size_t i = 0; i < done_.size(); ++i) {
    Any* candidate = done_[(start + i) % done_.size()];
    if (accepts(candidate)) {
      shared_ = true;
      return candidate;
    }
  }
  return nullptr;
}

Any* Builder::NewBoxed() {
  const int v = NextSeed();
  // The default choice 3 gives a Boxed<int> of the seed.
  switch (Choose(14, 3)) {
    case 0:
      return new Pyrm::Boxed<bool>(v % 2 == 0);
    case 1:
      return new Pyrm::Boxed<signed char>(static_cast<signed char>(v));
    case 2:
      return new Pyrm::Boxed<short>(static_cast<short>(v));
    case 3:
      return new Pyrm::Boxed<int>(v);
    case 4:
      return new Pyrm::Boxed<long>(v * 11L);
    case 5: {
      const float value =
          Choose(2, 0) == 0 || !options_.nan ? static_cast<float>(v) : std::nanf("");
      if (std::isnan(value)) sawNaN_ = true;
      return new Pyrm::Boxed<float>(value);
    }
    case 6:
      return new Pyrm::Boxed<double>(NewDouble());
    case 7:
      return new Pyrm::Boxed<std::string>(NewText());
    case 8:
      return new Pyrm::Boxed<DateTime>(DateTime::FromUtcTime(v));
    case 9:
      return new Pyrm::Boxed<std::vector<unsigned char>>(std::vector<unsigned char>(2, 7));
    case 10:
      return new Pyrm::Boxed<Pyrm::TypeName>(Pyrm::TypeName(NewText()));
    case 11:
      return new Pyrm::Boxed<Pyrm::PropertyPath>(Pyrm::PropertyPath(NewText()));
    case 12:
      return new Pyrm::Boxed<Pyrm::MethodName>(Pyrm::MethodName(NewText()));
    default:
      return new Pyrm::Boxed<Pyrm::Uri>(Pyrm::Uri(NewText()));
  }
}

Any* Builder::NewAny(int depth) {
  // The default choice 0 gives a Boxed<int>, which is recorded in done_. Case 3 returns null when
  // there is no dynamic data subtype, and case 4 returns null while done_ is still empty.
  switch (Choose(6, 0)) {
    case 1:
      return NewBoxed();
    case 2:
      return New(&Pyrm::Builtin::kMoRef, depth);
    case 3:
      if (DataObjectType* type = PickType(&Pyrm::Builtin::kDynamicData)) {
        return NewData(*type, depth);
      }
      return nullptr;
    case 4:
      return Reuse([](Any*) { return true; });
    case 5: {
      Pyrm::ArrayType& arrayType =
          Choose(2, 0) == 0 ? Pyrm::Builtin::kIntArray : Pyrm::Builtin::kAnyArray;
      Any* array = arrayType.CreateInstance();
      // kIntArray is a plain array and gets two items through FillPlain; an any array gets a
      // single boxed item.
      if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(array)) {
        items->Reserve(1);
        items->AppendAny(NewBoxed());
      } else {
        FillPlain(array, 2);
      }
      done_.push_back(array);
      return array;
    }
    default: {
      Any* boxed = new Pyrm::Boxed<int>(NextSeed());
      done_.push_back(boxed);
      return boxed;
    }
  }
}

Any* Builder::New(Pyrm::Type* type, int depth) {
  // Depth 0 marks a new root, so values from an earlier graph can never be shared into this one.
  if (depth == 0) done_.clear();
  if (type == nullptr) return nullptr;
  if (type == &Pyrm::Builtin::kMoRef) {
    Any* ref = new Pyrm::MoRef("ManagedEntity", Text(NextSeed()));
    ++objects_;
    done_.push_back(ref);
    return ref;
  }
  if (type == &Pyrm::Builtin::kAny) return NewAny(depth);
  auto* data = dynamic_cast<DataObjectType*>(type);
  return data != nullptr ? NewData(*data, depth) : nullptr;
}

DataObject* Builder::NewData(const DataObjectType& type, int depth) {
  if (depth == 0) done_.clear();
  // A MoRef type reached as a data type is created by New, so it is counted and recorded in the
  // same way.
  if (&type == &Pyrm::Builtin::kMoRef)
    return static_cast<DataObject*>(New(&Pyrm::Builtin::kMoRef, depth));
  DataObject* object = type.CreateInstance();
  if (object == nullptr) return nullptr;
  ++objects_;
  // Filling stops at maxDepth or maxObjects, and an object past either limit keeps its default
  // fields, which bounds the size of the graph. The object is recorded only after it is filled, so
  // neither it nor any of its ancestors can be reused inside it, and graphs built here have no
  // cycles.
  if (depth < options_.maxDepth && objects_ < options_.maxObjects) Fill(object, type, depth);
  done_.push_back(object);
  return object;
}

void Builder::Fill(DataObject* object, const DataObjectType& type, int depth) {
  if (depth == 0) done_.clear();
  for (std::size_t i = 0; i < type.GetAllFieldCount(); ++i) {
    const FieldInfo& f = type.GetAllField(i);
    if (Pyrm::IsReferenceKind(f.kind)) {
      SetReference(object, f, depth);
    } else if (Pyrm::IsArrayKind(f.kind)) {
      SetArray(object, f, depth);
    } else {
      SetValue(object, f, depth);
    }
  }
}

void Builder::SetReference(DataObject* object, const FieldInfo& f, int depth) {
  const bool room = objects_ < options_.maxObjects;
  // Sharing is offered only when the share option is on and seed_ is a multiple of 4.
  const bool share = options_.share && seed_ % 4 == 0;
  // 0 null, 1 a new value, 2 a shared one.
  const unsigned how = Choose(room ? 3 : 1, share ? 2 : 1);
  Any* value = nullptr;
  if (how == 2) value = Reuse([&f](Any* candidate) { return f.Accepts(candidate); });
  // When sharing finds no value the field accepts, a new value is built instead.
  if (how == 1 || (how == 2 && value == nullptr)) {
    if (f.kind == FieldKind::Data) {
      DataObjectType* type = PickType(f.type);
      value = type != nullptr ? NewData(*type, depth + 1) : nullptr;
    } else {
      value = New(f.type, depth + 1);
    }
  }
  if (value != nullptr) f.SetReference(object, value);
}

void Builder::SetArray(DataObject* object, const FieldInfo& f, int depth) {
  auto* arrayType = static_cast<Pyrm::ArrayType*>(f.type);
  const bool room = objects_ < options_.maxObjects;
  // 0 null, 1 empty, 2 with items, 3 a shared array.
  const unsigned how = Choose(room ? 4 : 2, 2);
  if (how == 0) return;
  if (how == 3) {
    if (Any* shared = Reuse([&f](Any* candidate) { return f.Accepts(candidate); })) {
      f.SetArray(object, shared);
      return;
    }
  }
  // A new array is built when no shared candidate was accepted, as well as for choices 1 and 2.
  Any* array = arrayType->CreateInstance();
  if (array == nullptr) return;
  if (how >= 2) {
    // Gives one to four items; the default builder gives one.
    const unsigned count = 1 + Choose(4, 0);
    if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(array)) {
      const bool share = options_.share && seed_ % 4 == 0;
      // Reserves one extra slot for the duplicated item appended below.
      items->Reserve(count + (share ? 1 : 0));
      for (unsigned i = 0; i < count; ++i) {
        // 0 a null slot, 1 a new item, 2 a shared one.
        const unsigned what = Choose(3, 1);
        Any* item = nullptr;
        if (what == 2) item = Reuse([items](Any* c) { return items->HasItemType(c); });
        if (what == 1 || (what == 2 && item == nullptr)) {
          Pyrm::Type* itemType = arrayType->GetItemType();
          if (f.kind == FieldKind::DataArray) {
            DataObjectType* type = PickType(itemType);
            item = type != nullptr ? NewData(*type, depth + 1) : nullptr;
          } else {
            item = New(itemType, depth + 1);
          }
        }
        items->AppendAny(item);
      }
      if (share && items->GetLength() > 0) {  // the same item twice
        items->AppendAny(items->GetAnyAt(0));
        shared_ = true;
      }
    } else {
      FillPlain(array, count);
    }
  }
  f.SetArray(object, array);
  // The array is recorded after its items, so later fields can share it, but its own items cannot.
  done_.push_back(array);
}

namespace {

template <class P, class Make>
bool AppendEach(Any* array, unsigned count, Make make) {
  // Returns false when the array does not hold P, so that the || chain in FillPlain moves on to
  // the next element type. The reserve gives room for exactly the new items.
  auto* typed = dynamic_cast<Pyrm::Array<P>*>(array);
  if (typed == nullptr) return false;
  typed->GetElements().reserve(typed->GetLength() + count);
  for (unsigned i = 0; i < count; ++i) typed->Append(make());
  return true;
}

}  // namespace

void Builder::FillPlain(Any* array, unsigned count) {
  auto seed = [this] { return NextSeed(); };
  // Short-circuit evaluation means only the first matching element type appends items.
  const bool done =
      AppendEach<int>(array, count, seed) ||
      AppendEach<long>(array, count, [&] { return seed() * 1000L; }) ||
      AppendEach<short>(array, count, [&] { return static_cast<short>(seed()); }) ||
      AppendEach<signed char>(array, count, [&] { return static_cast<signed char>(seed()); }) ||
      AppendEach<double>(array, count, [&] { return NewDouble(); }) ||
      AppendEach<std::string>(array, count, [&] { return NewText(); }) ||
      AppendEach<Pyrm::TypeName>(array, count, [&] { return Pyrm::TypeName(NewText()); }) ||
      AppendEach<Pyrm::PropertyPath>(array, count, [&] { return Pyrm::PropertyPath(NewText()); }) ||
      AppendEach<Pyrm::Uri>(array, count, [&] { return Pyrm::Uri(NewText()); });
  if (done) return;
  // Enum arrays are filled by their registered appender, which is given a starting seed and the
  // count. An array of any other type is left unchanged.
  if (EnumAppender append = FindEnumAppender(array)) append(array, seed(), count);
}

// ---------------------------------------------------------------------------
// Optional fields and mutations

bool IsOptional(const FieldInfo& f) {
  // Value kinds count as optional when their kind is one of the optional kinds. Reference and
  // array fields count as optional only when they carry the optional flag.
  return Pyrm::IsOptionalKind(f.kind) ||
         ((Pyrm::IsReferenceKind(f.kind) || Pyrm::IsArrayKind(f.kind)) &&
          (f.flags & Pyrm::kFlagOptional) != 0);
}

namespace {

// Calls fn(optional) with the typed optional member of an optional value
// field other than an enumeration; false for other kinds.
template <class Fn>
bool WithOptional(DataObject* object, const FieldInfo& f, Fn fn) {
  // OptionalEnum is not listed here; callers handle it through the field's enum accessors.
  switch (f.kind) {
    case FieldKind::OptionalBool:
      fn(f.Value<Optional<bool>>(object));
      return true;
    case FieldKind::OptionalShort:
      fn(f.Value<Optional<short>>(object));
      return true;
    case FieldKind::OptionalInt:
      fn(f.Value<Optional<int>>(object));
      return true;
    case FieldKind::OptionalLong:
      fn(f.Value<Optional<long>>(object));
      return true;
    case FieldKind::OptionalFloat:
      fn(f.Value<Optional<float>>(object));
      return true;
    case FieldKind::OptionalString:
      fn(f.Value<Optional<std::string>>(object));
      return true;
    case FieldKind::OptionalDateTime:
      fn(f.Value<Optional<DateTime>>(object));
      return true;
    case FieldKind::OptionalBinary:
      fn(f.Value<Optional<std::vector<unsigned char>>>(object));
      return true;
    case FieldKind::OptionalTypeName:
      fn(f.Value<Optional<Pyrm::TypeName>>(object));
      return true;
    case FieldKind::OptionalPropertyPath:
      fn(f.Value<Optional<Pyrm::PropertyPath>>(object));
      return true;
    case FieldKind::OptionalMethodName:
      fn(f.Value<Optional<Pyrm::MethodName>>(object));
      return true;
    default:
      return false;
  }
}

bool IsEmptyArray(const Any* array) {
  // A value that is not a collection never counts as empty.
  const auto* collection = dynamic_cast<const Pyrm::Collection*>(array);
  return collection != nullptr && collection->GetCollectionLength() == 0;
}

}  // namespace

bool HoldsOptional(const DataObject* object, const FieldInfo& f) {
  if (!IsOptional(f)) return false;
  if (Pyrm::IsReferenceKind(f.kind) || Pyrm::IsArrayKind(f.kind)) {
    // An empty array holds the same data as null, in an `any` field too.
    const Any* held = Pyrm::IsArrayKind(f.kind) ? f.GetArray(object) : f.GetReference(object);
    return held != nullptr && !IsEmptyArray(held);
  }
  if (f.kind == FieldKind::OptionalEnum) return f.IsOptionalEnumSet(object);
  bool set = false;
  // The const_cast is needed only because WithOptional takes a mutable object; the lambda only
  // reads the value.
  WithOptional(const_cast<DataObject*>(object), f, [&set](auto& o) { set = o.IsSet(); });
  return set;
}

// Does not check IsOptional; whatever the field holds is cleared.
void ClearOptional(DataObject* object, const FieldInfo& f) {
  if (Pyrm::IsReferenceKind(f.kind)) {
    f.SetReference(object, nullptr);
  } else if (Pyrm::IsArrayKind(f.kind)) {
    f.SetArray(object, nullptr);
  } else if (f.kind == FieldKind::OptionalEnum) {
    f.SetOptionalEnum(object, false, 0);
  } else {
    WithOptional(object, f, [](auto& o) { o.Unset(); });
  }
}

namespace {

template <class T>
void Flip(T& value) {
  // XOR with 1 toggles the lowest bit, which never overflows; for example, 4 becomes 5 and -1
  // becomes -2.
  value = static_cast<T>(value ^ 1);
}

template <class T>
bool Negate(T& value) {
  // NaN is left alone and reported as unchanged. Zero, including -0.0, which compares equal to 0,
  // becomes 1, because negating zero would not give a different value; -infinity becomes infinity.
  if (std::isnan(value)) return false;
  value = value == 0 ? T(1) : -value;
  return true;
}

}  // namespace

// Changes one field so that its value differs, and returns false when no change can be made for
// that field.
bool Mutate(DataObject* object, const FieldInfo& f) {
  switch (f.kind) {
    case FieldKind::Bool:
      f.Value<bool>(object) = !f.Value<bool>(object);
      return true;
    case FieldKind::Byte:
      Flip(f.Value<signed char>(object));
      return true;
    case FieldKind::Short:
      Flip(f.Value<short>(object));
      return true;
    case FieldKind::Int:
      Flip(f.Value<int>(object));
      return true;
    case FieldKind::Long:
      Flip(f.Value<long>(object));
      return true;
    case FieldKind::Float:
      return Negate(f.Value<float>(object));
    case FieldKind::Double:
      return Negate(f.Value<double>(object));
    case FieldKind::Enum: {
      auto* type = dynamic_cast<Pyrm::EnumType*>(f.type);
      if (type == nullptr || type->GetValueCount() < 2) return false;
      const auto count = static_cast<std::int32_t>(type->GetValueCount());
      // Moves to the next enum value and wraps around; with three values, 2 becomes 0.
      f.SetEnum(object, (f.GetEnum(object) + 1) % count);
      return true;
    }
    case FieldKind::String:
      f.Value<std::string>(object) += "!";
      return true;
    case FieldKind::DateTime: {
      DateTime& t = f.Value<DateTime>(object);
      // Flipping the lowest bit keeps the offset; ExtremeDateTime relies on this staying in range.
      t = DateTime::FromUtcTime(t.GetUtcTime() ^ 1, t.GetOffsetMinutes());
      return true;
    }
    case FieldKind::Binary:
      f.Value<std::vector<unsigned char>>(object).push_back(0);
      return true;
    case FieldKind::TypeName:
      f.Value<Pyrm::TypeName>(object).GetText() += "!";
      return true;
    case FieldKind::PropertyPath:
      f.Value<Pyrm::PropertyPath>(object).GetText() += "!";
      return true;
    case FieldKind::MethodName:
      f.Value<Pyrm::MethodName>(object).GetText() += "!";
      return true;
    case FieldKind::Uri:
      f.Value<Pyrm::Uri>(object).GetText() += "!";
      return true;
    case FieldKind::OptionalEnum:
      // Toggles whether the value is set; when it becomes set, it holds 0.
      f.SetOptionalEnum(object, !f.IsOptionalEnumSet(object), 0);
      return true;
    case FieldKind::Data:
    case FieldKind::MoRef:
    case FieldKind::AnyRef: {
      const Any* held = f.GetReference(object);
      // A non-empty reference is cleared. A null one, or one holding an empty array, gets a new
      // value: for a Data field, an instance of its first subtype by name, and false when there is
      // no subtype.
      if (held != nullptr && !IsEmptyArray(held)) {
        f.SetReference(object, nullptr);
        return true;
      }
      Any* value = nullptr;
      if (f.kind == FieldKind::MoRef) {
        value = new Pyrm::MoRef("Folder", "group-mutated");
      } else if (f.kind == FieldKind::AnyRef) {
        value = new Pyrm::Boxed<int>(-1);
      } else if (!Subtypes(f.type).empty()) {
        value = Subtypes(f.type).front()->CreateInstance();
      }
      if (value == nullptr) return false;
      f.SetReference(object, value);
      return true;
    }
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray: {
      Any* held = f.GetArray(object);
      if (held != nullptr && !IsEmptyArray(held)) {
        f.SetArray(object, nullptr);
        return true;
      }
      // The Ref owns the new array until the field takes it, and releases it on any early return.
      Strob::Ref<Any> array(static_cast<Pyrm::ArrayType*>(f.type)->CreateInstance());
      if (!array) return false;
      if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(array.Get())) {
        // A data array gets one null slot, so its length of 1 sets it apart from an empty array.
        items->AppendAny(nullptr);  // one null slot: a length of 1
      } else {
        if (!CanAppendPlain(array.Get())) return false;
        // A builder without a source appends one item using its fixed choices.
        Builder().FillPlain(array.Get(), 1);
      }
      f.SetArray(object, array.Get());
      return true;
    }
    default: {
      // Optional values: set ones are unset, unset ones set.
      bool changed = false;
      // An unset optional becomes set to a value-initialized T. Kinds that WithOptional does not
      // cover leave `changed` false.
      WithOptional(object, f, [&changed](auto& o) {
        using T = std::decay_t<decltype(o.GetValue())>;
        if (o.IsSet()) {
          o.Unset();
        } else {
          o = Optional<T>(T());
        }
        changed = true;
      });
      return changed;
    }
  }
}

// ---------------------------------------------------------------------------
// Walking graphs

namespace {

bool IsFault(Any* value) {
  auto* data = dynamic_cast<DataObject*>(value);
  if (data == nullptr) return false;
  const DataObjectType* type = data->_GetDataType();
  return type != nullptr && type->IsFault();
}

// Records places in pre-order. Once inside a fault, faultPath keeps the path of the outermost
// fault; it is passed by value, so sibling branches are not affected. A shared value is recorded
// once for each path that reaches it.
void CollectPlaces(Any* value, const std::string& path, bool inFault, std::string faultPath,
                   int depth, std::vector<Place>& places) {
  if (depth > 64) return;  // graphs here have no cycles; stop on one anyway
  if (!inFault && IsFault(value)) {
    inFault = true;
    faultPath = path;
  }
  places.push_back({value, path, inFault, faultPath});
  ForEachHeld(value, [&](Any* held, const std::string& step) {
    CollectPlaces(held, path + step, inFault, faultPath, depth + 1, places);
  });
}

void Reachable(Any* value, std::set<const Any*>& seen) {
  // The set records each value once, which also ends the walk on shared values and on cycles.
  if (!seen.insert(value).second) return;
  ForEachHeld(value, [&seen](Any* held, const std::string&) { Reachable(held, seen); });
}

}  // namespace

void ForEachHeld(Any* value, const std::function<void(Any* held, const std::string& step)>& visit) {
  if (value == nullptr) return;
  // Visits each non-null item of a data array with the step "[i]", and each non-null reference or
  // array field of a data object with the step ".name". Values of any other kind, and objects with
  // no data type, visit nothing.
  if (auto* array = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (Any* item = array->GetAnyAt(i)) visit(item, "[" + std::to_string(i) + "]");
    }
    return;
  }
  auto* object = dynamic_cast<DataObject*>(value);
  const DataObjectType* type = object != nullptr ? object->_GetDataType() : nullptr;
  if (type == nullptr) return;
  for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
    const FieldInfo& f = type->GetAllField(i);
    Any* held = nullptr;
    if (Pyrm::IsReferenceKind(f.kind)) held = f.GetReference(object);
    // A field is either a reference kind or an array kind, so at most one of these two assignments
    // applies.
    if (Pyrm::IsArrayKind(f.kind)) held = f.GetArray(object);
    if (held != nullptr) visit(held, std::string(".") + f.name);
  }
}

Strob::Ref<Any> AnyItemsWithNaN() {
  // Builds an any array of Boxed<int>(1) followed by a key/value pair whose value is a boxed NaN,
  // so the NaN sits one level inside the pair. The returned Ref keeps the array alive after the
  // local refs are released.
  auto pair = Strob::MakeRef<Pyrm::KeyAnyValue>();
  pair->key = "k";
  pair->SetValue(new Pyrm::Boxed<double>(std::nan("")));
  auto items = Strob::MakeRef<Pyrm::DataArray<Any>>();
  items->Append(new Pyrm::Boxed<int>(1));
  items->Append(pair.get());
  return Strob::Ref<Any>(items.get());
}

std::vector<Place> Places(Any* root) {
  std::vector<Place> places;
  // The root gets the empty path, and a null root gives no places.
  if (root != nullptr) CollectPlaces(root, "", false, "", 0, places);
  return places;
}

std::map<const Any*, int> RefCounts(Any* root) {
  std::set<const Any*> seen;
  if (root != nullptr) Reachable(root, seen);
  std::map<const Any*, int> counts;
  // Each reachable value appears once, with its reference count as it stands at the moment of the
  // call.
  for (const Any* value : seen) counts[value] = value->GetRefCount();
  return counts;
}

bool SharesNothing(Any* a, Any* b) {
  std::set<const Any*> fromA;
  std::set<const Any*> fromB;
  if (a != nullptr) Reachable(a, fromA);
  if (b != nullptr) Reachable(b, fromB);
  // True when no value is reachable from both roots; a null root reaches nothing.
  for (const Any* value : fromB) {
    if (fromA.count(value) != 0) return false;
  }
  return true;
}

std::vector<std::string> Diff(const Any* a, Any* b, const std::string& prefix) {
  Pyrm::PropertyDiffSet diffs;
  // `a` must not be null. The paths are returned in the order the diff set holds them.
  a->_DiffProperties(b, prefix, diffs);
  std::vector<std::string> paths;
  for (const auto& p : diffs.changedPaths) paths.push_back(p.ToString());
  return paths;
}

// ---------------------------------------------------------------------------
// Live objects

LiveObjects::LiveObjects() : previous_(Strob::SetLifetimeObserver(this)) {}
// Reinstalls the observer that was active before this one, so observers must be destroyed in the
// reverse order of their creation.
LiveObjects::~LiveObjects() { Strob::SetLifetimeObserver(previous_); }

long LiveObjects::Live() const noexcept {
  // The number of first increments minus the number of final decrements seen while this observer
  // was installed.
  return first_.load(std::memory_order_acquire) - final_.load(std::memory_order_acquire);
}
long LiveObjects::Created() const noexcept { return first_.load(std::memory_order_acquire); }

void LiveObjects::OnFirstIncRef(const Strob::Object&, const std::type_info&) {
  first_.fetch_add(1, std::memory_order_acq_rel);
}
void LiveObjects::OnFinalDecRef(const Strob::Object&, const std::type_info&) {
  final_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace graph
