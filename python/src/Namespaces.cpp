// The namespace modules' contents: which class names each module offers,
// found once from the registry when the extension loads. The classes
// themselves are made on first access (ClassOf).
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Names.h"
#include "kel/Catalogue.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {
namespace {}  // namespace

// Built once by BuildIndex and reached only through gState.namespaces, which it outlives for the
// process.
struct NamespaceIndex {
  // Schema names of every registered type.
  std::unordered_set<std::string_view> registered;
  // Module name -> its classes by name (types at the top of the module).
  std::map<std::string, std::map<std::string, const Pyrm::Type*>> modules;
  // Module name -> its submodules' last components.
  std::map<std::string, std::vector<std::string>> submodules;
  // Outer type to the types nested in it, in the registry's order.
  std::unordered_map<const Pyrm::Type*, std::vector<const Pyrm::Type*>> nested;
};

namespace {

// Only these three kinds get Python classes; types of any other kind are left out of the modules
// and nested lists.
bool IsClassKind(Pyrm::TypeKind kind) {
  return kind == Pyrm::TypeKind::DataObject || kind == Pyrm::TypeKind::Enumeration ||
         kind == Pyrm::TypeKind::ManagedObject;
}

// Where the first registered component of `name` starts (0 when none is).
std::size_t QualnameStart(std::string_view name) {
  // Each candidate ends at the component after a dot; for the last component `end` is npos and the
  // whole name is tested. "kel.vm.device.VirtualDevice.ConnectInfo" stops when
  // "kel.vm.device.VirtualDevice" is registered and returns the position after "device.". A lone
  // first component is never tested.
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    const std::size_t end = name.find('.', dot + 1);
    if (gState.namespaces->registered.count(name.substr(0, end)) != 0) return dot + 1;
  }
  // With no registered prefix the last component is the qualname; start is 0 only when the name
  // has no dot.
  const std::size_t last = name.rfind('.');
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string ModuleOfPrefix(std::string_view prefix) {
  if (prefix.empty()) return "kel";
  // Only "pyrm" and names under "pyrm." move under kel; a prefix such as "pyrmx" stays as it is.
  if (prefix == "pyrm" || prefix.substr(0, 5) == "pyrm.") return "kel." + std::string(prefix);
  return std::string(prefix);
}

void Collect(Pyrm::Type* type, void* context) {
  static_cast<std::vector<Pyrm::Type*>*>(context)->push_back(type);
}

void BuildIndex() {
  std::vector<Pyrm::Type*> all;
  Pyrm::TypeRegistry::ForEach(&Collect, &all);
  auto index = std::make_unique<NamespaceIndex>();
  // Every kind is recorded, so a non-class type can still start a qualname in QualnameStart.
  for (Pyrm::Type* type : all) index->registered.insert(type->GetName());
  // Published before the loop because QualnameStart reads it.
  gState.namespaces = index.get();
  try {
    for (Pyrm::Type* type : all) {
      if (!IsClassKind(type->GetKind())) continue;
      const std::string_view name = type->GetName();
      const std::size_t start = QualnameStart(name);
      const std::string_view qualname = name.substr(start);
      const std::size_t dot = qualname.rfind('.');
      if (dot == std::string_view::npos) {
        // The prefix is the name up to the dot before the qualname; "Foo", which has no dot, goes
        // to module "kel".
        const std::string module = ModuleOfPrefix(name.substr(0, start == 0 ? 0 : start - 1));
        index->modules[module][std::string(qualname)] = type;
      } else {
        // Nested: an attribute of its outer class.
        const std::string outer(name.substr(0, start + dot));
        // `outer` is the name up to the qualname's last dot, so A.B.C nests in A.B; a type whose
        // outer is not registered gets no place.
        if (Pyrm::Type* owner = Pyrm::TypeRegistry::Find(outer.c_str())) {
          index->nested[owner].push_back(type);
        }
      }
    }
    // Every prefix of a module is a module too; "kel" always is.
    index->modules["kel"];
    std::vector<std::string> names;
    // The names are copied first because the walk below adds parents to `modules`; every parent it
    // adds is itself walked up in the same pass.
    for (const auto& entry : index->modules) names.push_back(entry.first);
    for (std::string name : names) {
      // "kel.vm.device" adds "device" to kel.vm's submodules and "vm" to kel's, and makes both
      // parents modules; a name without a dot stops the walk.
      for (std::size_t dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
        const std::string parent = name.substr(0, dot);
        auto& children = index->submodules[parent];
        const std::string child = name.substr(dot + 1);
        if (std::find(children.begin(), children.end(), child) == children.end()) {
          children.push_back(child);
        }
        index->modules[parent];
        name = parent;
      }
    }
  } catch (...) {
    // Cleared before rethrowing so no pointer is left to the index that unique_ptr is about to
    // free.
    gState.namespaces = nullptr;
    throw;
  }
  // From here the index is never freed.
  index.release();
}

// The classes of the module `name` (the text of `module`, read by
// NameText), or null with LookupError set.
const std::map<std::string, const Pyrm::Type*>* ModuleTypes(const char* name, PyObject* module) {
  auto it = gState.namespaces->modules.find(name);
  if (it == gState.namespaces->modules.end()) {
    PyErr_Format(PyExc_LookupError, "no module %R in kel", module);
    return nullptr;
  }
  return &it->second;
}

PyObject* ModuleNames(PyObject*, PyObject*) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  // The map keeps its keys in byte order, so the list comes out sorted and includes the parent
  // modules made by BuildIndex.
  for (const auto& entry : gState.namespaces->modules) {
    PyObject* name = PyUnicode_FromStringAndSize(entry.first.data(), entry.first.size());
    if (name == nullptr || PyList_Append(list, name) < 0) {
      Py_XDECREF(name);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(name);
  }
  return list;
}

// _lookup(module, name): the class `name` of `module`, or AttributeError
// naming the closest names.
PyObject* Lookup(PyObject*, PyObject* args) {
  PyObject* module;
  PyObject* name;
  // "UU" makes PyArg_ParseTuple refuse anything but str for both arguments.
  if (!PyArg_ParseTuple(args, "UU:_lookup", &module, &name)) return nullptr;
  const char* moduleName = NameText(module, "a module name");
  const auto* types = moduleName != nullptr ? ModuleTypes(moduleName, module) : nullptr;
  if (types == nullptr) return nullptr;
  Py_ssize_t size = 0;
  const char* wanted = PyUnicode_AsUTF8AndSize(name, &size);
  if (wanted == nullptr) return nullptr;
  try {
    // The whole name: one holding a NUL names nothing here.
    auto it = types->find(std::string(wanted, static_cast<std::size_t>(size)));
    if (it != types->end()) return ClassOf(it->second);
    // Submodule names are offered as hints, although a submodule itself is never returned here.
    Pyrm::NameMatcher matcher(wanted, 1);
    for (const auto& entry : *types) matcher.Offer(entry.first);
    auto sub = gState.namespaces->submodules.find(moduleName);
    if (sub != gState.namespaces->submodules.end()) {
      for (const std::string& child : sub->second) matcher.Offer(child);
    }
    const std::vector<std::string> best = matcher.Best();
    if (best.empty()) {
      PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%U'", module, name);
    } else {
      PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%U'; did you mean '%s'?",
                   module, name, best[0].c_str());
    }
  } catch (...) {
    return RaiseCurrent();
  }
  // Reached only with the AttributeError set above.
  return nullptr;
}

