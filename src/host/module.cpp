// The module `settings` for CPython: the entry the interpreter calls, and the
// load's host (the module's namespace, its values and local_settings).
#include <Python.h>
#include <frameobject.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "host/catalogue_texts.h"
#include "host/host_api.h"
#include "host/ref.h"
#include "settings/catalogue.h"
#include "settings/load.h"

namespace settings::host {
namespace {

// The line of the traceback entry of a failed load tells where it stopped:
// one line per step of the entry, and one per step of each catalogue entry.
enum class InitStep { CreateModule = 1, SetBuiltins = 2, MakeConstants = 3, FindBases = 4 };
constexpr int lineOf(InitStep step) { return static_cast<int>(step); }
constexpr int lineOf(const LoadStop& stop) {
  return 100 + 10 * static_cast<int>(catalogueIndex(*stop.entry) + 1) + (stop.step == LoadStep::Make ? 1 : 2);
}

// Everything one load needs, made afresh by each load and dropped after it.
// Each text exists once, so equal texts are one object wherever they stand.
class LoadConstants {
 public:
  bool make() {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      if (!(texts_[i] = makeText(kTexts[i], kInternedTexts[i]))) return false;
    }
    for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
      const BuiltinValue& builtin = kSettingsCatalogue[i].builtin;
      if (builtin.kind == ValueKind::Integer && !(integers_[i] = newInteger(builtin.integer))) return false;
    }
    return static_cast<bool>(importLevel_ = newInteger(kImportLevel));
  }

  PyObject* text(TextIndex index) const { return texts_[index].get(); }
  PyObject* name(const CatalogueEntry& entry) const { return text(kEntryTexts[catalogueIndex(entry)].name); }
  PyObject* host(HostName name) const { return text(kHostNameTexts[static_cast<std::size_t>(name)]); }
  PyObject* integer(const CatalogueEntry& entry) const { return integers_[catalogueIndex(entry)].get(); }
  PyObject* importLevel() const { return importLevel_.get(); }

 private:
  static Ref makeText(std::string_view text, bool interned) {
    Ref object = newText(text);
    if (!object) return object;
    if (interned) internText(object);
    // Hashed once here, so that no dictionary operation of the load has to.
    if (PyObject_Hash(object.get()) == -1) return Ref();
    return object;
  }

  std::array<Ref, kTexts.size()> texts_;
  std::array<Ref, kSettingsCatalogue.size()> integers_;
  Ref importLevel_;
};

// One load, and its host: the module's dictionary is the namespace and
// local_settings the override source. The load holds a reference of its own
// to everything it uses besides the module: local_settings' code may drop
// every other one, even sys.modules'.
struct ModuleLoad {
  using Value = Ref;

  Ref dict;
  Ref builtins;
  LoadConstants constants;
  Ref bases;  // (object,)

  // local_settings, imported anew for every name as `from local_settings
  // import NAME` would. The host's import machinery keeps a module that
  // loaded.
  Ref lookup(const CatalogueEntry& entry) const {
    // Whatever goes wrong in here leaves the thread's exception state as it was.
    HandledExceptionScope keep;
    Ref value = importName(entry);
    if (!value) PyErr_Clear();
    return value;
  }

