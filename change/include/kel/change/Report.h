// Change reports: what changed from one value to another, per place, with
// the old and new values; arrays compared by position, by a key field or as
// sets; fields ignored by path pattern; a tolerance for floating point. And
// the same difference as an RFC 6902 JSON Patch over the codec's JSON form.
//
//   Kel::Change::ReportOptions options;
//   options.KeyBy(".hardware.device", "key");
//   Kel::Change::Report report = Kel::Change::MakeReport(before.get(), after.get(), options);
//   for (const Kel::Change::Change& change : report) std::cout << ToString(change) << '\n';
//   std::string patch = Kel::Change::MakePatch(before.get(), after.get(), options);
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kel/change/Export.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"
#include "strob/Object.h"

namespace Kel {
namespace Change {

enum class ChangeKind {
  added,        // the old value is absent: an unset optional, a null reference, a null or
                // empty array, a null array item, an item past the end of the old array
                // (by position), or an item of a keyed or set array that has no
                // counterpart
  removed,      // the new value is absent, likewise
  modified,     // both present, of one type (with ReportOptions::diffPropertiesPaths,
                // also two data arrays of different lengths by position)
  typeChanged,  // both present, of different classes or boxed types
  moved,        // an item of a keyed or set array changed its place among the others
};

// "added", "removed", "modified", "typeChanged", "moved".
KEL_CHANGE_API const char* ToString(ChangeKind kind) noexcept;

// One change. Paths are written as _DiffProperties writes them
// (".hardware.device[3].backing.fileName"; "" is the compared value itself)
// and resolve with Kel::Change::Resolve.
struct Change {
  ChangeKind kind = ChangeKind::modified;
  // The place in the new value; for `removed`, the place in the old value.
  std::string path;
  // The same place in the old value. It differs from `path` only below
  // keyed and set arrays, whose items are named by their index on each side;
  // empty for an item `added` to a keyed or set array.
  std::string oldPath;
  // The values at the two places: the objects and arrays themselves (shared
  // with the compared graphs, not copies), plain values boxed
  // (Pyrm::Boxed<T>; an enumeration's value as the Boxed<std::string> of its
  // name). Null where absent. For a `moved` item, the item on each side.
  // Kel::ToString (kel/json/Json.h) prints any of them.
  Strob::Ref<Pyrm::Any> oldValue;
  Strob::Ref<Pyrm::Any> newValue;
  // The type the place declares (see Place::type); null for the root.
  const Pyrm::Type* type = nullptr;
};

// A suggestion that comes with a report: items of a data array compared by
// position moved among the others, and their type has a key-like field (a
// required `key` or `id` of an integer or string kind, own or inherited), so
// a key rule (ReportOptions::KeyByType(itemType->GetName(), field); `kel
// diff --key TYPE=FIELD`) would report the moves instead of a change at
// every place they passed. An item "moved" when its key is found at another
// index on the other side.
struct KeyHint {
  std::string path;                      // the first such array ("" when there is none)
  const Pyrm::Type* itemType = nullptr;  // its declared item type
  std::string field;                     // "key" or "id"
  explicit operator bool() const noexcept { return itemType != nullptr; }
};

// The changes in the order they were found: the fields of an object in
// declaration order (inherited first), items in order. An array compared
// by position gives the changes of its common items, then its added items
// (from the first) or its removed items (from the last). The changes of a
// keyed or set array come as RFC 6902 applies them: its removed items (from
// the last), its moved items, its added items (from the first), then the
// changes inside its items.
struct Report {
  std::vector<Change> changes;
  // At most one hint, for one array it concerns (the first whose
  // comparison ended; see KeyHint).
  KeyHint keyHint;

  bool empty() const noexcept { return changes.empty(); }
  std::size_t size() const noexcept { return changes.size(); }
  std::vector<Change>::const_iterator begin() const noexcept { return changes.begin(); }
  std::vector<Change>::const_iterator end() const noexcept { return changes.end(); }
  const Change& operator[](std::size_t i) const noexcept { return changes[i]; }
};

// What a report compares, and how. Path patterns are paths whose steps may
// be wildcards: "*" within a field name for any run of characters (".*"
// for any field, ".npiv*Name"), "[*]" for any index and "**" for any number
// of steps (".hardware.**.key", "**.fileName"; "**" alone matches
// everything). Arrays are compared by position unless a rule says
// otherwise: data arrays item by item, the longer one's tail as added or
// removed items; arrays of plain values and references as a whole.
struct ReportOptions {
  struct KeyRule {
    std::string pattern;  // an array's path pattern, or an item type's schema name
    std::string field;    // the key field of the items
  };

