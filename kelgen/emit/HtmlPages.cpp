// The HTML reference: a page per class (data type, fault, interface) and
// per enumeration.
#include <sstream>

#include "../Kinds.h"
#include "../Names.h"
#include "Common.h"
#include "Html.h"

namespace kelgen::emit::html {

namespace {

// Every page is stored one directory below the site root, so each link on it starts with "../".
const char* const kRoot = "../";

std::string Code(const std::string& text) { return "<code>" + Escape(text) + "</code>"; }

// The field's type as the schema writes it, linked to the type's page.
std::string TypeCell(const Site& site, const FieldType& t) {
  // Types in the catalogue are linked to their pages. A runtime data type is shown by its
  // runtimeData, and an unresolved enumeration by its refName, as code. Any other kind shows its
  // plain spelling. "[]" comes after any of these, and "optional " before.
  std::string cell = t.optional ? "optional " : "";
  if (t.base == BaseKind::Data && t.data != nullptr) {
    cell += Link(kRoot, site.Url(*t.data), site.Schema(*t.data));
  } else if (t.base == BaseKind::Data) {
    cell += Code(t.runtimeData);
  } else if (t.base == BaseKind::Enum && t.enumeration != nullptr) {
    cell += Link(kRoot, site.Url(*t.enumeration), site.Schema(*t.enumeration));
  } else if (t.base == BaseKind::Enum) {
    cell += Code(t.refName);
  } else {
    cell += PlainKindOf(t.base).spelling;
  }
  if (t.array) cell += "[]";
  return cell;
}

bool IsOptional(const Field& f) {
  // Value fields keep optionality on their type; other fields keep it in the kFlagOptional bit of
  // their flags.
  return f.type.IsValue() ? f.type.optional : (f.flags & Pyrm::kFlagOptional) != 0;
}

// Shows the flags number, then the labels of its set bits in PYRM_PROPERTY_FLAGS order,
// comma-separated. For example, flags with two labelled bits set show the number followed by both
// labels in parentheses. Value fields get an empty cell.
std::string FlagsCell(const Field& f) {
  if (f.type.IsValue()) return "";
  static const std::pair<unsigned, const char*> kBits[] = {
#define KELGEN_FLAG_LABEL(Name, Bit, Label) {Bit, Label},
      PYRM_PROPERTY_FLAGS(KELGEN_FLAG_LABEL)
#undef KELGEN_FLAG_LABEL
  };
  std::string cell = std::to_string(f.flags);
  std::string names;
  for (const auto& [bit, name] : kBits) {
    if ((f.flags & bit) != 0) names += names.empty() ? name : std::string(", ") + name;
  }
  if (!names.empty()) cell += " <span class=\"muted\">(" + names + ")</span>";
  return cell;
}

// A table of `owner`'s fields; the rows of an inherited table link to the
// owner's page.
void FieldTable(const Site& site, const TypeDecl& owner, bool inherited, std::ostream& out) {
  out << "<table><tr><th>Field</th><th>Type</th><th>Kind</th><th>Optional</th><th>Flags</th>"
         "<th>C++ member</th><th>Line</th></tr>\n";
  for (const Field& f : owner.fields) {
    out << "<tr";
    // Only a type's own rows carry "f-" anchors. Inherited rows link to that anchor on the owner's
    // page, which is also where UsedBySection links point.
    if (!inherited) out << " id=\"f-" << Escape(f.name) << "\"";
    out << "><td>"
        << (inherited ? Link(kRoot, site.Url(owner) + "#f-" + f.name, f.name) : Code(f.name))
        << (f.keyRef ? " <span class=\"muted\">keyref</span>" : "") << "</td><td>"
        << TypeCell(site, f.type) << "</td><td>" << FieldKindName(f.type) << "</td><td>"
        << (IsOptional(f) ? "yes" : "no") << "</td><td>" << FlagsCell(f) << "</td><td>"
        << Code(MemberType(f.type) + " " + Identifier(f.name)) << "</td><td>" << f.loc.line
        << "</td></tr>\n";
  }
  out << "</table>\n";
}

// Counts every descendant, not just the direct ones: the direct count plus each child's own count.
// For example, A with children B and C, and B with child D, gives 2 + 1 = 3. There is no cycle
// guard; this relies on the schema's acyclic inheritance.
std::size_t CountDerived(const Site& site, const TypeDecl& type) {
  auto found = site.derived.find(&type);
  if (found == site.derived.end()) return 0;
  std::size_t count = found->second.size();
  for (const TypeDecl* d : found->second) count += CountDerived(site, *d);
  return count;
}

// The subtree below `type` as nested lists; as deep as the inheritance,
// which the schema keeps free of cycles.
void Subtree(const Site& site, const TypeDecl& type, std::ostream& out) {
  auto found = site.derived.find(&type);
  if (found == site.derived.end()) return;
  out << "<ul class=\"tree\">";
  for (const TypeDecl* d : found->second) {
    out << "<li>" << Link(kRoot, site.Url(*d), site.Schema(*d));
    Subtree(site, *d, out);
    out << "</li>";
  }
  out << "</ul>";
}

// Writes nothing for a type with no derived types. The full subtree appears only when some
// descendant is indirect, that is, when the total count exceeds the direct count.
void DerivedSection(const Site& site, const TypeDecl& type, std::ostream& out) {
  auto found = site.derived.find(&type);
  if (found == site.derived.end()) return;
  const std::size_t all = CountDerived(site, type);
  out << "<h2 id=\"derived\">Derived types</h2>\n<p>Direct (" << found->second.size() << "): ";
  bool first = true;
  for (const TypeDecl* d : found->second) {
    out << (first ? "" : ", ") << Link(kRoot, site.Url(*d), d->shortName);
    first = false;
  }
  out << "</p>\n";
  if (all > found->second.size()) {
    out << "<details><summary>All " << all << " derived types</summary>\n";
    Subtree(site, type, out);
    out << "</details>\n";
  }
}

void UsedBySection(const Site& site,
                   const std::vector<std::pair<const TypeDecl*, const Field*>>* users,
                   std::ostream& out) {
  out << "<h2 id=\"used-by\">Used by</h2>\n";
  // A null users pointer means the type had no entry in the usedBy or enumUsedBy map.
  if (users == nullptr) {
    out << "<p class=\"muted\">No field is declared with this type.</p>\n";
    return;
  }
  out << "<p class=\"muted\">Fields declared with this type (" << users->size()
      << ").</p>\n<ul class=\"cols\">\n";
  for (const auto& [user, field] : *users) {
    out << "<li>"
        << Link(kRoot, site.Url(*user) + "#f-" + field->name,
                site.Schema(*user) + "." + field->name)
        << "</li>\n";
  }
  out << "</ul>\n";
}

// The exception classes a fault's exception derives from, nearest first,
// each as code linked to its fault's page where it has one.
std::vector<std::string> ExceptionChain(const Site& site, const TypeDecl& type) {
  // Walks from the type up its bases; the type's own entry is left unlinked and each base links to
  // its exception section. Then come fixed runtime classes. For example, fault F with base G whose
  // runtimeBase is Pyrm::MethodFault gives F, G, Pyrm::MethodFault, Strob, each ending in
  // ::Exception, with MethodFault listed once.
  std::vector<std::string> chain;
  for (const TypeDecl* t = &type; t != nullptr; t = t->base) {
    const std::string code = Code(t->name + "::Exception");
    chain.push_back(t == &type ? code
                               : "<a href=\"" + Escape(kRoot + site.Url(*t)) + "#exception\">" +
                                     code + "</a>");
  }
  const TypeDecl* root = &type;
  while (root->base != nullptr) root = root->base;
  const std::string& runtime = root->runtimeBase;
  chain.push_back(Code(runtime + "::Exception"));
  // Runtime bases whose name starts with "Pyrm::Fault:" also get RuntimeFault inserted before
  // MethodFault.
  if (runtime.compare(0, 12, "Pyrm::Fault:") == 0) {
    chain.push_back(Code("Pyrm::RuntimeFault::Exception"));
  }
  if (runtime != "Pyrm::MethodFault") chain.push_back(Code("Pyrm::MethodFault::Exception"));
  chain.push_back(Code("Strob::Exception"));
  return chain;
}

void ExceptionSection(const Site& site, const TypeDecl& type, std::ostream& out) {
  const std::vector<std::string> chain = ExceptionChain(site, type);
  // chain[0] always exists, since the walk above pushes at least the type itself.
  out << "<h2 id=\"exception\">Exception</h2>\n<p>Raised as " << chain[0]
      << ", which derives from ";
  for (std::size_t i = 1; i < chain.size(); ++i) out << (i > 1 ? " &rarr; " : "") << chain[i];
  const std::size_t derived = CountDerived(site, type);
  out << ".";
  if (derived != 0) {
    out << " Catching it also catches the exception"
        << (derived == 1 ? " of the fault" : "s of the " + std::to_string(derived) + " faults")
        << " derived from this one.";
  }
  out << "</p>\n";
  // The sample field is the first field of the nearest type in the chain that has any; the sample
  // line is omitted when no type in the chain has fields.
  const Field* example = nullptr;
  for (const TypeDecl* t = &type; t != nullptr && example == nullptr; t = t->base) {
    if (!t->fields.empty()) example = &t->fields.front();
  }
  std::ostringstream code;
  code << "#include <" << HeaderPath(type) << ">\n\ntry {\n  // a call that can fail with "
       << site.Schema(type) << "\n} catch (const " << type.name << "::Exception& e) {\n  "
       << type.name << "* fault = e.GetFault();  // held by the exception\n";
  if (example != nullptr) code << "  // fault->" << Identifier(example->name) << " ...\n";
  code << "}\n";
  // The snippet is built as plain text and escaped once as a whole.
  out << "<pre><code>" << Escape(code.str()) << "</code></pre>\n";
}

void InterfaceSection(const Site& site, const TypeDecl& type, std::ostream& out) {
  out << "<h2 id=\"methods\">Methods</h2>\n";
  // An interface with no methods of its own gets a note instead of an empty table.
  if (type.methods.empty()) {
    out << "<p class=\"muted\">No methods of its own.</p>\n";
    return;
  }
  const std::string schema = site.Schema(type);
  out << "<table><tr><th>Method</th><th>Schema name</th><th>C++ constant</th></tr>\n";
  for (const std::string& m : type.methods) {
    out << "<tr id=\"m-" << Escape(m) << "\"><td>" << Code(m) << "</td><td>"
        << Code(schema + "." + m) << "</td><td>" << Code(type.name + "::" + MethodConstantName(m))
        << "</td></tr>\n";
  }
  out << "</table>\n";
}

}  // namespace

// Builds the page body section by section, wraps it with Page and stores it under site.Url(type),
// the same path every link to the type uses.
void EmitTypePage(const Site& site, const TypeDecl& type, FileSet& files) {
  const std::string schema = site.Schema(type);
  const std::string nsName = NamespaceSchemaName(type.ns);
  std::ostringstream out;
  out << "<h1><span class=\"kind\">" << CategoryName(type.category) << "</span> " << Escape(schema)
      << "</h1>\n<dl class=\"facts\">\n"
      << "<dt>C++ class</dt><dd>" << Code(type.name) << "</dd>\n"
      << "<dt>Header</dt><dd>" << Code("#include <" + HeaderPath(type) + ">") << "</dd>\n"
      << "<dt>Schema</dt><dd>" << Escape(type.loc.ToString()) << "</dd>\n"
      << "<dt>Namespace</dt><dd>" << Link(kRoot, Site::NsUrl(type.ns), nsName) << "</dd>\n";
  if (type.enclosing != nullptr) {
    out << "<dt>Nested in</dt><dd>"
        << Link(kRoot, site.Url(*type.enclosing), site.Schema(*type.enclosing)) << "</dd>\n";
  }
  // chain lists the bases nearest first. It is shown reversed, after the runtime root, which is
  // the farthest base's runtimeBase, or the type's own when it has no base.
  std::vector<const TypeDecl*> chain;
  for (const TypeDecl* t = type.base; t != nullptr; t = t->base) chain.push_back(t);
  out << "<dt>Base chain</dt><dd>";
  const std::string& runtimeRoot = chain.empty() ? type.runtimeBase : chain.back()->runtimeBase;
  out << Code(runtimeRoot);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out << " &rsaquo; " << Link(kRoot, site.Url(**it), site.Schema(**it));
  }
  out << " &rsaquo; <b>" << Escape(type.shortName) << "</b></dd>\n";
  if (type.category == Category::Interface) {
    out << "<dt>Properties</dt><dd>" << type.properties << "</dd>\n";
  }
  out << "</dl>\n";

