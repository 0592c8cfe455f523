// String-valued value types of the object model.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

#include "pyrm/Export.h"

namespace Pyrm {

// Common shape of the one-string value types: copyable, compared by bytes.
#define PYRM_STRING_VALUE(Name)                                                        \
  class PYRM_API Name {                                                                \
   public:                                                                             \
    Name() = default;                                                                  \
    Name(const std::string& text) : text_(text) {}       /* NOLINT: implicit */        \
    Name(std::string&& text) : text_(std::move(text)) {} /* NOLINT: implicit */        \
    Name(const char* text) : text_(text) {}              /* NOLINT: implicit */        \
    const std::string& ToString() const noexcept { return text_; }                     \
    std::string& GetText() noexcept { return text_; }                                  \
    bool operator==(const Name& other) const noexcept { return text_ == other.text_; } \
                                                                                       \
   private:                                                                            \
    std::string text_;                                                                 \
  }

PYRM_STRING_VALUE(TypeName);
PYRM_STRING_VALUE(MethodName);
PYRM_STRING_VALUE(Uri);

#undef PYRM_STRING_VALUE

// Prints the text (ToString()), unquoted. Throws what the stream throws.
PYRM_API std::ostream& operator<<(std::ostream& out, const TypeName& value);
PYRM_API std::ostream& operator<<(std::ostream& out, const MethodName& value);
PYRM_API std::ostream& operator<<(std::ostream& out, const Uri& value);

// A dotted property path such as ".config.hardware.device[3].key".
class PYRM_API PropertyPath {
 public:
  PropertyPath() = default;
  PropertyPath(const std::string& text) : text_(text) {}        // NOLINT: implicit
  PropertyPath(std::string&& text) : text_(std::move(text)) {}  // NOLINT: implicit
  PropertyPath(const char* text) : text_(text) {}               // NOLINT: implicit

  // 0 when equal; otherwise the sign of the byte-wise comparison.
  int Compare(const PropertyPath& other) const noexcept { return text_.compare(other.text_); }
  const std::string& ToString() const noexcept { return text_; }
  std::string& GetText() noexcept { return text_; }
  bool operator==(const PropertyPath& other) const noexcept { return Compare(other) == 0; }

 private:
  std::string text_;
};

// Prints the path's text, e.g. ".config.hardware.device[3].key".
PYRM_API std::ostream& operator<<(std::ostream& out, const PropertyPath& value);

}  // namespace Pyrm
