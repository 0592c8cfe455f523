// Object graphs built and inspected through the type registry only, for the
// reliability tests and the fuzz target: any catalogue (the full one or the
// small one of the thread-sanitizer build) works the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace graph {

unsigned long Identity(unsigned long n);

// Registered data-object types that can be instantiated and whose schema
// name starts with `prefix` ("" for all), sorted by name.
std::vector<Pyrm::DataObjectType*> DataTypes(const char* prefix);
// Registered types that can be instantiated and are `base` or derive from
// it, sorted by name (computed once per base).
const std::vector<Pyrm::DataObjectType*>& Subtypes(const Pyrm::Type* base);

// Plain arrays of native enumerations cannot be filled generically: a test
// names the enumeration types it knows, once, before building graphs.
// The appender adds `count` values, from `seed` on, to an array of E.
using EnumAppender = bool (*)(Pyrm::Any* array, int seed, unsigned count);
void AddEnumArray(const std::type_info& array, EnumAppender append);
template <class E>
void AddEnumArray() {
  AddEnumArray(typeid(Pyrm::Array<E>), [](Pyrm::Any* array, int seed, unsigned count) {
    auto* typed = dynamic_cast<Pyrm::Array<E>*>(array);
    auto* type = static_cast<Pyrm::EnumType*>(Pyrm::GetType<E>());
    if (typed == nullptr || type == nullptr) return false;
    const int values = static_cast<int>(type->GetValueCount());
    typed->GetElements().reserve(typed->GetLength() + count);
    for (unsigned i = 0; i < count; ++i) {
      typed->Append(static_cast<E>(((seed + static_cast<int>(i)) % values + values) % values));
    }
    return true;
  });
}

// True when `array` is a plain array this code can append to.
bool CanAppendPlain(const Pyrm::Any* array);

// A string whose capacity is exactly its length (when longer than the
// inline buffer), so that a copy charges the same size as the original.
std::string Exact(const std::string& text);
// A distinct text per seed; every fifth one is too long for the inline buffer.
std::string Text(int seed);

// Decisions of a random graph. Pick(n) is in [0, n).
class Source {
 public:
  virtual ~Source() = default;
  virtual unsigned Pick(unsigned n) = 0;
};

// A deterministic sequence of decisions.
class SeededSource final : public Source {
 public:
  explicit SeededSource(unsigned long seed) : state_(seed * 2654435761u + 1) {}
  unsigned Pick(unsigned n) override;

 private:
  unsigned long state_;
};

// Builds values of registered types.
//
// Without a source every field of every object down to `maxDepth` is set to a
// value other than its default (the catalogue-wide fill); objects below are
// left as constructed. With a source each field is left as it is, set,
// cleared or given an extreme value (NaN, empty or long strings, null and
// empty arrays, null items, registered subtypes in base-typed fields, one
// object shared by two fields) as the source decides.
//
// Strings and arrays are given exact capacities, so that a clone charges the
// same size as its original.
class Builder {
 public:
  struct Options {
    int maxDepth = 2;
    // Put registered subtypes into base-typed fields (full fill).
    bool derived = false;
    // Share one nested object between two fields now and then (full fill).
    bool share = false;
    // Stop adding nested objects past this many.
    std::size_t maxObjects = 100000;
    // Let the source choose NaN for floating-point values.
    bool nan = true;
  };

  Builder() : Builder(nullptr, Options()) {}
  explicit Builder(Options options) : Builder(nullptr, options) {}
  Builder(Source* source, Options options);

  // A new value of `type` (count 0), or null when the type offers none.
  Pyrm::Any* New(Pyrm::Type* type, int depth = 0);
  // A new object of the data type (count 0), filled.
  Pyrm::DataObject* NewData(const Pyrm::DataObjectType& type, int depth = 0);
  // Fills the fields of `object`'s whole chain.
  void Fill(Pyrm::DataObject* object, const Pyrm::DataObjectType& type, int depth = 0);

