// The rules of a report read from text, as `kel diff --key/--ignore` and the
// Python binding's kel.diff(keys=..., ignore=...) read them, so that both
// accept and refuse the same rules with the same words.
//
//   Kel::Change::ReportOptions options;
//   Kel::Change::AddKeyRule(options, "VirtualDevice=key");      // a type, by any name
//   Kel::Change::AddKeyRule(options, ".hardware.device", "key");  // a path pattern
//   Kel::Change::AddIgnoreRule(options, "**.changeVersion");
//
// A type is named as Pyrm::LookUpType takes it (schema name, C++ name,
// unique short name, any of them ignoring case when that is unique); only
// the types of loaded libraries are known: load the catalogue first.
#pragma once

#include <string>

#include "kel/change/Export.h"
#include "kel/change/Report.h"

namespace Kel {
namespace Change {

// A key rule WHERE=FIELD, split at the last '=': see the other form.
// Throws ChangeError when it has no '=', or an empty side.
KEL_CHANGE_API void AddKeyRule(ReportOptions& options, const std::string& rule);

// A key rule: the items of the arrays `where` names are paired by their
// field `field`. `where` is a path pattern when it starts with '.', '[' or
// '*' (".hardware.device", "**.device"), else a data type whose arrays (of
// it or of a type derived from it) are meant, kept by its schema name.
// Throws ChangeError for an empty side, a pattern that does not compile, a
// name no type has (the lookup's message: the closest names, or every type
// a short name fits), a type that is not a data type; std::bad_alloc.
KEL_CHANGE_API void AddKeyRule(ReportOptions& options, const std::string& where,
                               const std::string& field);

// An ignore pattern (".config.changeVersion", "**.key"). Throws ChangeError
// when it does not compile.
KEL_CHANGE_API void AddIgnoreRule(ReportOptions& options, const std::string& pattern);

}  // namespace Change
}  // namespace Kel
