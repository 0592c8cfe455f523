// The HTML reference's search: the index as a script file (a browser does
// not fetch files from file:// pages, but loads their scripts) and the
// script that searches it on the index page.
#include <cstdio>
#include <sstream>

#include "../Names.h"
#include "Html.h"

namespace kelgen::emit::html {

namespace {

// Searches window.KEL_INDEX: entries [schema name, C++ name, kind, page,
// field names separated by spaces]. Names rank before fields, whole names
// before prefixes before substrings.
const char* const kSearchScript = R"(// Kel reference search.
(function () {
  'use strict';
  var index = window.KEL_INDEX || [];
  var kinds = { d: 'data type', f: 'fault', i: 'interface', e: 'enumeration', n: 'namespace' };
  var input = document.getElementById('q');
  var list = document.getElementById('results');
  var status = document.getElementById('status');
  var limit = 200;

  function rank(entry, q) {
    var schema = entry[0].toLowerCase(), cpp = entry[1].toLowerCase();
    var last = schema.slice(schema.lastIndexOf('.') + 1);
    if (last === q || schema === q || cpp === q || cpp.slice(cpp.lastIndexOf(':') + 1) === q) return [0];
    if (last.indexOf(q) === 0) return [1];
    if (schema.indexOf(q) >= 0 || cpp.indexOf(q) >= 0) return [2];
    if (entry[4]) {
      var fields = entry[4].split(' '), partial = null;
      for (var i = 0; i < fields.length; i++) {
        var f = fields[i].toLowerCase();
        if (f === q) return [3, fields[i]];
        if (partial === null && f.indexOf(q) >= 0) partial = fields[i];
      }
      if (partial !== null) return [4, partial];
    }
    return null;
  }

  function run() {
    var q = input.value.trim().toLowerCase();
    list.textContent = '';
    if (q === '') { status.textContent = ''; return; }
    var hits = [];
    for (var i = 0; i < index.length; i++) {
      var r = rank(index[i], q);
      if (r !== null) hits.push({ rank: r[0], field: r[1], entry: index[i] });
    }
    hits.sort(function (a, b) {
      return a.rank - b.rank || (a.entry[0] < b.entry[0] ? -1 : a.entry[0] > b.entry[0] ? 1 : 0);
    });
    status.textContent = hits.length === 0 ? 'Nothing found.' :
        hits.length + (hits.length === 1 ? ' match' : ' matches') +
        (hits.length > limit ? ', the first ' + limit + ' shown.' : '.');
    for (var j = 0; j < hits.length && j < limit; j++) {
      var h = hits[j], e = h.entry;
      var li = document.createElement('li');
      var a = document.createElement('a');
      a.href = e[3] + (h.field ? '#f-' + h.field : '');
      a.textContent = e[0] + (h.field ? '.' + h.field : '');
      li.appendChild(a);
      var info = document.createElement('span');
      info.className = 'muted';
      info.textContent = ' ' + kinds[e[2]] + (h.field ? ' field' : '') + ' \u2014 ' + e[1];
      li.appendChild(info);
      list.appendChild(li);
    }
  }

  input.addEventListener('input', run);
  var match = /[?&]q=([^&]*)/.exec(window.location.search);
  if (match) input.value = decodeURIComponent(match[1].replace(/\+/g, ' '));
  run();
})();
)";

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
