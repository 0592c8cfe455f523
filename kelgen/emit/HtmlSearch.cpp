// The HTML reference's search: the index as a script file (a browser does
// not fetch files from file:// pages, but loads their scripts) and the
// script that searches it on the index page.
#include <cstdio>
#include <sstream>

#include "../Names.h"
#include "Html.h"

namespace kelgen::emit::html {

namespace {

// The search script: assets/search.js, built in as a char array
// (kelgen/CMakeLists.txt). It searches window.KEL_INDEX, entries [schema
// name, C++ name, kind, page, field names separated by spaces]. Names rank
// before fields, whole names before prefixes before substrings.
const char kSearchScript[] = {
#include "search.js.inc"
};

// A JSON string; "</" is written "<\/" so that the text can never close a
// script element.
std::string Json(const std::string& text) {
  std::string out = "\"";
  char previous = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '/' && previous == '<') {
      out += "\\/";
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
    previous = c;
  }
  return out + "\"";
}

void Entry(const std::string& schema, const std::string& cpp, char kind, const std::string& url,
           const std::string& fields, std::ostream& out) {
  out << "[" << Json(schema) << "," << Json(cpp) << ",\"" << kind << "\"," << Json(url) << ","
      << Json(fields) << "],\n";
}

}  // namespace

void EmitSearch(const Site& site, FileSet& files) {
  std::ostringstream out;
  out << "window.KEL_INDEX = [\n";
  for (const std::string& ns : site.cat.namespaces) {
    Entry(NamespaceSchemaName(ns), ns, 'n', Site::NsUrl(ns), "", out);
  }
  for (const auto& type : site.cat.types) {
    std::string fields;
    for (const Field& f : type->fields) fields += (fields.empty() ? "" : " ") + f.name;
    const char kind = type->category == Category::Data    ? 'd'
                      : type->category == Category::Fault ? 'f'
                                                          : 'i';
    Entry(site.Schema(*type), type->name, kind, site.Url(*type), fields, out);
  }
  for (const auto& e : site.cat.enums) {
    Entry(site.Schema(*e), e->nativeName.empty() ? EnumerationName(*e) : e->TypeName(), 'e',
          site.Url(*e), "", out);
  }
  out << "];\n";
  std::string text = out.str();
  // No comma after the last entry: the array stays valid JSON for readers
  // other than a browser.
  const std::size_t last = text.rfind(",\n];");
  if (last != std::string::npos) text.erase(last, 1);
  files["index.js"] = text;
  files["search.js"] = kSearchScript;
}

}  // namespace kelgen::emit::html
