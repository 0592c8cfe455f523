// The HTML reference emitter: a static site with a page per class,
// enumeration and namespace, family trees as SVG and a search over a
// generated index. Internal to the emitter's files (Html*.cpp).
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../Emit.h"
#include "../Model.h"

namespace kelgen::emit::html {

// What the pages need beyond the model: relations read in the other
// direction, computed once.
struct Site {
  explicit Site(const Catalogue& catalogue);

  const Catalogue& cat;
  std::map<const TypeDecl*, std::vector<const TypeDecl*>> derived;  // direct, by schema name
  std::map<const TypeDecl*, std::vector<std::pair<const TypeDecl*, const Field*>>> usedBy;
  std::map<const Enumeration*, std::vector<std::pair<const TypeDecl*, const Field*>>> enumUsedBy;
  std::map<std::string, std::vector<const TypeDecl*>> typesByNs;  // by C++ namespace
  std::map<std::string, std::vector<const Enumeration*>> enumsByNs;
  std::vector<std::pair<std::string, std::string>> trees;  // file below tree/, title

  std::string Schema(const TypeDecl& type) const;
  std::string Schema(const Enumeration& e) const;
  // Paths from the site's root.
  std::string Url(const TypeDecl& type) const;
  std::string Url(const Enumeration& e) const;
  static std::string NsUrl(const std::string& ns);
};

// Text made safe for HTML content and attribute values.
std::string Escape(const std::string& text);
// `schema` without its namespace's prefix ("ConfigSpec" for "kel.vm.ConfigSpec"
// in "kel.vm"); all of it when it does not start with the prefix.
std::string InNamespace(const std::string& schema, const std::string& nsName);

// The page around `body`; `root` leads from the page to the site's root
// ("" or "../").
std::string Page(const std::string& title, const std::string& root, const std::string& crumbs,
                 const std::string& body);
// <a href="root+url">text</a>, escaped.
std::string Link(const std::string& root, const std::string& url, const std::string& text);

// Pages.
void EmitTypePage(const Site& site, const TypeDecl& type, FileSet& files);
void EmitEnumPage(const Site& site, const Enumeration& e, FileSet& files);
// The inheritance trees (tree/*.html); fills site.trees.
void EmitTrees(Site& site, FileSet& files);
// search.js and index.js.
void EmitSearch(const Site& site, FileSet& files);

}  // namespace kelgen::emit::html