  Ref make(const CatalogueEntry& entry) const {
    const EntryTexts& texts = kEntryTexts[catalogueIndex(entry)];
    switch (entry.builtin.kind) {
      case ValueKind::Boolean: return Ref::borrow(entry.builtin.boolean ? Py_True : Py_False);
      case ValueKind::Integer: return Ref::borrow(constants.integer(entry));
      case ValueKind::Text: return Ref::borrow(constants.text(texts.text));
      case ValueKind::TextList: {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(entry.builtin.texts.size())));
        if (!list) return list;
        for (std::size_t k = 0; k < entry.builtin.texts.size(); ++k) {
          PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k),
                          Ref::borrow(constants.text(texts.items[k])).release());
        }
        return list;
      }
      case ValueKind::RecordType: return makeClass(constants.text(texts.text));
    }
    PyErr_SetString(PyExc_SystemError, "settings: no built-in value of that kind");
    return Ref();
  }

  bool bind(const CatalogueEntry& entry, Ref value) const {
    return PyDict_SetItem(dict.get(), constants.name(entry), value.get()) == 0;
  }

 private:
  Ref importName(const CatalogueEntry& entry) const {
    PyObject* name = constants.name(entry);
    Ref fromlist = Ref::steal(PyList_New(1));
    if (!fromlist) return Ref();
    PyList_SET_ITEM(fromlist.get(), 0, Ref::borrow(name).release());
    // Fetched anew each time: a deployment may have replaced it meanwhile.
    Ref import = Ref::steal(PyObject_GetAttr(builtins.get(), constants.host(HostName::Import)));
    if (!import) return Ref();
    Ref locals = Ref::steal(PyDict_New());
    if (!locals) return Ref();
    Ref module =
        Ref::steal(PyObject_CallFunctionObjArgs(import.get(), constants.host(HostName::LocalSettings), dict.get(),
                                                locals.get(), fromlist.get(), constants.importLevel(), nullptr));
    if (!module) return Ref();
    Ref value = Ref::steal(PyObject_GetAttr(module.get(), name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
      // Catalogue names are literals, so NUL-terminated.
      PyErr_Format(PyExc_ImportError, "cannot import name %.230s", entry.name.data());
    }
    return value;
  }

  // As the class statement does: a fresh namespace, a metaclass from it or
  // from the bases, and a call of that metaclass.
  Ref makeClass(PyObject* name) const {
    const LoadConstants& c = constants;
    Ref ns = Ref::steal(PyDict_New());
    if (!ns || PyDict_SetItem(ns.get(), c.host(HostName::Module), c.host(HostName::Settings)) < 0 ||
        PyDict_SetItem(ns.get(), c.host(HostName::Qualname), name) < 0) {
      return Ref();
    }
    Ref metaclass = Ref::steal(PyObject_GetItem(ns.get(), c.host(HostName::Metaclass)));
    if (!metaclass) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) return Ref();
      PyErr_Clear();
      if (!(metaclass = metaclassOfBases())) return Ref();
    }
    Ref args = Ref::steal(PyTuple_Pack(3, name, bases.get(), ns.get()));
    if (!args) return args;
    return Ref::steal(PyObject_Call(metaclass.get(), args.get(), nullptr));
  }

  // The most derived of the bases' metaclasses, starting from `type`.
  Ref metaclassOfBases() const {
    PyTypeObject* winner = &PyType_Type;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases.get()); ++i) {
      PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases.get(), i));
      if (PyType_IsSubtype(winner, candidate)) continue;
      if (!PyType_IsSubtype(candidate, winner)) {
        PyErr_SetString(PyExc_TypeError, "metaclass conflict among the bases of Args");
        return Ref();
      }
      winner = candidate;
    }
    return Ref::borrow(reinterpret_cast<PyObject*>(winner));
  }
};

// Sets the error being raised aside for a scope and puts it back at its end,
// dropping whatever error the scope itself raised.
class PendingErrorScope {
 public:
  PendingErrorScope() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~PendingErrorScope() {
    PyErr_Clear();
    PyErr_Restore(type_, value_, traceback_);
  }
  PendingErrorScope(const PendingErrorScope&) = delete;
  PendingErrorScope& operator=(const PendingErrorScope&) = delete;

 private:
  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
};

// The frame of the traceback entry; null if memory runs out making it.
Ref tracebackFrame(PyObject* module, int line) {
  Ref globals = module ? Ref::borrow(PyModule_GetDict(module)) : Ref::steal(PyDict_New());
  Ref locals = Ref::steal(PyDict_New());
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("settings", "init settings", line)));
  if (!globals || !locals || !code || (module && PyDict_SetItemString(locals.get(), "module", module) < 0)) {
    return Ref();
  }
  return Ref::steal(reinterpret_cast<PyObject*>(
      PyFrame_New(PyThreadState_GET(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), locals.get())));
}

