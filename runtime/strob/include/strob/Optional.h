// Optional values: unset, or set with a value. Optional<std::string> keeps
// its string in a separately allocated block that it owns (null when
// unset; the block comes from Strob::Allocate, strob/Memory.h); every other instantiation keeps the
// value inline next to a flag.
//
// The interface follows std::optional where it fits: has_value, value,
// value_or, operator* / ->, reset, emplace, == / != against an optional, a
// value or nullopt, and construction and assignment from std::optional and
// std::nullopt (Strob::nullopt is the same object). `opt = {}` and
// `opt = nullopt` clear; `opt = value` sets. Unlike std::optional, reading
// the value of an unset optional through operator* or -> throws
// NotInitializedException, as value() and GetValue() do; an unset
// optional's inline value is always T(). Two optionals are equal when both
// are unset, or both are set with values that compare equal with the
// value's own == (floating point as IEEE: NaN equals nothing; date-times by
// instant).
//
// Printing (`out << opt`) prints the value as the stream prints a T, or
// "<unset>" for an unset optional; it needs <ostream> only where it is used.
//
// Costs: every operation is O(1) plus what copying, assigning or comparing
// a T costs, and throws only what that throws (reading an unset value
// throws NotInitializedException). Optional<std::string> allocates its
// block when it becomes set (std::bad_alloc) and frees it when cleared;
// setting a set one reuses the block.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "strob/Export.h"

namespace Strob {

// The empty state of optionals, for `opt = Strob::nullopt` and comparisons:
// the standard library's own, so `std::nullopt` works alike.
using std::nullopt;
using std::nullopt_t;

// Throws NotInitializedException ("Not initialized").
[[noreturn]] STROB_API void ThrowNotInitialized();

template <class T>
class Optional;

namespace optional_detail {

template <class U>
using Plain = std::remove_cv_t<std::remove_reference_t<U>>;

template <class U>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<Optional<U>> : std::true_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

// A U that is not an optional of either kind, nullopt or nullptr: the
// arguments that mean "this value" to the converting operations below.
template <class U>
struct IsValueLike : std::bool_constant<!IsOptional<Plain<U>>::value &&
                                        !std::is_same<Plain<U>, std::nullopt_t>::value &&
                                        !std::is_same<Plain<U>, std::nullptr_t>::value &&
                                        !std::is_same<Plain<U>, std::in_place_t>::value> {};

template <class O, class T>
using IsStdOptionalOf = std::is_same<Plain<O>, std::optional<T>>;

// The constraints below are conjunctions, which stop at the first false
// term: the generated code copies optionals thousands of times, and a copy
// must not instantiate a conversion check (or std::optional<T>) that the
// first term already rules out.
template <class... Terms>
using EnableIfAll = std::enable_if_t<std::conjunction<Terms...>::value, int>;

}  // namespace optional_detail

template <class T>
class Optional {
  // Converting construction from a U that T is implicitly constructible from.
  template <class U>
  using EnableIfConverts =
      optional_detail::EnableIfAll<optional_detail::IsValueLike<U>, std::is_convertible<U&&, T>>;
  // Assignment from a U, as std::optional has it: for a scalar T, a T itself
  // goes through construction and the move assignment, so that `opt = {}`
  // (where U defaults to T) picks the move assignment from an empty optional
  // and clears, rather than setting T{}.
  template <class U>
  using EnableIfAssigns = optional_detail::EnableIfAll<
      optional_detail::IsValueLike<U>,
      std::bool_constant<!(std::is_scalar<T>::value &&
                           std::is_same<optional_detail::Plain<U>, T>::value)>,
      std::is_constructible<T, U&&>, std::is_assignable<T&, U&&>>;
  // The values an optional compares with: anything but an optional or nullopt.
  template <class U>
  using EnableIfCompares = optional_detail::EnableIfAll<optional_detail::IsValueLike<U>>;

 public:
  using value_type = T;

