// The HTML reference: inheritance trees of the large families drawn as SVG,
// one row per class, indented by depth, each name linking to its page.
#include <algorithm>
#include <sstream>

#include "../Names.h"
#include "Html.h"

namespace kelgen::emit::html {

namespace {

// Layout in SVG pixels. X(depth) is 10 + 16·depth and Y(row) is 14 + 18·row, so row 2 has its
// baseline at y 50.
constexpr int kRowHeight = 18;
constexpr int kIndent = 16;
constexpr int kCharWidth = 7;  // a generous average for 12px text

struct Row {
  int depth = 0;
  // The index of the parent row in the same vector, or -1 for a tree's top row. Rows without a URL
  // are neither linked nor counted as classes.
  int parent = -1;
  std::string label;
  std::string url;  // empty for a runtime base
};

int X(int depth) { return 10 + depth * kIndent; }
int Y(int row) { return 14 + row * kRowHeight; }

// Adds `type` and its subtree in schema-name order; as deep as the
// inheritance, which the schema keeps free of cycles.
void Collect(const Site& site, const TypeDecl& type, int depth, int parent,
             std::vector<Row>& rows) {
  const std::string schema = site.Schema(type);
  const std::string ns = NamespaceSchemaName(type.ns);
  rows.push_back({depth, parent, InNamespace(schema, ns), site.Url(type)});
  // The index of the row just added, used as the parent of the subtree's rows. Adding depth-first
  // puts every parent row above its children.
  const int self = static_cast<int>(rows.size()) - 1;
  auto found = site.derived.find(&type);
  if (found == site.derived.end()) return;
  for (const TypeDecl* d : found->second) Collect(site, *d, depth + 1, self, rows);
}

std::string TreePage(const std::string& title, const std::string& intro,
                     const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& r : rows) {
    // The longest row decides the width: x plus 7 pixels per character plus a 20-pixel margin. For
    // depth 2 and a 10-character label, that is 42 + 70 + 20 = 132.
    width =
        std::max(width, static_cast<std::size_t>(X(r.depth)) + kCharWidth * r.label.size() + 20);
  }
  // This is the last baseline plus 10. For three rows: Y(3) = 68, minus 18, plus 10, gives 60.
  const int height = Y(static_cast<int>(rows.size())) - kRowHeight + 10;
  std::ostringstream out;
  std::size_t classes = 0;
  for (const Row& r : rows) classes += r.url.empty() ? 0 : 1;
  out << "<h1>" << Escape(title) << "</h1>\n<p>" << intro << " " << classes
      << " classes; each name links to its page.</p>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" role=\"img\" aria-label=\""
      << Escape(title) << "\">\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (r.parent >= 0) {
      // An elbow from just under the parent's text down to this row, then right to the label. For
      // a depth-1 row 3 under row 0, this gives "M13 18V64H24".
      out << "<path d=\"M" << X(r.depth - 1) + 3 << " " << Y(r.parent) + 4 << "V"
          << Y(static_cast<int>(i)) - 4 << "H" << X(r.depth) - 2 << "\"/>";
    }
    if (r.url.empty()) {
      out << "<text class=\"root\" x=\"" << X(r.depth) << "\" y=\"" << Y(static_cast<int>(i))
          << "\">" << Escape(r.label) << "</text>\n";
    } else {
      // Tree pages live under tree/, so the link climbs one directory.
      out << "<a href=\"../" << Escape(r.url) << "\"><text x=\"" << X(r.depth) << "\" y=\""
          << Y(static_cast<int>(i)) << "\">" << Escape(r.label) << "</text></a>\n";
    }
  }
  out << "</svg>\n";
  return Page(title, "../", Escape(title), out.str());
}

}  // namespace

void EmitTrees(Site& site, FileSet& files) {
  // Faults: every fault, under the runtime class its chain starts from.
  std::map<std::string, std::vector<const TypeDecl*>> faultRoots;
  for (const auto& type : site.cat.types) {
    if (type->category == Category::Fault && type->base == nullptr) {
      faultRoots[type->runtimeBase].push_back(type.get());
    }
  }
  if (!faultRoots.empty()) {
    std::vector<Row> rows;
    for (auto& [runtime, roots] : faultRoots) {
      rows.push_back({0, -1, runtime, ""});
      const int self = static_cast<int>(rows.size()) - 1;
      // The roots are collected in catalogue order, so they are sorted here to match the
      // schema-name order Collect uses for subclasses.
      std::sort(roots.begin(), roots.end(), [&site](const TypeDecl* a, const TypeDecl* b) {
        return site.Schema(*a) < site.Schema(*b);
      });
      // The roots start at depth 1, under the unlinked row for their runtime base.
      for (const TypeDecl* root : roots) Collect(site, *root, 1, self, rows);
    }
    files["tree/faults.html"] =
        TreePage("Fault tree", "Every fault, by the runtime fault it derives from:", rows);
    site.trees.emplace_back("faults.html", "Fault tree");
  }
  const struct {
    const char* root;
    const char* file;
    const char* title;
  } kFamilies[] = {
      {"Kel::Event::Event", "events.html", "Event tree"},
      {"Kel::Vm::Device::VirtualDevice", "devices.html", "Device tree"},
  };
  for (const auto& family : kFamilies) {
    const TypeDecl* root = site.cat.Find(family.root);
    // A family whose root class is not in the catalogue gets no page and no index entry.
    if (root == nullptr) continue;
    std::vector<Row> rows;
    Collect(site, *root, 0, -1, rows);
    files[std::string("tree/") + family.file] = TreePage(
        family.title, "The classes derived from " + Escape(site.Schema(*root)) + ":", rows);
    site.trees.emplace_back(family.file, family.title);
  }
}

}  // namespace kelgen::emit::html
