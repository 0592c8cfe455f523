// Types by name over the whole catalogue: the lookup by schema, C++ and
// short names, the type patterns against the C library's glob, and the key
// rules read from text that the tool and the Python binding share.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "kel/Catalogue.h"
#include "kel/change/Report.h"
#include "kel/change/Rules.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/VirtualHardware.h"
#include "pyrm/TypeNames.h"

namespace {

using Pyrm::LookUpType;
using Pyrm::Type;
using Pyrm::TypePattern;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string LastComponent(const std::string& name) { return name.substr(name.rfind('.') + 1); }

class TypeNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Kel::LoadCatalogue(); }
};

// Every catalogue type by its schema name, its C++ name (with and without
// the leading "::") and, where no other type spells it alike, by its
// schema name in lower case; by its short name exactly when that is unique,
// and otherwise an error naming every type that has it.
TEST_F(TypeNames, EveryTypeByEveryName) {
  const std::vector<const Type*> types = Pyrm::CatalogueTypes();
  ASSERT_GT(types.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end(), [](const Type* a, const Type* b) {
    return std::string(a->GetName()) < b->GetName();
  }));
  std::map<std::string, std::vector<const Type*>> byShort, byFolded;
  for (const Type* type : types) {
    byShort[LastComponent(type->GetName())].push_back(type);
    byFolded[Lower(type->GetName())].push_back(type);
    byFolded[Lower(Pyrm::CatalogueCppName(*type))].push_back(type);
  }
  std::size_t ambiguous = 0;
  for (const Type* type : types) {
    const std::string schema = type->GetName();
    const std::string cpp = Pyrm::CatalogueCppName(*type);
    SCOPED_TRACE(schema + " / " + cpp);
    ASSERT_FALSE(cpp.empty());
    EXPECT_EQ(LookUpType(schema).type, type);
    EXPECT_EQ(LookUpType(cpp).type, type);
    EXPECT_EQ(LookUpType("::" + cpp).type, type);
    if (byFolded[Lower(schema)].size() == 1 && Lower(schema) != schema) {
      EXPECT_EQ(LookUpType(Lower(schema)).type, type);
    }
    const std::string last = LastComponent(schema);
    const std::vector<const Type*>& same = byShort[last];
    const Pyrm::TypeLookup found = LookUpType(last);
    if (same.size() == 1) {
      EXPECT_EQ(found.type, type);
    } else if (found.type != nullptr) {
      // Some other type's schema name is that short name ("pyrm.x" has none).
      EXPECT_EQ(found.type->GetName(), last);
    } else {
      ++ambiguous;
      std::string expected = "\"" + last + "\" names " + std::to_string(same.size()) + " types: ";
      for (std::size_t i = 0; i < same.size(); ++i) {
        expected += (i == 0 ? "" : ", ") + std::string(same[i]->GetName());
      }
      EXPECT_EQ(found.error, expected);
    }
  }
  EXPECT_GT(ambiguous, 0u);
}