  // Unset.
  Optional() : set_(false), value_() {}
  Optional(std::nullopt_t) : Optional() {}  // NOLINT: implicit by design
  // Set with `value` (implicit, as std::optional's).
  template <class U = T, EnableIfConverts<U> = 0>
  Optional(U&& value) : set_(true), value_(std::forward<U>(value)) {}  // NOLINT
  // Set or unset as `other`, a std::optional<T>, is. (A template, so that
  // copying an optional does not instantiate std::optional<T>.)
  template <class O, optional_detail::EnableIfAll<optional_detail::IsStdOptionalOf<O, T>> = 0>
  Optional(O&& other)  // NOLINT: implicit by design
      : set_(other.has_value()), value_(other.has_value() ? *std::forward<O>(other) : T()) {}
  Optional(const Optional&) = default;
  Optional(Optional&&) = default;
  Optional& operator=(const Optional&) = default;
  Optional& operator=(Optional&&) = default;

  // Clears.
  Optional& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  // Sets the value.
  template <class U = T, EnableIfAssigns<U> = 0>
  Optional& operator=(U&& value) {
    value_ = std::forward<U>(value);
    set_ = true;
    return *this;
  }
  // Set or unset as `other` is. (A template, so that `= {}` does not find it.)
  template <class O, optional_detail::EnableIfAll<optional_detail::IsStdOptionalOf<O, T>> = 0>
  Optional& operator=(O&& other) {
    if (other.has_value()) {
      value_ = *std::forward<O>(other);
      set_ = true;
    } else {
      reset();
    }
    return *this;
  }

  bool IsSet() const noexcept { return set_; }
  bool has_value() const noexcept { return set_; }
  explicit operator bool() const noexcept { return set_; }

  // The value; throws NotInitializedException when unset. Always inlined:
  // the compiler otherwise keeps this test and load out of line in large
  // translation units.
  __attribute__((always_inline)) const T& GetValue() const {
    if (!set_) ThrowNotInitialized();
    return value_;
  }
  T& GetValue() {
    if (!set_) ThrowNotInitialized();
    return value_;
  }
  const T& value() const { return GetValue(); }
  T& value() { return GetValue(); }
  __attribute__((always_inline)) const T& operator*() const { return GetValue(); }
  T& operator*() { return GetValue(); }
  const T* operator->() const { return &GetValue(); }
  T* operator->() { return &GetValue(); }
  // The value, or `fallback` converted to T when unset.
  template <class U>
  T value_or(U&& fallback) const {
    return set_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

  void SetValue(const T& value) {
    value_ = value;
    set_ = true;
  }
  // Sets the value to T(args...) and returns it.
  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = T(std::forward<Args>(args)...);
    set_ = true;
    return value_;
  }
  // Clears; the inline value becomes T() again.
  void Unset() {
    value_ = T();
    set_ = false;
  }
  void reset() { Unset(); }