  if (type.category == Category::Interface) {
    InterfaceSection(site, type, out);
  } else {
    out << "<h2 id=\"fields\">Fields</h2>\n";
    if (type.fields.empty()) {
      out << "<p class=\"muted\">No fields of its own.</p>\n";
    } else {
      FieldTable(site, type, false, out);
    }
    // Inherited tables follow the same nearest-first order, and bases without fields are skipped.
    for (const TypeDecl* base : chain) {
      if (base->fields.empty()) continue;
      out << "<h3>Inherited from " << Link(kRoot, site.Url(*base), site.Schema(*base)) << "</h3>\n";
      FieldTable(site, *base, true, out);
    }
  }
  if (type.category == Category::Fault) ExceptionSection(site, type, out);
  if (!type.nested.empty()) {
    out << "<h2 id=\"nested\">Nested types</h2>\n<ul>\n";
    for (const TypeDecl* n : type.nested) {
      out << "<li>" << Link(kRoot, site.Url(*n), site.Schema(*n)) << "</li>\n";
    }
    out << "</ul>\n";
  }
  if (!type.enums.empty()) {
    out << "<h2 id=\"enums\">Enumerations</h2>\n<ul>\n";
    for (const Enumeration* e : type.enums) {
      out << "<li>" << Link(kRoot, site.Url(*e), site.Schema(*e)) << " <span class=\"muted\">("
          << e->values.size() << " values)</span></li>\n";
    }
    out << "</ul>\n";
  }
  DerivedSection(site, type, out);
  // Only data types and faults get a Used by section.
  if (type.category != Category::Interface) {
    auto users = site.usedBy.find(&type);
    UsedBySection(site, users == site.usedBy.end() ? nullptr : &users->second, out);
  }
  const std::string crumbs = Link(kRoot, Site::NsUrl(type.ns), nsName) + " &rsaquo; " +
                             Escape(InNamespace(schema, nsName));
  files[site.Url(type)] = Page(schema, kRoot, crumbs, out.str());
}