// Leaves the error set, with a traceback entry "init settings" in file
// `settings` whose line tells where the load stopped. The entry's frame
// keeps the module (and so the names bound so far) for post-mortems.
int failLoad(PyObject* module, int line) {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init settings");
  Ref frame;
  {
    // Running out of memory here costs the traceback entry, never the error.
    PendingErrorScope keep;
    frame = tracebackFrame(module, line);
  }
  if (!frame) return -1;
  // Our own references to the error: should adding the entry fail as well
  // (2.7 then raises MemoryError in its place), the error goes on without it.
  PyObject* parts[3];
  PyErr_Fetch(&parts[0], &parts[1], &parts[2]);
  Ref error[] = {Ref::borrow(parts[0]), Ref::borrow(parts[1]), Ref::borrow(parts[2])};
  PyErr_Restore(parts[0], parts[1], parts[2]);
  if (PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get())) < 0) {
    PyErr_Clear();
    PyErr_Restore(error[0].release(), error[1].release(), error[2].release());
  }
  return -1;
}

// Steps 2 to 5 of a load, into a module that its caller holds throughout: 0,
// or -1 with the error set. Nothing in it throws: the binding is built
// without exceptions.
int execSettings(PyObject* module) {
  ModuleLoad load{Ref::borrow(PyModule_GetDict(module)), {}, {}, {}};
  if (!load.dict) return failLoad(module, lineOf(InitStep::CreateModule));
  load.builtins = builtinsModule();
  if (!load.builtins || PyObject_SetAttrString(module, "__builtins__", load.builtins.get()) < 0) {
    return failLoad(module, lineOf(InitStep::SetBuiltins));
  }
  if (!load.constants.make()) return failLoad(module, lineOf(InitStep::MakeConstants));

  Ref object = Ref::steal(PyObject_GetAttr(load.builtins.get(), load.constants.host(HostName::Object)));
  if (!object && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "object");
  }
  if (!object || !(load.bases = Ref::steal(PyTuple_Pack(1, object.get())))) {
    return failLoad(module, lineOf(InitStep::FindBases));
  }

  if (const LoadResult stop = loadSettings(load)) return failLoad(module, lineOf(*stop));
  return 0;
}

// The module has no functions.
PyMethodDef kNoMethods[] = {{nullptr, nullptr, 0, nullptr}};

#if PY_MAJOR_VERSION < 3

// CPython 2.7 leaves a module whose init failed in sys.modules, where the
// next import would find it half filled and report success. Take it out, as
// the interpreter does for a Python module whose import failed. It is found
// by what it is, not by its name (inside a package it bears the package's),
// so that nothing here needs memory: this runs when memory may have run out.
void forgetModule(PyObject* module) {
  PendingErrorScope keep;
  PyObject* modules = PyImport_GetModuleDict();
  Py_ssize_t at = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(modules, &at, &key, &value)) {
    if (value != module) continue;
    // Removing an entry under a text key, hashed already, allocates nothing.
    PyDict_DelItem(modules, Ref::borrow(key).get());
    at = 0;  // the dictionary changed: look through it afresh
  }
}

#endif

}  // namespace
}  // namespace settings::host

// The host's PyMODINIT_FUNC exports the entry on Windows; before 3.9 it left
// its visibility to the build, which hides everything else.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#if PY_MAJOR_VERSION >= 3

namespace {
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(settings::host::execSettings)},
#if PY_VERSION_HEX >= 0x030C0000
    // Nothing is shared between interpreters, so each may have its own GIL.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#if PY_VERSION_HEX >= 0x030D0000
    // Nor between threads: the module keeps no state of its own to share.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};
// No state of its own: everything a load needs lives in the module, so every
// import, reload and sub-interpreter gets a load of its own.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "settings", nullptr, 0, settings::host::kNoMethods, kSlots, nullptr, nullptr, nullptr};
}  // namespace

PyMODINIT_FUNC PyInit_settings() { return PyModuleDef_Init(&kModuleDef); }

#else

PyMODINIT_FUNC initsettings() {
  using namespace settings::host;
  // Only sys.modules holds the new module, and local_settings may take it out.
  Ref module = Ref::borrow(Py_InitModule4("settings", kNoMethods, nullptr, nullptr, PYTHON_API_VERSION));
  if (!module) {
    failLoad(nullptr, lineOf(InitStep::CreateModule));
    return;
  }
  if (execSettings(module.get()) < 0) forgetModule(module.get());
}

#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
