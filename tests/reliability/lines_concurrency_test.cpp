// The stream decoder's pool of threads (kel/json/Lines.h), under the thread
// sanitizer in its build: random graphs of every registered class, one per
// line, decoded on pools of several sizes from many callers at once, give
// what one thread gives, in order; decoders dropped with documents in
// flight, early stops and failures in the middle of a stream leave no
// thread behind. Driven by the registry, so it runs on the catalogue and on
// the small schema alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "kel/json/Json.h"
#include "kel/json/Lines.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Concurrency.h"
#include "support/Graph.h"

namespace {

using Kel::Json::LineDecoder;
using Kel::Json::LineDocument;
using Kel::Json::LinesOptions;

struct Stream {
  std::string text;
  std::vector<std::string> expected;  // each document's compact JSON, or "!" + what()
};

// Random graphs of registered classes, one document per line, with a
// malformed line now and then.
const Stream& Documents() {
  static const Stream stream = [] {
    Stream built;
    const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("");
    EXPECT_FALSE(types.empty());
    for (unsigned long seed = 1; seed <= 400; ++seed) {
      graph::SeededSource source(seed);
      graph::Builder::Options options;
      options.maxDepth = 3;
      options.maxObjects = 40;
      graph::Builder builder(&source, options);
      const Strob::Ref<Pyrm::DataObject> root(
          builder.NewData(*types[source.Pick(static_cast<unsigned>(types.size()))]));
      if (!root) continue;
      std::string line;
      try {
        line = Kel::Json::Encode(root.get());
      } catch (const Kel::Json::EncodeError&) {
        continue;
      }
      // Malformed now and then, its brackets still balanced.
      if (seed % 37 == 0) line[line.find(':')] = ' ';
      built.text += line;
      built.text += seed % 5 == 0 ? "\r\n\n" : "\n";
      try {
        built.expected.push_back(Kel::Json::Encode(Kel::Json::Decode(line).get()));
      } catch (const Kel::Json::DecodeError& error) {
        built.expected.push_back(std::string("!") + error.Message());
      }
    }
    return built;
  }();
  return stream;
}

std::vector<std::string> Decoded(const std::string& text, const LinesOptions& options) {
  std::vector<std::string> seen;
  Kel::Json::DecodeLines(text, options, [&](LineDocument& document) {
    EXPECT_EQ(document.index, seen.size());
    seen.push_back(document.error ? "!" + document.error->Message()
                                  : Kel::Json::Encode(document.value.get()));
    return true;
  });
  return seen;
}

TEST(LinesConcurrency, PoolsGiveWhatOneThreadGivesInOrder) {
  const Stream& stream = Documents();
  ASSERT_GT(stream.expected.size(), 100u);
  LinesOptions options;
  options.onError = LinesOptions::OnError::Skip;
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
      options.decode.threads = threads;
      options.blockSize = block;
      EXPECT_EQ(Decoded(stream.text, options), stream.expected)
          << threads << " threads, blocks of " << block;
    }
  }
}

TEST(LinesConcurrency, ManyCallersEachWithAPool) {
  const Stream& stream = Documents();
  concurrency::RunTogether(
      [&](int index) {
        LinesOptions options;
        options.onError = LinesOptions::OnError::Skip;
        options.decode.threads = 1 + static_cast<unsigned>(index % 3);
        options.blockSize = 512 + 1000 * static_cast<std::size_t>(index);
        options.concatenated = index % 2 == 1;
        EXPECT_EQ(Decoded(stream.text, options), stream.expected) << "caller " << index;
      },
      4);
}

TEST(LinesConcurrency, StopsAndDropsWithDocumentsInFlight) {
  const Stream& stream = Documents();
  for (const unsigned threads : {2u, 4u}) {
    LinesOptions options;
    options.decode.threads = threads;
    options.blockSize = 1024;
    // Stop mode: the first malformed line ends the stream, wherever the
    // pool is.
    std::size_t first_bad = 0;
    while (stream.expected[first_bad][0] != '!') ++first_bad;
    const std::vector<std::string> stopped = Decoded(stream.text, options);
    ASSERT_EQ(stopped.size(), first_bad + 1);
    EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), stream.expected.begin()));
    // Early stops from the callback, at every few documents.
    options.onError = LinesOptions::OnError::Skip;
    for (std::size_t stop = 1; stop < stream.expected.size(); stop += 37) {
      std::size_t calls = 0;
      std::istringstream in(stream.text);
      const Kel::Json::LinesSummary summary =
          Kel::Json::DecodeLines(in, options, [&](LineDocument&) { return ++calls < stop; });
      EXPECT_EQ(summary.documents, stop);
    }
    // Dropped right after feeding, and after taking one.
    for (int take = 0; take < 2; ++take) {
      LineDecoder decoder(options);
      decoder.Feed(stream.text);
      LineDocument document;
      if (take != 0) {
        EXPECT_TRUE(decoder.Next(document));
      }
    }
  }
}

}  // namespace
