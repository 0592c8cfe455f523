// Optional values: unset, or set with a value. Optional<std::string> keeps
// its string in a separately allocated block that it owns (null when
// unset); every other instantiation keeps the value inline next to a flag.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "strob/Export.h"

namespace Strob {

// Throws NotInitializedException ("Not initialized").
[[noreturn]] STROB_API void ThrowNotInitialized();

template <class T>
class Optional {
 public:
  Optional() : set_(false), value_() {}
  Optional(const T& value) : set_(true), value_(value) {}        // NOLINT: implicit by design
  Optional(T&& value) : set_(true), value_(std::move(value)) {}  // NOLINT
  Optional(const Optional&) = default;
  Optional(Optional&&) = default;
  Optional& operator=(const Optional&) = default;
  Optional& operator=(Optional&&) = default;
  Optional& operator=(const T& value) {
    value_ = value;
    set_ = true;
    return *this;
  }

  bool IsSet() const noexcept { return set_; }
  explicit operator bool() const noexcept { return set_; }

  // The value; throws NotInitializedException when unset.
  const T& GetValue() const {
    if (!set_) ThrowNotInitialized();
    return value_;
  }
  T& GetValue() {
    if (!set_) ThrowNotInitialized();
    return value_;
  }
  const T& operator*() const { return GetValue(); }
  const T* operator->() const { return &GetValue(); }

  void SetValue(const T& value) { *this = value; }
  void Unset() {
    value_ = T();
    set_ = false;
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
 public:
  Optional() noexcept : value_(nullptr) {}
  Optional(const std::string& value) : value_(NewBlock(value)) {}               // NOLINT
  Optional(std::string&& value) : value_(new std::string(std::move(value))) {}  // NOLINT
  Optional(const char* value) : value_(new std::string(value)) {}               // NOLINT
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
  Optional& operator=(const std::string& value) {
    if (value_ != nullptr) {
      *value_ = value;
    } else {
      value_ = NewBlock(value);
    }
    return *this;
  }

  bool IsSet() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  const std::string& GetValue() const {
    if (value_ == nullptr) ThrowNotInitialized();
    return *value_;
  }
  std::string& GetValue() {
    if (value_ == nullptr) ThrowNotInitialized();
    return *value_;
  }
  const std::string& operator*() const { return GetValue(); }
  const std::string* operator->() const { return &GetValue(); }
  void SetValue(const std::string& value) { *this = value; }
  void Unset() noexcept {
    if (value_ != nullptr) DeleteBlock(value_);
    value_ = nullptr;
  }

  // The block holding the string, or null when unset.
  const std::string* Get() const noexcept { return value_; }

 private:
  // Copying and freeing the block are out of line: every class with an
  // optional string copies and destroys it, and these bodies are large.
  static std::string* NewBlock(const std::string& value);
  static void DeleteBlock(std::string* block) noexcept;

  std::string* value_;
};

}  // namespace Strob
