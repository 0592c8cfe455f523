// The bounded name matcher behind "did you mean ...?": its distance against
// the plain edit distance, and the suggestions it ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pyrm/NameMatch.h"

namespace {

using Pyrm::BoundedDistance;
using Pyrm::NameMatcher;

// The whole table of the edit distance, ignoring ASCII case.
std::size_t PlainDistance(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

TEST(BoundedDistance, Table) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t limit;
    std::size_t expected;  // limit + 1: "more than the limit"
  } cases[] = {
      {"kitten", "sitting", 3, 3},
      {"kitten", "sitting", 2, 3},
      {"ConfigSpec", "CONFIGSPEC", 0, 0},  // case is ignored
      {"", "", 0, 0},
      {"", "abc", 3, 3},
      {"abc", "", 2, 3},
      {"DIjRECTzION", "Direction", 2, 2},  // two deletions, the first at the start of the band
      {"xabc", "abc", 1, 1},               // a deletion before everything
      {"abcx", "abc", 1, 1},
      {"abcdef", "badcfe", 4, 4},
      {"abcdef", "badcfe", 3, 4},
      {"a", "b", 0, 1},
      {"short", "a much longer name", 4, 5},  // lengths alone exceed the limit
  };
  for (const Case& c : cases) {
    const std::size_t d = BoundedDistance(c.a, c.b, c.limit);
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " within " + std::to_string(c.limit));
    if (c.expected <= c.limit) {
      EXPECT_EQ(d, c.expected);
    } else {
      EXPECT_GT(d, c.limit);
    }
    // Symmetric.
    EXPECT_EQ(BoundedDistance(c.b, c.a, c.limit), d);
  }
}

// Random pairs over a small alphabet (so that distances are small as often
// as large), every limit from 0 past the true distance: exact up to the
// limit, above it beyond. Lengths reach past the stack buffer of 256.
TEST(BoundedDistance, AgreesWithThePlainDistance) {
  std::mt19937 random(7);
  const std::string alphabet = "abcAB.:";
  auto text = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = round % 100 == 0 ? 250 + random() % 30 : random() % 14;
    std::string a = text(length);
    // A near copy of a, or something unrelated.
    std::string b = a;
    if (round % 3 == 0) {
      b = text(random() % 14);
    } else {
      for (int edits = static_cast<int>(random() % 5); edits > 0; --edits) {
        const std::size_t at = b.empty() ? 0 : random() % (b.size() + 1);
        switch (random() % 3) {
          case 0:
            b.insert(at, 1, alphabet[random() % alphabet.size()]);
            break;
          case 1:
            if (at < b.size()) b.erase(at, 1);
            break;
          default:
            if (at < b.size()) b[at] = alphabet[random() % alphabet.size()];
            break;
        }
      }
    }
    const std::size_t expected = PlainDistance(a, b);
    for (std::size_t limit = 0; limit <= expected + 2; ++limit) {
      const std::size_t d = BoundedDistance(a, b, limit);
      if (expected <= limit) {
        ASSERT_EQ(d, expected) << '"' << a << "\" / \"" << b << "\" within " << limit;
      } else {
        ASSERT_GT(d, limit) << '"' << a << "\" / \"" << b << "\" within " << limit;
      }
    }
  }
  EXPECT_EQ(BoundedDistance("x", "y", static_cast<std::size_t>(-1)), 1u);  // no overflow
}

// Texts of a megabyte: equal but for a few bytes, or of other lengths.
TEST(BoundedDistance, LongTexts) {
  std::string a(1 << 20, 'q');
  std::string b = a;
  b[1000] = 'r';
  b[500000] = 'r';
  b.insert(b.begin() + 700000, 'r');
  EXPECT_EQ(BoundedDistance(a, b, 16), 3u);
  EXPECT_GT(BoundedDistance(a, b, 2), 2u);
  EXPECT_GT(BoundedDistance(a, "ConfigSpec", 16), 16u);
}