  // Arrays whose path matches compare their items by the value of the
  // field named `field` (a value field, or a managed-object reference).
  std::vector<KeyRule> keyByPath;
  // Arrays whose declared item type is (or derives from) the named type
  // ("kel.vm.device.VirtualDevice") compare their items by that key field.
  // Path rules come first.
  std::vector<KeyRule> keyByType;
  // Arrays of plain values or managed-object references whose path matches
  // compare as sets (multisets: each value matches one equal value).
  std::vector<std::string> setPaths;
  // Every array of plain values or managed-object references compares as a set.
  bool valueArraysAsSets = false;
  // Places whose path matches (or lies below a match) are not compared.
  std::vector<std::string> ignore;
  // Floating-point fields, elements and boxed values closer than this
  // (absolute) are equal; 0 compares them exactly.
  double tolerance = 0;
  // Two NaNs at one place are equal (the JSON form has one NaN, so a
  // document read twice compares equal, and a patch never replaces a NaN
  // by a NaN), whether in a field, an element, a boxed value or anywhere in
  // a fault compared as a whole; sets pair a NaN with a NaN. False keeps
  // the object model's rule: a NaN equals nothing.
  bool nanEqualsNaN = true;
  // Values nested deeper than this are refused with ChangeError.
  std::size_t maxDepth = 1000;
  // Exactly the paths of _DiffProperties: two data arrays of different
  // lengths by position are one `modified` change at the array's path, and
  // a NaN equals nothing (whatever nanEqualsNaN says). For tools that must
  // agree with the object model's own difference.
  bool diffPropertiesPaths = false;
  // A rule (ignore or set pattern, key rule by path or by type) that can
  // match no place of the compared values' types is refused with
  // ChangeError, so that a misspelt name is not silently without effect
  // (see UnmatchedRules). Off by default: generic code may pass rules for
  // types a given pair does not hold.
  bool unmatchedRulesAreErrors = false;

  ReportOptions& KeyBy(std::string pathPattern, std::string field) {
    keyByPath.push_back({std::move(pathPattern), std::move(field)});
    return *this;
  }
  ReportOptions& KeyByType(std::string typeName, std::string field) {
    keyByType.push_back({std::move(typeName), std::move(field)});
    return *this;
  }
  ReportOptions& AsSet(std::string pathPattern) {
    setPaths.push_back(std::move(pathPattern));
    return *this;
  }
  ReportOptions& Ignore(std::string pathPattern) {
    ignore.push_back(std::move(pathPattern));
    return *this;
  }
};

// A comparison that cannot be made: two items of a keyed or set array with
// one key, an item with no key (null, or the key field unset or missing), a
// key rule on an array that cannot have one, a bad pattern, a rule that
// matches nothing (ReportOptions::unmatchedRulesAreErrors), a graph nested
// deeper than ReportOptions::maxDepth. what() is "message (at .path)".
class KEL_CHANGE_API ChangeError : public Strob::Exception {
 public:
  ChangeError(std::string message, std::string path);
  ChangeError(const ChangeError&) = default;
  ~ChangeError() override;
  Strob::Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;