// An enumeration scoped in a class takes its namespace from that class; otherwise its scope is the
// namespace itself.
void EmitEnumPage(const Site& site, const Enumeration& e, FileSet& files) {
  const std::string schema = site.Schema(e);
  const std::string ns = e.scopeClass != nullptr ? e.scopeClass->ns : e.scope;
  const std::string nsName = NamespaceSchemaName(ns);
  std::ostringstream out;
  out << "<h1><span class=\"kind\">enumeration</span> " << Escape(schema) << "</h1>\n"
      << "<dl class=\"facts\">\n<dt>C++ type</dt><dd>"
      << (e.nativeName.empty() ? "<span class=\"muted\">none: string constants only</span>"
                               : Code(e.TypeName()))
      << "</dd>\n<dt>Constants</dt><dd>" << Code(EnumerationName(e) + "_*") << "</dd>\n"
      << "<dt>Header</dt><dd>"
      << Code("#include <" +
              (e.scopeClass != nullptr ? HeaderPath(*e.scopeClass) : ConstantsHeaderPath(e.scope)) +
              ">")
      << "</dd>\n<dt>Scope</dt><dd>"
      << (e.scopeClass != nullptr ? Link(kRoot, site.Url(*e.scopeClass), site.Schema(*e.scopeClass))
                                  : Link(kRoot, Site::NsUrl(e.scope), nsName))
      << "</dd>\n<dt>Schema</dt><dd>" << Escape(e.loc.ToString()) << "</dd>\n</dl>\n"
      << "<h2 id=\"values\">Values (" << e.values.size() << ")</h2>\n<table><tr><th>Value</th>";
  // The C++ enumerator column appears only when the enumeration has a native name, matching the
  // enum classes EmitHeader writes.
  if (!e.nativeName.empty()) out << "<th>C++ enumerator</th>";
  out << "<th>String constant</th></tr>\n";
  for (const std::string& value : e.values) {
    out << "<tr id=\"v-" << Escape(value) << "\"><td>" << Code(value) << "</td>";
    if (!e.nativeName.empty())
      out << "<td>" << Code(e.TypeName() + "::" + Identifier(value)) << "</td>";
    // String constants exist for every enumeration and are qualified with its scope.
    out << "<td>" << Code(e.scope + "::" + EnumConstantName(e, value)) << "</td></tr>\n";
  }
  out << "</table>\n";
  auto users = site.enumUsedBy.find(&e);
  UsedBySection(site, users == site.enumUsedBy.end() ? nullptr : &users->second, out);
  const std::string crumbs =
      Link(kRoot, Site::NsUrl(ns), nsName) + " &rsaquo; " + Escape(InNamespace(schema, nsName));
  files[site.Url(e)] = Page(schema, kRoot, crumbs, out.str());
}

}  // namespace kelgen::emit::html