// _module_dir(module): the names of its classes and submodules.
PyObject* ModuleDir(PyObject*, PyObject* module) {
  // METH_O passes any object, so the str check is done here.
  if (!PyUnicode_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "_module_dir wants a module name");
    return nullptr;
  }
  const char* moduleName = NameText(module, "a module name");
  const auto* types = moduleName != nullptr ? ModuleTypes(moduleName, module) : nullptr;
  if (types == nullptr) return nullptr;
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  auto add = [list](const std::string& text) {
    PyObject* item = PyUnicode_FromStringAndSize(text.data(), text.size());
    const int status = item == nullptr ? -1 : PyList_Append(list, item);
    Py_XDECREF(item);
    return status;
  };
  for (const auto& entry : *types) {
    if (add(entry.first) < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  auto sub = gState.namespaces->submodules.find(moduleName);
  if (sub != gState.namespaces->submodules.end()) {
    for (const std::string& child : sub->second) {
      if (add(child) < 0) {
        Py_DECREF(list);
        return nullptr;
      }
    }
  }
  // Classes and submodules end up interleaved in one sorted list.
  if (PyList_Sort(list) < 0) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

PyMethodDef kFunctions[] = {
    {"_module_names", ModuleNames, METH_NOARGS, "The names of the namespace modules, sorted."},
    {"_lookup", Lookup, METH_VARARGS, "_lookup(module, name): the class `name` of `module`."},
    {"_module_dir", ModuleDir, METH_O, "_module_dir(module): its classes' and submodules' names."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace {

// keyword.kwlist of the interpreter the module runs in, read once when the
// module starts (LoadKeywords); never destroyed, as the classes named by it.
std::vector<std::string>& Keywords() {
  if (gState.keywords == nullptr) gState.keywords = new std::vector<std::string>();
  return *gState.keywords;
}

// Stops at the first word that is not text, leaving its error set; any C++ exception becomes a
// Python error instead.
int LoadKeywords() {
  PyObject* list = ImportAttribute("keyword", "kwlist");
  if (list == nullptr) return -1;
  PyObject* items = PySequence_Fast(list, "keyword.kwlist is not a sequence");
  Py_DECREF(list);
  if (items == nullptr) return -1;
  int status = 0;
  try {
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(items); i < n && status == 0; ++i) {
      const char* word = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(items, i));
      if (word == nullptr) {
        status = -1;
      } else {
        Keywords().emplace_back(word);
      }
    }
  } catch (...) {
    status = RaiseCurrentInt();
  }
  Py_DECREF(items);
  return status;
}

}  // namespace

bool IsPythonKeyword(const char* name) noexcept {
  // A linear scan; before LoadKeywords has run the list is empty and nothing counts as a keyword.
  for (const std::string& keyword : Keywords()) {
    if (keyword == name) return true;
  }
  return false;
}

std::string AttributeName(const char* fieldName) {
  std::string name(fieldName);
  if (IsPythonKeyword(fieldName)) name += '_';
  return name;
}

PythonName PythonNameOf(const char* schemaName) {
  const std::string_view name(schemaName);
  // "pyrm.fault.InvalidArgument" gives module "kel.pyrm.fault" when "pyrm.fault" is not registered
  // but the full name is.
  const std::size_t start = QualnameStart(name);
  return PythonName{ModuleOfPrefix(name.substr(0, start == 0 ? 0 : start - 1)),
                    std::string(name.substr(start))};
}

std::string PythonFullName(const char* schemaName) {
  PythonName name = PythonNameOf(schemaName);
  return name.module + "." + name.qualname;
}

const std::vector<const Pyrm::Type*>& NestedTypes(const Pyrm::Type* outer) {
  // A type with no nested types gets this shared empty list; the lists returned stay valid as long
  // as the index does.
  static const std::vector<const Pyrm::Type*> kNone;
  auto it = gState.namespaces->nested.find(outer);
  return it == gState.namespaces->nested.end() ? kNone : it->second;
}

int InitNamespaces(PyObject* module) {
  // The catalogue is loaded first; BuildIndex reads whatever TypeRegistry holds at that point.
  Kel::LoadCatalogue();
  if (LoadKeywords() < 0) return -1;
  try {
    BuildIndex();
  } catch (...) {
    return RaiseCurrentInt();
  }
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel
