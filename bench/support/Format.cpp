/*
 * Formats into a 256-byte stack buffer first; longer text is formatted again into a string of the
 * exact length, restarting the argument list the first pass used up.
 */
#include "Format.h"

#include <cstdarg>
#include <cstdio>

namespace Bench {

std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return std::string();
  if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, length);
  std::string text(static_cast<std::size_t>(length), '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace Bench