  const std::string& Message() const noexcept { return message_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string message_;
  std::string path_;
};

// The changes from `before` to `after` (neither null). With default options
// the set of paths is the set _DiffProperties reports, except that a NaN
// equals a NaN and that two data arrays of different lengths are compared
// item by item, the tail as added or removed items (an append is one
// `added .device[3]`), where _DiffProperties names the array alone; with
// diffPropertiesPaths, exactly that set. A fault, a managed-object
// reference, a boxed value and an array of plain values are compared as a
// whole. The report's keyHint is filled when items of a data array compared
// by position moved (see KeyHint). The values at the first levels
// (Pyrm::kDiffComparedLevels) are tested with _IsEqual before they are
// walked, so equal graphs cost one comparison and a walk costs time
// linear in the size of the graph; a keyed or set array of n items adds O(n)
// hashing of its keys, and O(n log n + n x moved items) when its items were
// reordered; until a hint is found, a data array by position in which the
// key-like field of items changed adds the hashing of those items' keys
// and of its tail's (with unmatchedRulesAreErrors, the rules are checked
// first: see UnmatchedRules). Memory is linear in the depth and in the number of changes.
// Throws ChangeError (see above), std::invalid_argument for a null value,
// Strob::StackExhaustedException when the graph is too deep for the thread's
// stack before maxDepth is reached, std::bad_alloc; nothing is kept then.
KEL_CHANGE_API Report MakeReport(const Pyrm::Any* before, const Pyrm::Any* after,
                                 const ReportOptions& options = {});

// One line per change: `modified .memoryMB: 4096 -> 8192`, values in the
// codec's compact JSON (objects and arrays too). Throws std::bad_alloc.
KEL_CHANGE_API std::string ToString(const Change& change);
KEL_CHANGE_API std::string ToString(const Report& report);

// The report as a JSON document for scripts, versioned by its "format"
// member (2; the form before it was a bare array of changes):
//   {"format": 2, "changes": [
//     {"kind": "modified", "path": ".memoryMB", "pointer": "/memoryMB",
//      "old": 4096, "new": 8192},
//     {"kind": "moved", "path": ".device[0]", "pointer": "/device/0",
//      "oldPath": ".device[2]", "oldPointer": "/device/2", "old": {...}, "new": {...}}
//   ]}
// one change per line. "pointer" is the path as a JSON Pointer into the
// JSON form of `after` (of `before` for a removed value), "oldPointer" the
// old path's into `before`; "oldPath" and "oldPointer" are there when the
// old path differs from the path and exists. "old" and "new" are the values
// in the JSON form of the place's declared type, as a patch writes them:
// plain values bare (8192, "web-01", an enumeration's name), "_type" only
// where the value's class is not the declared one (an `any` field's value
// is boxed: {"_type": "int", "_value": 8192}); absent where the value is.
// `before` and `after` are the values compared. Throws what Resolve throws
// when they are not, Kel::Json::EncodeError, std::bad_alloc.
KEL_CHANGE_API std::string ToJson(const Report& report, const Pyrm::Any* before,
                                  const Pyrm::Any* after);

// The rules of `options` that can match no place of the types of `before`
// and `after`, one message each, in the order ignore patterns, set
// patterns, key rules by path, key rules by type: "ignore pattern
// \".hardware.memoryMb\" matches no path of kel.vm.ConfigInfo (did you mean
// .hardware.memoryMB?)". A path rule matches when some path the types allow
// (fields of the declared types and of their subtypes, any index, anything
// below an `any` field named by the pattern; "**" does not look into `any`
// fields) fits it, and the place fits the rule: a key rule an
// array of data objects whose item type (or a subtype) has the key field, a
// set pattern an array of plain values or references. A type rule matches
// when the named type has the key field and an array of it (or of a
// subtype) can be reached. The data is not looked at: a rule for an
// optional part that one pair lacks still matches. Cost: at most the
// pattern's steps times the fields of the types reached; nothing is
// recursive. Throws ChangeError for a bad pattern, std::bad_alloc.
KEL_CHANGE_API std::vector<std::string> UnmatchedRules(const Pyrm::Any* before,
                                                       const Pyrm::Any* after,
                                                       const ReportOptions& options);

// The difference from `before` to `after` as an RFC 6902 JSON Patch: a JSON
// array of operations over the codec's JSON form of `before` (JSON Pointers
// as JsonPointer writes them: an array held where its type is not the
// declared one, a root or an `any` field or item, is reached through its
// "_value"). `add` and `remove` where the JSON form has no member on one side
// (unset optionals, null references, null or empty arrays), `replace`
// otherwise (a whole value for a `modified` leaf and for every `typeChanged`,
// the root's included); keyed and set arrays `remove`, `move` and `add`
// items. Values are the codec's JSON for the declared type of their place
// ("_type" where the dynamic type differs). Applied in order (by the
// ApplyPatch that takes the root by Strob::Ref when the two roots differ in
// class), the patch turns `before` into a value equal to `after` as _IsEqual
// compares them, but for a NaN, which equals a NaN, under every array mode;
// ignore patterns and a tolerance leave out what they hide. Costs a report
// plus the encoding of the new values. Throws what MakeReport throws, and
// Kel::Json::EncodeError for a value the codec cannot write.
KEL_CHANGE_API std::string MakePatch(const Pyrm::Any* before, const Pyrm::Any* after,
                                     const ReportOptions& options = {});

}  // namespace Change
}  // namespace Kel

// Printing, for logs and test failures: `out << report` writes ToString's
// text (one line per change, each ending in '\n'; nothing for an empty
// report), `out << change` its one line without the '\n', and `out << kind`
// its name. GoogleTest prints the three so. Throws std::bad_alloc and what
// the stream throws.
#include <iosfwd>

namespace Kel {
namespace Change {
KEL_CHANGE_API std::ostream& operator<<(std::ostream& out, ChangeKind kind);
KEL_CHANGE_API std::ostream& operator<<(std::ostream& out, const Change& change);
KEL_CHANGE_API std::ostream& operator<<(std::ostream& out, const Report& report);
}  // namespace Change
}  // namespace Kel
