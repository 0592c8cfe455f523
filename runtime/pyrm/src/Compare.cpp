/*
 * Public entry points for comparing and diffing that forward to the internal helpers, plus
 * PropertyDiffSet's path building and the extra sizes of string-like vectors. A diff path is kept
 * as a chain of Step records from the innermost outward, each a field name or an array index,
 * ending at a step that starts from a caller's string. PathText joins them into text only when a
 * change is recorded: one pass measures the chain, a second writes the parts from the back into a
 * string of exactly that length.
 */
#include "pyrm/Compare.h"

#include <cstring>

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "strob/Stack.h"

namespace Pyrm {

namespace {

// The vector's buffer is counted by capacity, and each element's text by its string's capacity;
// `text` picks the std::string out of an element.
template <class T>
unsigned long StringVectorSize(const std::vector<T>& elements, SizeFn fn,
                               const std::string& (*text)(const T&)) {
  unsigned long size = fn(elements.capacity() * sizeof(T));
  for (const T& element : elements) size += fn(text(element).capacity());
  return size;
}

}  // namespace

bool AreEqualAnysInt(Any* a, Any* b, unsigned int flags, bool flag) {
  return internal::EqualHeld(a, b, flags, flag);
}

// The flags are not passed on: DiffHeld takes none.
void DiffAnyPropertiesInt(Any* a, Any* b, const std::string& path, unsigned int /*flags*/,
                          PropertyDiffSet& diffs) {
  internal::DiffHeld(a, b, path, diffs);
}

void DiffField(Any* a, Any* b, const std::string& prefix, const char* name, unsigned int flags,
               PropertyDiffSet& diffs) {
  internal::DiffStep(a, b, prefix, name, flags, diffs);
}

namespace internal {

// False for null or for any value that is not a Collection, so only an actual empty collection
// counts as empty.
bool IsEmptyCollection(const Any* value) {
  const auto* collection = dynamic_cast<const Collection*>(value);
  return collection != nullptr && collection->GetCollectionLength() == 0;
}

}  // namespace internal

// PropertyDiffSet -------------------------------------------------------------

namespace {

// "[index]" written at the end of `buffer`; returns its first character.
char* ItemText(std::size_t index, char* end) {
  // Writes backwards from end: index 42 gives ']', '2', '4', '[' and so "[42]", and the do loop
  // still writes "0" for index 0. The 24-byte buffer of the caller holds any 64-bit index, 20
  // digits and two brackets.
  char* p = end;
  *--p = ']';
  do {
    *--p = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index != 0);
  *--p = '[';
  return p;
}

}  // namespace

std::string PropertyDiffSet::PathText(const std::string& prefix) const {
  // A prefix other than the placeholder member is already the whole path and is returned as it is;
  // only the placeholder means the path lives in the step chain.
  if (&prefix != &placeholder_) return prefix;
  // The steps from the innermost out to the first one that starts from a
  // string of the caller's; the text is written back to front.
  char digits[24];
  char* const digitsEnd = digits + sizeof digits;
  std::size_t length = 0;
  const Step* outermost = nullptr;
  // First pass, measuring: it stops at the first step with a prefix_, adding that prefix's length.
  // If no step has one the walk ends at the chain's first step and the second pass leaves end at
  // 0, so nothing is copied from a prefix.
  for (const Step* step = innermost_; step != nullptr; step = step->previous_) {
    length += step->name_ != nullptr
                  ? std::char_traits<char>::length(step->name_)
                  : static_cast<std::size_t>(digitsEnd - ItemText(step->index_, digitsEnd));
    outermost = step;
    if (step->prefix_ != nullptr) {
      length += step->prefix_->size();
      break;
    }
  }
  std::string text(length, '\0');
  char* const out = &text[0];
  std::size_t end = length;
  // Second pass, placing each part at the back of the space left. With outer prefix "a", a step
  // named "b" and index 3 innermost, length is 1+1+3=5: "[3]" goes at 2, "b" at 1 and "a" at 0,
  // giving "ab[3]".
  for (const Step* step = innermost_; step != nullptr; step = step->previous_) {
    const char* part = step->name_;
    std::size_t n;
    if (part != nullptr) {
      n = std::char_traits<char>::length(part);
    } else {
      part = ItemText(step->index_, digitsEnd);
      n = static_cast<std::size_t>(digitsEnd - part);
    }
    end -= n;
    std::memcpy(out + end, part, n);
    if (step == outermost) break;
  }
  // What is left at the front is the outermost step's own prefix.
  if (end != 0) std::memcpy(out, outermost->prefix_->data(), end);
  return text;
}

void PropertyDiffSet::AddField(const std::string& prefix, const char* name) {
  // The path and the name are joined with no separator, so a name that needs a dot must carry it.
  std::string path = PathText(prefix);
  path += name;
  changedPaths.emplace_back(std::move(path));
}

// Specializations of GetExtraSize for the string-like element types: the heap a vector of them
// holds beyond its own object.
template <>
unsigned long GetExtraSize<std::string>(const std::vector<std::string>& elements, SizeFn fn) {
  return StringVectorSize<std::string>(
      elements, fn, [](const std::string& s) -> const std::string& { return s; });
}

template <>
unsigned long GetExtraSize<TypeName>(const std::vector<TypeName>& elements, SizeFn fn) {
  return StringVectorSize<TypeName>(
      elements, fn, [](const TypeName& s) -> const std::string& { return s.ToString(); });
}

template <>
unsigned long GetExtraSize<PropertyPath>(const std::vector<PropertyPath>& elements, SizeFn fn) {
  return StringVectorSize<PropertyPath>(
      elements, fn, [](const PropertyPath& s) -> const std::string& { return s.ToString(); });
}

template <>
unsigned long GetExtraSize<Uri>(const std::vector<Uri>& elements, SizeFn fn) {
  return StringVectorSize<Uri>(elements, fn,
                               [](const Uri& s) -> const std::string& { return s.ToString(); });
}

}  // namespace Pyrm