TEST_F(TypeNames, Failures) {
  struct Case {
    const char* name;
    const char* error;  // a part of the message
  };
  const Case cases[] = {
      {"ConfigSpec", "\"ConfigSpec\" names "},
      {"ConfigSpec", " types: kel.ComputeResource.ConfigSpec, "},
      {"ConfigSpec", ", kel.vm.ConfigSpec"},
      {"configspec", "\"configspec\" names "},
      {"kel.vm.ConfigSpek", "no type named \"kel.vm.ConfigSpek\"; did you mean kel.vm.ConfigSpec"},
      {"Kel::Vm::ConfigSpek", "did you mean kel.vm.ConfigSpec"},
      {"", "no type named \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pyrm::TypeLookup found = LookUpType(c.name);
    EXPECT_EQ(found.type, nullptr);
    EXPECT_NE(found.error.find(c.error), std::string::npos) << found.error;
  }
  // A NUL inside the name is no way around the lookup.
  EXPECT_EQ(LookUpType(std::string("kel.vm.ConfigSpec\0x", 19)).type, nullptr);
  // Built-in values and arrays by their schema name only.
  ASSERT_NE(LookUpType("int").type, nullptr);
  EXPECT_FALSE(Pyrm::IsCatalogueType(*LookUpType("int").type));
  // A long name is answered at once, with no suggestion.
  const std::string longName = "kel.vm." + std::string(100000, 'x');
  EXPECT_EQ(LookUpType(longName).error, "no type named \"" + longName + "\"");
}

// The patterns against fnmatch(3) (FNM_CASEFOLD for ignoreCase) over every
// schema name and C++ name, for a table of patterns.
TEST_F(TypeNames, PatternsAgreeWithFnmatch) {
  const char* patterns[] = {
      "*",
      "kel.vm.*",
      "*Spec",
      "*configspec*",
      "kel.vm.?onfigSpec",
      "*.[CV]*Spec",
      "*.[!A-Z]*",
      "*.[^a-z]*",
      "kel.vm.device.Virtual[D-F]*",
      "[]k]el.*",
      "kel\\.vm.*",
      "Kel::Vm::*",
      "*::*::Virtual*",
      "kel.vm.[",
      "kel.*.*.*.*",
      "**kel*.**vm*",
      "?",
      "",
      "*[a-",
      "*[-a]",
      "*X[!]]*",
      "kel.vm.ConfigSpec",
      "KEL.VM.CONFIGSPEC",
      "*\\*",
  };
  const std::vector<const Type*> types = Pyrm::CatalogueTypes();
  for (const char* text : patterns) {
    for (bool fold : {false, true}) {
      SCOPED_TRACE(std::string(text) + (fold ? " ignoring case" : ""));
      const TypePattern pattern(text, fold);
      std::vector<const Type*> expected;
      for (const Type* type : types) {
        const std::string cpp = Pyrm::CatalogueCppName(*type);
        for (const std::string& name : {std::string(type->GetName()), cpp}) {
          const bool want = fnmatch(text, name.c_str(), fold ? FNM_CASEFOLD : 0) == 0;
          ASSERT_EQ(pattern.Matches(name), want) << name;
        }
        if (pattern.Matches(*type)) expected.push_back(type);
      }
      EXPECT_EQ(Pyrm::MatchTypes(pattern), expected);
    }
  }
}

// Patterns that a backtracking match takes exponential time over: the
// answer is right (and comes at once; the benchmarks measure it).
TEST_F(TypeNames, PathologicalPatterns) {
  EXPECT_EQ(Pyrm::MatchTypes(TypePattern(std::string(100000, '*'))).size(),
            Pyrm::CatalogueTypes().size());
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  EXPECT_FALSE(TypePattern(stars + "*b").Matches(std::string(100, 'a')));
  EXPECT_TRUE(TypePattern(stars + "*").Matches(std::string(100, 'a')));
  EXPECT_TRUE(TypePattern("*a*b*c*", true).Matches("xAyBzC"));
  EXPECT_FALSE(TypePattern("*a*b*c*").Matches("xAyBzC"));
}

// Key and ignore rules from text, as `kel diff` and kel.diff read them.
TEST_F(TypeNames, KeyRules) {
  struct Case {
    const char* rule;
    const char* byType;  // the schema name kept, or null
    const char* byPath;  // the pattern kept, or null
    const char* error;   // or a part of the error
  };
  const Case cases[] = {
      {"kel.vm.device.VirtualDevice=key", "kel.vm.device.VirtualDevice", nullptr, nullptr},
      {"Kel::Vm::Device::VirtualDevice=key", "kel.vm.device.VirtualDevice", nullptr, nullptr},
      {"::Kel::Vm::Device::VirtualDevice=key", "kel.vm.device.VirtualDevice", nullptr, nullptr},
      {"VirtualDevice=key", "kel.vm.device.VirtualDevice", nullptr, nullptr},
      {"kel.vm.device.virtualdevice=key", "kel.vm.device.VirtualDevice", nullptr, nullptr},
      {".hardware.device=key", nullptr, ".hardware.device", nullptr},
      {"**.device=key", nullptr, "**.device", nullptr},
      {"[*].x=a=b", nullptr, "[*].x=a", nullptr},
      {"nokey", nullptr, nullptr, "a key rule is PATH=FIELD or TYPE=FIELD, not \"nokey\""},
      {"=key", nullptr, nullptr, "a key rule is PATH=FIELD or TYPE=FIELD, not \"=key\""},
      {"kel.vm.ConfigSpec=", nullptr, nullptr, "not \"kel.vm.ConfigSpec=\""},
      {"ConfigSpec=key", nullptr, nullptr, "key rule \"ConfigSpec=key\": \"ConfigSpec\" names "},
      {"kel.vm.device.VirtualDisc=key", nullptr, nullptr,
       "no type named \"kel.vm.device.VirtualDisc\"; did you mean kel.vm.device.VirtualDisk"},
      {"kel.vm.GuestOsDescriptor.FirmwareType=key", nullptr, nullptr, " is not a data type"},
      {"int=key", nullptr, nullptr, "key rule \"int=key\": int is not a data type"},
      {".a[=key", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Kel::Change::ReportOptions options;
    try {
      Kel::Change::AddKeyRule(options, c.rule);
      ASSERT_EQ(c.error, nullptr) << "accepted";
    } catch (const Kel::Change::ChangeError& e) {
      ASSERT_NE(c.error, nullptr) << e.Message();
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << e.Message();
      EXPECT_TRUE(options.keyByType.empty() && options.keyByPath.empty());
      continue;
    }
    const auto& kept = c.byType != nullptr ? options.keyByType : options.keyByPath;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].pattern, c.byType != nullptr ? c.byType : c.byPath);
    const std::string rule = c.rule;
    EXPECT_EQ(kept[0].field, rule.substr(rule.rfind('=') + 1));
  }
  Kel::Change::ReportOptions options;
  Kel::Change::AddIgnoreRule(options, "**.key");
  EXPECT_EQ(options.ignore, std::vector<std::string>{"**.key"});
  EXPECT_THROW(Kel::Change::AddIgnoreRule(options, ".a["), Kel::Change::ChangeError);
  EXPECT_EQ(options.ignore.size(), 1u);
}

// The check of the rules is kept per pair of types and rule texts: the
// same rules answer as the first time, rules that differ are checked anew
// even when their texts joined are alike.
TEST_F(TypeNames, RuleChecksKept) {
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  auto hardware = Strob::MakeRef<Kel::Vm::VirtualHardware>();
  auto check = [](const Pyrm::Any* a, const Pyrm::Any* b, std::vector<std::string> ignores) {
    Kel::Change::ReportOptions options;
    for (std::string& text : ignores) options.Ignore(std::move(text));
    return Kel::Change::UnmatchedRules(a, b, options);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(check(spec.get(), spec.get(), {".memoryMB"}).empty());
    EXPECT_EQ(check(hardware.get(), hardware.get(), {".memoryMB", ".files"}).size(), 1u);
    EXPECT_TRUE(check(spec.get(), spec.get(), {".memoryMB", ".files"}).empty());
    EXPECT_EQ(check(spec.get(), spec.get(), {".memoryMB.files"}).size(), 1u);
    EXPECT_TRUE(check(spec.get(), hardware.get(), {".files", ".device"}).empty());
    EXPECT_EQ(check(spec.get(), spec.get(), {".files", ".device"}).size(), 1u);
  }
}

}  // namespace