  // Appends `count` elements to a plain array (nothing for an array of an
  // enumeration that no test named).
  void FillPlain(Pyrm::Any* array, unsigned count);

  // True when a NaN was stored anywhere (such a graph is unequal to itself).
  bool SawNaN() const noexcept { return sawNaN_; }
  // True when one object was stored in two places.
  bool Shared() const noexcept { return shared_; }
  std::size_t Objects() const noexcept { return objects_; }

 private:
  unsigned Choose(unsigned n, unsigned full);
  int NextSeed() { return ++seed_; }
  void SetValue(Pyrm::DataObject* object, const Pyrm::FieldInfo& f, int depth);
  void SetReference(Pyrm::DataObject* object, const Pyrm::FieldInfo& f, int depth);
  void SetArray(Pyrm::DataObject* object, const Pyrm::FieldInfo& f, int depth);
  Pyrm::Any* NewAny(int depth);
  Pyrm::Any* NewBoxed();
  Pyrm::Any* Reuse(const std::function<bool(Pyrm::Any*)>& accepts);
  Pyrm::DataObjectType* PickType(const Pyrm::Type* declared);
  std::string NewText();
  double NewDouble();

  Source* source_;
  Options options_;
  int seed_ = 0;
  bool sawNaN_ = false;
  bool shared_ = false;
  std::size_t objects_ = 0;
  // Objects already complete, which a later field may share. An object under
  // construction is never in here, so sharing cannot make a cycle.
  std::vector<Pyrm::Any*> done_;
};

bool IsOptional(const Pyrm::FieldInfo& f);
// True when an optional field holds something that a partial template
// without it would not match strictly: a set optional, a reference or array
// that is neither null nor an empty array (the two hold the same data).
bool HoldsOptional(const Pyrm::DataObject* object, const Pyrm::FieldInfo& f);
// Unsets an optional field, or sets a reference or array field to null.
void ClearOptional(Pyrm::DataObject* object, const Pyrm::FieldInfo& f);
// Changes one field so that the object no longer equals what it was; false
// (changing nothing) when the field cannot be changed that way.
bool Mutate(Pyrm::DataObject* object, const Pyrm::FieldInfo& f);

// The values `value` holds directly (reference fields, arrays, array items),
// each with the step of its path (".name", "[3]").
void ForEachHeld(Pyrm::Any* value,
                 const std::function<void(Pyrm::Any* held, const std::string& step)>& visit);

// One place in a graph: the value, its path from the root and, when the
// value is a fault or lies below one, the path of the outermost such fault
// (faults report their differences as a whole).
struct Place {
  Pyrm::Any* value;
  std::string path;
  bool inFault;
  std::string faultPath;
};
// Every place of the graph below `root` (root included), depth first; an
// object reachable along two paths appears twice.
std::vector<Place> Places(Pyrm::Any* root);

// An array for an `anyType` field that a patch must reach through its
// "_value": a boxed int and a KeyAnyValue holding a NaN.
Strob::Ref<Pyrm::Any> AnyItemsWithNaN();

// Every distinct value reachable from `root` (root included) with its count.
std::map<const Pyrm::Any*, int> RefCounts(Pyrm::Any* root);
// True when no value is reachable from both roots.
bool SharesNothing(Pyrm::Any* a, Pyrm::Any* b);

std::vector<std::string> Diff(const Pyrm::Any* a, Pyrm::Any* b, const std::string& prefix);

// Counts the objects whose first reference was taken and not yet released,
// while installed (one at a time).
class LiveObjects final : public Strob::LifetimeObserver {
 public:
  LiveObjects();
  ~LiveObjects();
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;

  long Live() const noexcept;
  long Created() const noexcept;

  void OnFirstIncRef(const Strob::Object& object, const std::type_info& type) override;
  void OnFinalDecRef(const Strob::Object& object, const std::type_info& type) override;

 private:
  Strob::LifetimeObserver* previous_;
  std::atomic<long> first_{0};
  std::atomic<long> final_{0};
};

}  // namespace graph
