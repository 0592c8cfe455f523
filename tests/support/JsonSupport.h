// Helpers of the JSON decoder's tests: documents with an `@` where the error
// is expected.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kel/json/Json.h"
#include "pyrm/Type.h"

namespace JsonSupport {

// The 1-based line and column of the `@` in `marked`.
inline void Where(const std::string& marked, std::size_t* line, std::size_t* column) {
  const std::size_t at = marked.find('@');
  *line = 1;
  *column = 1;
  for (std::size_t i = 0; i < at && i < marked.size(); ++i) {
    if (marked[i] == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  }
}

// Decodes `marked` (its `@` removed) as `type`, or untyped when null, and
// expects one DecodeError at the `@` with `message` and `path`.
inline void ExpectRefused(const std::string& marked, const Kel::Json::DecodeOptions& options,
                          const std::string& message, const std::string& path,
                          const Pyrm::Type* type = nullptr) {
  SCOPED_TRACE(marked);
  std::string json = marked;
  ASSERT_NE(json.find('@'), std::string::npos);
  std::size_t line = 0;
  std::size_t column = 0;
  Where(marked, &line, &column);
  json.erase(json.find('@'), 1);
  try {
    if (type != nullptr) {
      Kel::Json::Decode(json, *type, options);
    } else {
      Kel::Json::Decode(json, options);
    }
    ADD_FAILURE() << "no error";
  } catch (const Kel::Json::DecodeError& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_EQ(e.Path(), path);
    EXPECT_EQ(e.Line(), line);
    EXPECT_EQ(e.Column(), column);
  }
}

}  // namespace JsonSupport