  friend bool operator==(const Optional& a, const Optional& b) {
    return a.set_ ? b.set_ && a.value_ == b.value_ : !b.set_;
  }
  friend bool operator!=(const Optional& a, const Optional& b) { return !(a == b); }
  friend bool operator==(const Optional& a, std::nullopt_t) noexcept { return !a.set_; }
  friend bool operator==(std::nullopt_t, const Optional& a) noexcept { return !a.set_; }
  friend bool operator!=(const Optional& a, std::nullopt_t) noexcept { return a.set_; }
  friend bool operator!=(std::nullopt_t, const Optional& a) noexcept { return a.set_; }
  // Set, with a value equal to `b`.
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator==(const Optional& a, const U& b) {
    return a.set_ && a.value_ == b;
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator==(const U& b, const Optional& a) {
    return a.set_ && a.value_ == b;
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator!=(const Optional& a, const U& b) {
    return !(a == b);
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator!=(const U& b, const Optional& a) {
    return !(a == b);
  }

  // The layout, for code that reaches an optional member without naming T
  // (the type descriptors' generic access to optional enumerations): the
  // flag, a bool, lies FlagOffset() bytes into the optional and the value
  // ValueOffset() bytes. Available for standard-layout T only, so that a
  // change of layout fails to compile where it is relied on.
  static constexpr std::size_t FlagOffset() noexcept {
    static_assert(std::is_standard_layout<Optional>::value, "the layout is stated for plain T");
    static_assert(std::is_same<decltype(set_), bool>::value, "the flag is a bool");
    return offsetof(Optional, set_);
  }
  static constexpr std::size_t ValueOffset() noexcept {
    static_assert(std::is_standard_layout<Optional>::value, "the layout is stated for plain T");
    return offsetof(Optional, value_);
  }

 private:
  bool set_;
  T value_;
};

template <>
class STROB_API Optional<std::string> {
  // The arguments that set the text: anything implicitly convertible to
  // std::string (a literal, a const char*, a std::string), but not nullptr
  // (deleted below) and not 0. Templates, so that `= {}` finds none of them.
  template <class U>
  using EnableIfText = optional_detail::EnableIfAll<optional_detail::IsValueLike<U>,
                                                    std::is_convertible<U&&, std::string>>;
  template <class U>
  using EnableIfNull = std::enable_if_t<std::is_same<U, std::nullptr_t>::value, int>;
  template <class U>
  using EnableIfCompares = optional_detail::EnableIfAll<optional_detail::IsValueLike<U>>;

 public:
  using value_type = std::string;

  Optional() noexcept : value_(nullptr) {}
  Optional(std::nullopt_t) noexcept : value_(nullptr) {}  // NOLINT: implicit by design
  // Set with the text of `value`, in a new block. A null const char* throws
  // std::invalid_argument; a literal nullptr (or 0) does not compile.
  template <class U, EnableIfText<U> = 0>
  Optional(U&& value) : value_(MakeBlock(std::forward<U>(value))) {}  // NOLINT: implicit
  template <class U, EnableIfNull<U> = 0>
  Optional(U) = delete;
  // Set or unset as `other`, a std::optional<std::string>, is.
  template <class O,
            optional_detail::EnableIfAll<optional_detail::IsStdOptionalOf<O, std::string>> = 0>
  Optional(O&& other)  // NOLINT: implicit by design
      : value_(other.has_value() ? NewBlock(*std::forward<O>(other)) : nullptr) {}
  Optional(const Optional& other)
      : value_(other.value_ != nullptr ? NewBlock(*other.value_) : nullptr) {}
  Optional(Optional&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  ~Optional() {
    if (value_ != nullptr) DeleteBlock(value_);
  }
  Optional& operator=(const Optional& other) {
    if (this != &other) {
      std::string* copy = other.value_ != nullptr ? NewBlock(*other.value_) : nullptr;
      if (value_ != nullptr) DeleteBlock(value_);
      value_ = copy;
    }
    return *this;
  }
  Optional& operator=(Optional&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  // Clears.
  Optional& operator=(std::nullopt_t) noexcept {
    Unset();
    return *this;
  }
  // Sets the text, reusing the block when set (a null const char* throws
  // std::invalid_argument and changes nothing).
  template <class U, EnableIfText<U> = 0>
  Optional& operator=(U&& value) {
    Store(Text(std::forward<U>(value)));
    return *this;
  }
  template <class U, EnableIfNull<U> = 0>
  Optional& operator=(U) = delete;
  // Set or unset as `other` is. (A template, so that `= {}` does not find it.)
  template <class O,
            optional_detail::EnableIfAll<optional_detail::IsStdOptionalOf<O, std::string>> = 0>
  Optional& operator=(O&& other) {
    if (other.has_value()) {
      Store(*std::forward<O>(other));
    } else {
      Unset();
    }
    return *this;
  }

  bool IsSet() const noexcept { return value_ != nullptr; }
  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  // The value; throws NotInitializedException when unset.
  const std::string& GetValue() const {
    if (value_ == nullptr) ThrowNotInitialized();
    return *value_;
  }
  std::string& GetValue() {
    if (value_ == nullptr) ThrowNotInitialized();
    return *value_;
  }
  const std::string& value() const { return GetValue(); }
  std::string& value() { return GetValue(); }
  const std::string& operator*() const { return GetValue(); }
  std::string& operator*() { return GetValue(); }
  const std::string* operator->() const { return &GetValue(); }
  std::string* operator->() { return &GetValue(); }
  // The text, or `fallback` as a string when unset.
  template <class U>
  std::string value_or(U&& fallback) const {
    return value_ != nullptr ? *value_ : std::string(std::forward<U>(fallback));
  }

  void SetValue(const std::string& value) { Store(value); }
  // Sets the text to std::string(args...) and returns it.
  template <class... Args>
  std::string& emplace(Args&&... args) {
    Store(std::string(std::forward<Args>(args)...));
    return *value_;
  }
  // Clears and frees the block.
  void Unset() noexcept {
    if (value_ != nullptr) DeleteBlock(value_);
    value_ = nullptr;
  }
  void reset() noexcept { Unset(); }

  // The block holding the string, or null when unset.
  const std::string* Get() const noexcept { return value_; }

  friend bool operator==(const Optional& a, const Optional& b) noexcept {
    if (a.value_ == nullptr) return b.value_ == nullptr;
    return b.value_ != nullptr && *a.value_ == *b.value_;
  }
  friend bool operator!=(const Optional& a, const Optional& b) noexcept { return !(a == b); }
  friend bool operator==(const Optional& a, std::nullopt_t) noexcept { return !a.IsSet(); }
  friend bool operator==(std::nullopt_t, const Optional& a) noexcept { return !a.IsSet(); }
  friend bool operator!=(const Optional& a, std::nullopt_t) noexcept { return a.IsSet(); }
  friend bool operator!=(std::nullopt_t, const Optional& a) noexcept { return a.IsSet(); }
  // Set, with text equal to `b`.
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator==(const Optional& a, const U& b) {
    return a.value_ != nullptr && *a.value_ == b;
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator==(const U& b, const Optional& a) {
    return a.value_ != nullptr && *a.value_ == b;
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator!=(const Optional& a, const U& b) {
    return !(a == b);
  }
  template <class U, EnableIfCompares<U> = 0>
  friend bool operator!=(const U& b, const Optional& a) {
    return !(a == b);
  }

 private:
  // The text of a settable argument, without a copy where there is one.
  static const char* Text(const char* text) { return text; }
  static const std::string& Text(const std::string& text) { return text; }
  static std::string&& Text(std::string&& text) { return std::move(text); }
  template <class U,
            std::enable_if_t<!std::is_convertible<U&&, const char*>::value &&
                                 !std::is_same<optional_detail::Plain<U>, std::string>::value,
                             int> = 0>
  static std::string Text(U&& text) {
    return std::string(std::forward<U>(text));
  }
  template <class U>
  static std::string* MakeBlock(U&& value) {
    return NewBlock(Text(std::forward<U>(value)));
  }

  // Copying, storing and freeing the block are out of line: every class
  // with an optional string copies and destroys it, and these bodies are
  // large.
  static std::string* NewBlock(const std::string& value);
  static std::string* NewBlock(std::string&& value);
  static std::string* NewBlock(const char* value);
  void Store(const std::string& value);
  void Store(std::string&& value);
  void Store(const char* value);
  static void DeleteBlock(std::string* block) noexcept;

  std::string* value_;
};

// Prints the value as `out << value` would, or "<unset>" when unset.
template <class CharT, class Traits, class T>
std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out,
                                              const Optional<T>& value) {
  if (!value.IsSet()) return out << "<unset>";
  return out << *value;
}

}  // namespace Strob
