// printf-style formatting into a std::string, for the graph builders.
#pragma once

#include <string>

namespace Bench {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Bench