const std::vector<std::string> kNames = {
    "kel.ComputeResource.ConfigSpec",
    "kel.cluster.ConfigSpec",
    "kel.vm.ConfigInfo",
    "kel.vm.ConfigSpec",
    "kel.vm.device.VirtualDisk",
    "kel.vm.device.VirtualDiskSpec",
};

std::vector<std::string> Suggest(const std::string& wanted, std::size_t maxResults = 8,
                                 std::size_t maxDistance = NameMatcher::kAutomatic) {
  NameMatcher matcher(wanted, maxResults, maxDistance);
  for (const std::string& name : kNames) matcher.Offer(name);
  return matcher.Best();
}

using Names = std::vector<std::string>;

TEST(NameMatcher, RanksByDistanceThenOrderOffered) {
  // The whole name one edit away comes first; then the last components,
  // one edit further than their own distance, in the order offered.
  EXPECT_EQ(
      Suggest("kel.vm.ConfigSpek"),
      (Names{"kel.vm.ConfigSpec", "kel.ComputeResource.ConfigSpec", "kel.cluster.ConfigSpec"}));
  // A last component alone, in any case, finds every type of that name.
  EXPECT_EQ(Suggest("CONFIGSPEC"), (Names{"kel.ComputeResource.ConfigSpec",
                                          "kel.cluster.ConfigSpec", "kel.vm.ConfigSpec"}));
  EXPECT_EQ(Suggest("virtualdisc"), (Names{"kel.vm.device.VirtualDisk"}));
  EXPECT_EQ(Suggest("kel.vm.ConfigSpek", 2),
            (Names{"kel.vm.ConfigSpec", "kel.ComputeResource.ConfigSpec"}));
  EXPECT_EQ(Suggest("kel.vm.ConfigSpek", 0), Names{});
  EXPECT_EQ(Suggest("nothing.like.It"), Names{});
}

TEST(NameMatcher, Distance) {
  // max(2, n / 3) of the last component, capped.
  EXPECT_EQ(NameMatcher("kel.vm.Spec").MaxDistance(), 2u);
  EXPECT_EQ(NameMatcher("x.ConfigSpecification").MaxDistance(), 6u);
  EXPECT_EQ(NameMatcher(std::string(300, 'a')).MaxDistance(), Pyrm::kMaxNameDistance);
  EXPECT_EQ(NameMatcher("diff", 1, 100).MaxDistance(), Pyrm::kMaxNameDistance);
  // Within the distance given, not beyond it.
  EXPECT_EQ(Suggest("kel.vm.ConfigSpxx", 8, 1), Names{});
  EXPECT_EQ(Suggest("kel.vm.ConfigSpxx", 8, 2), (Names{"kel.vm.ConfigSpec"}));
}

TEST(NameMatcher, AliasCountsAsTheName) {
  // By its last component alone each is two edits away; the C++ name
  // brings one of them to one.
  NameMatcher matcher("Kel::Vm::ConfigSpek");
  matcher.Offer("kel.cluster.ConfigSpec", "Kel::Cluster::ConfigSpec");
  matcher.Offer("kel.vm.ConfigSpec", "Kel::Vm::ConfigSpec");
  matcher.Offer("kel.TaskInfo.STATE", "");  // no other spelling
  EXPECT_EQ(matcher.Best(), (Names{"kel.vm.ConfigSpec", "kel.cluster.ConfigSpec"}));
}

// Names much longer than any offered find nothing, however long; a long
// name a few edits from one offered is still found.
TEST(NameMatcher, LongWantedNames) {
  EXPECT_EQ(Suggest(std::string(20000, 'x')), Names{});
  EXPECT_EQ(Suggest("kel.vm." + std::string(1 << 20, 'C')), Names{});
  const std::string longName = "kel.x." + std::string(5000, 'n');
  NameMatcher matcher(longName.substr(0, longName.size() - 3) + "NNq");
  matcher.Offer("kel.vm.ConfigSpec");
  matcher.Offer(longName);
  EXPECT_EQ(matcher.Best(), Names{longName});
}

}  // namespace
