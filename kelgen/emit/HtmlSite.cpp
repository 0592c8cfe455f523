// The HTML reference: the site's frame, its index and namespace pages.
#include <algorithm>
#include <sstream>

#include "../Names.h"
#include "Html.h"

namespace kelgen {

namespace emit::html {

namespace {

// The site's style sheet: assets/style.css, built in as a char array
// (kelgen/CMakeLists.txt).
const char kStyle[] = {
#include "style.css.inc"
};

// Records one (user type, field) pair. The Site constructor calls it once per field that refers to
// a data type, so a type that names the same data type in two fields is listed twice.
void AddUse(std::vector<std::pair<const TypeDecl*, const Field*>>& list, const TypeDecl* user,
            const Field* field) {
  list.emplace_back(user, field);
}

std::string IndexPage(const Site& site) {
  std::ostringstream body;
  // Each type counts toward at most one of the three totals. Types of any other category are
  // counted in none of them.
  std::size_t data = 0, faults = 0, interfaces = 0;
  for (const auto& type : site.cat.types) {
    if (type->category == Category::Data) ++data;
    if (type->category == Category::Fault) ++faults;
    if (type->category == Category::Interface) ++interfaces;
  }
  body << "<h1>Kel reference</h1>\n<p>" << data << " data types, " << faults << " faults, "
       << interfaces << " interfaces and " << site.cat.enums.size() << " enumerations, in "
       << site.cat.namespaces.size()
       << " namespaces. Every page is generated from the schema.</p>\n"
       << "<section id=\"search\"><h2>Search</h2>\n"
       << "<p><input id=\"q\" type=\"search\" placeholder=\"schema name, C++ name or field\" "
          "aria-label=\"Search\" autofocus></p>\n"
       << "<p id=\"status\" class=\"muted\"></p><ol id=\"results\"></ol></section>\n";
  // The trees are added to site.trees by EmitTrees, so EmitReference has to run it before
  // IndexPage. Otherwise this section is left out.
  if (!site.trees.empty()) {
    body << "<h2>Families</h2>\n<ul>\n";
    for (const auto& [file, title] : site.trees) {
      body << "<li>" << Link("", "tree/" + file, title) << "</li>\n";
    }
    body << "</ul>\n";
  }
  body << "<h2>Namespaces</h2>\n<table><tr><th>Namespace</th><th>Data types</th><th>Faults</th>"
          "<th>Interfaces</th><th>Enumerations</th></tr>\n";
  // Every catalogue namespace gets a row, even one with no types or enumerations, whose counts all
  // stay zero.
  for (const std::string& ns : site.cat.namespaces) {
    std::size_t counts[3] = {0, 0, 0};
    auto types = site.typesByNs.find(ns);
    if (types != site.typesByNs.end()) {
      // The columns are printed as data, faults, interfaces. The counts only land in the right
      // column if Category's Data, Fault and Interface convert to 0, 1 and 2.
      for (const TypeDecl* t : types->second) ++counts[static_cast<int>(t->category)];
    }
    auto enums = site.enumsByNs.find(ns);
    body << "<tr><td>" << Link("", Site::NsUrl(ns), NamespaceSchemaName(ns)) << "</td><td>"
         << counts[0] << "</td><td>" << counts[1] << "</td><td>" << counts[2] << "</td><td>"
         << (enums == site.enumsByNs.end() ? 0 : enums->second.size()) << "</td></tr>\n";
  }
  body << "</table>\n<script src=\"index.js\"></script>\n<script src=\"search.js\"></script>\n";
  // The index sits at the site root, so the root prefix is empty. With no crumbs, the header shows
  // the title without a link.
  return Page("Kel reference", "", "", body.str());
}

// Lists the types of one category in the order given, which the Site constructor has sorted by
// schema name. Nothing is written when none match. Links start with "../" because namespace pages
// live under ns/.
void TypeList(const Site& site, const std::vector<const TypeDecl*>& types, Category category,
              const char* heading, std::ostream& body) {
  std::vector<const TypeDecl*> selected;
  for (const TypeDecl* t : types) {
    if (t->category == category) selected.push_back(t);
  }
  if (selected.empty()) return;
  body << "<h2>" << heading << " (" << selected.size() << ")</h2>\n<ul class=\"cols\">\n";
  for (const TypeDecl* t : selected) {
    const std::string schema = site.Schema(*t);
    const std::string nsName = NamespaceSchemaName(t->ns);
    body << "<li>" << Link("../", site.Url(*t), InNamespace(schema, nsName)) << "</li>\n";
  }
  body << "</ul>\n";
}

std::string NamespacePage(const Site& site, const std::string& ns) {
  // A static empty list, so that `types` can bind to something when the namespace has no types.
  static const std::vector<const TypeDecl*> kNone;
  auto found = site.typesByNs.find(ns);
  const std::vector<const TypeDecl*>& types = found != site.typesByNs.end() ? found->second : kNone;
  std::ostringstream body;
  const std::string name = NamespaceSchemaName(ns);
  body << "<h1><span class=\"kind\">namespace</span> " << Escape(name) << "</h1>\n"
       << "<dl class=\"facts\"><dt>C++ namespace</dt><dd><code>" << Escape(ns) << "</code></dd>\n";
  auto enums = site.enumsByNs.find(ns);
  // Set when at least one of the namespace's enumerations has no scope class. Only then is the
  // constants header listed.
  bool scoped = false;
  if (enums != site.enumsByNs.end()) {
    for (const Enumeration* e : enums->second) scoped = scoped || e->scopeClass == nullptr;
  }
  if (scoped) {
    body << "<dt>Constants header</dt><dd><code>#include &lt;" << Escape(ConstantsHeaderPath(ns))
         << "&gt;</code></dd>\n";
  }
  body << "</dl>\n";
  std::vector<std::string> inner;
  for (const std::string& other : site.cat.namespaces) {
    // Matches every deeper namespace, not just direct children. For ns "Kel::Vm", both
    // "Kel::Vm::Device" and "Kel::Vm::Device::X" qualify. The length test requires at least one
    // character after the "::".
    if (other.size() > ns.size() + 2 && other.compare(0, ns.size() + 2, ns + "::") == 0) {
      inner.push_back(other);
    }
  }
  if (!inner.empty()) {
    body << "<h2>Namespaces inside</h2>\n<ul class=\"cols\">\n";
    for (const std::string& n : inner) {
      body << "<li>" << Link("../", Site::NsUrl(n), NamespaceSchemaName(n)) << "</li>\n";
    }
    body << "</ul>\n";
  }
  TypeList(site, types, Category::Data, "Data types", body);
  TypeList(site, types, Category::Fault, "Faults", body);
  TypeList(site, types, Category::Interface, "Interfaces", body);
  if (enums != site.enumsByNs.end()) {
    body << "<h2>Enumerations (" << enums->second.size() << ")</h2>\n<ul class=\"cols\">\n";
    for (const Enumeration* e : enums->second) {
      // Enumeration names are shown with this namespace's schema name stripped, the same way as
      // type names.
      body << "<li>" << Link("../", site.Url(*e), InNamespace(site.Schema(*e), name)) << "</li>\n";
    }
    body << "</ul>\n";
  }
  // Namespace pages live one directory down, so the root is "../". The crumb is the escaped schema
  // name.
  return Page(name, "../", Escape(name), body.str());
}

}  // namespace

// Builds the lookup tables that every page reads. These are subclass lists per base, types and
// enumerations per namespace, and users per data type and per enumeration. Only the subclass, type
// and enumeration lists are then sorted by schema name.
Site::Site(const Catalogue& catalogue) : cat(catalogue) {
  for (const auto& type : cat.types) {
    if (type->base != nullptr) derived[type->base].push_back(type.get());
    typesByNs[type->ns].push_back(type.get());
    for (const Field& f : type->fields) {
      if (f.type.data != nullptr) AddUse(usedBy[f.type.data], type.get(), &f);
      if (f.type.enumeration != nullptr) {
        enumUsedBy[f.type.enumeration].emplace_back(type.get(), &f);
      }
    }
  }
  for (const auto& e : cat.enums) {
    // A class-scoped enumeration is filed under its class's namespace, so it also appears on that
    // namespace page. Any other enumeration is filed under its own scope string.
    const std::string ns = e->scopeClass != nullptr ? e->scopeClass->ns : e->scope;
    enumsByNs[ns].push_back(e.get());
  }
  // Schema reads `cat`, which the member initializer has already set when these sorts run.
  auto bySchema = [this](const TypeDecl* a, const TypeDecl* b) { return Schema(*a) < Schema(*b); };
  for (auto& [base, list] : derived) std::sort(list.begin(), list.end(), bySchema);
  for (auto& [ns, list] : typesByNs) std::sort(list.begin(), list.end(), bySchema);
  for (auto& [ns, list] : enumsByNs) {
    std::sort(list.begin(), list.end(), [this](const Enumeration* a, const Enumeration* b) {
      return Schema(*a) < Schema(*b);
    });
  }
}

std::string Site::Schema(const TypeDecl& type) const { return SchemaName(cat, type.name); }

std::string Site::Schema(const Enumeration& e) const {
  // Enumerations with a native type are named by that type. The others are named by their
  // upper-case enumeration name.
  return SchemaName(cat, e.nativeName.empty() ? EnumerationName(e) : e.TypeName());
}

std::string Site::Url(const TypeDecl& type) const { return "t/" + Schema(type) + ".html"; }

// Unlike Schema(e), this always uses EnumerationName, so a native enumeration's page path and its
// displayed name can differ.
std::string Site::Url(const Enumeration& e) const {
  // By the upper-case name, which is unique in its scope.
  return "e/" + SchemaName(cat, EnumerationName(e)) + ".html";
}

// Static: the path depends only on the namespace, so callers without a Site, such as
// EmitReference, can use it.
std::string Site::NsUrl(const std::string& ns) { return "ns/" + NamespaceSchemaName(ns) + ".html"; }

// Both quote characters are escaped, so the result can go into text or into a double- or
// single-quoted attribute. The output is never shorter than the input, hence the reserve.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string InNamespace(const std::string& schema, const std::string& nsName) {
  // Strips "nsName." only when the dot follows and something remains after it. For example,
  // "kel.vm.Device" in "kel.vm" gives "Device", while "kel.vmx.Host" in "kel.vm" stays whole.
  if (schema.size() > nsName.size() + 1 && schema.compare(0, nsName.size(), nsName) == 0 &&
      schema[nsName.size()] == '.') {
    return schema.substr(nsName.size() + 1);
  }
  return schema;
}

// `root` is the relative prefix back to the site root, either "" or "../". `crumbs` is inserted as
// HTML and must already be escaped by the caller, while `title` is escaped here.
std::string Page(const std::string& title, const std::string& root, const std::string& crumbs,
                 const std::string& body) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>";
  page += Escape(title);
  page +=
      " - Kel reference</title>\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<link rel=\"stylesheet\" href=\"";
  page += root;
  page += "style.css\"></head>\n<body><header>";
  page += crumbs.empty()
              ? "Kel reference"
              : "<a href=\"" + root + "index.html\">Kel reference</a> &rsaquo; " + crumbs;
  page += "</header>\n<main>\n";
  page += body;
  page += "</main></body></html>\n";
  return page;
}

std::string Link(const std::string& root, const std::string& url, const std::string& text) {
  // Both the joined URL and the text are escaped here, so callers pass raw names. Passing
  // already-escaped text would escape it twice.
  return "<a href=\"" + Escape(root + url) + "\">" + Escape(text) + "</a>";
}

}  // namespace emit::html

void EmitReference(const Catalogue& catalogue, FileSet& files) {
  using namespace emit::html;
  // Every page is built from this one Site. The trees come before the index because IndexPage
  // lists site.trees.
  Site site(catalogue);
  files["style.css"] = kStyle;
  EmitTrees(site, files);
  files["index.html"] = IndexPage(site);
  EmitSearch(site, files);
  // Each file key is a path relative to the site root, matching the links built by Site::NsUrl and
  // Site::Url.
  for (const std::string& ns : catalogue.namespaces) {
    files[Site::NsUrl(ns)] = NamespacePage(site, ns);
  }
  for (const auto& type : catalogue.types) EmitTypePage(site, *type, files);
  for (const auto& e : catalogue.enums) EmitEnumPage(site, *e, files);
}

}  // namespace kelgen
