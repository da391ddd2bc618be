// What one load of settings costs, in an embedded interpreter: the module's
// load rerun on the imported module, a pure-Python module doing the same job
// (generated from the catalogue, compiled once, executed per load), and the
// floor: the host calls a load cannot avoid, with the same arguments, alone.
//
//   load_bench [benchmark flags]          the benchmarks
//   load_bench --write-python DIR         writes the pure-Python settings.py
//   load_bench --where                    prints its interpreter, the module's
//                                         folder and the empty module's
//   load_bench --profile KIND CASE N      N loads of one kind (module, python,
//                                         floor) for one deployment, in
//                                         profiledLoads(), for callgrind's
//                                         --toggle-collect=*profiledLoads*
#include <Python.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/ref.h"
#include "python_source.h"
#include "settings/catalogue.h"

namespace settings::bench {
namespace {

namespace fs = std::filesystem;
using host::Ref;

// The pure-Python module a user would otherwise write.
std::string pythonModuleSource() {
  std::string source = "# The settings module in plain Python, generated from the catalogue.\n";
  // The output keeps catalogue order, one binding per entry. A record type becomes a class
  // statement even if its entry is overridable, because that case is tested first.
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::string name(entry.name);
    if (entry.builtin.kind == ValueKind::RecordType) {
      source += "class " + std::string(entry.builtin.text) + "(object):\n    pass\n";
    } else if (entry.overridable) {
      // Each name gets its own import statement and its own bare except, so a deployment that
      // lacks one name falls back for that name alone, and one that raises falls back for all of
      // them.
      source += "try:\n    from local_settings import " + name + "\nexcept:\n    " + name + " = " +
                tools::pythonValue(entry.builtin) + "\n";
    } else {
      source += name + " = " + tools::pythonValue(entry.builtin) + "\n";
    }
  }
  return source;
}

void fail(const char* what) {
  std::fprintf(stderr, "load_bench: %s\n", what);
  if (PyErr_Occurred()) PyErr_Print();
  std::exit(1);
}

// Hands the reference straight back, so a call can be checked inside an initialiser or an
// assignment; a null one ends the process in fail() and never reaches the caller.
Ref check(Ref object, const char* what) {
  if (!object) fail(what);
  return object;
}

// For the host calls that report failure as -1.
void check(int status, const char* what) {
  if (status < 0) fail(what);
}

// The name serves three times: as the folder under root_, as the suffix of the benchmark's name
// and as the CASE that --profile matches.
struct Deployment {
  const char* name;
  std::string source;  // local_settings.py; empty: none
};

std::vector<Deployment> deployments() {
  std::string all;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.overridable) all += std::string(entry.name) + " = " + tools::pythonValue(entry.builtin) + "\n";
  }
  // The cases take different import paths. With "none" no file is written, so every lookup
  // searches the path and misses. A file that loads stays in sys.modules after its first import.
  // "failing" raises while it runs, so it is not kept and each overridable name runs it again.
  return {{"none", ""},
          {"SERVER_URL", "SERVER_URL = 'https://updates.example.net'\n"},
          {"all_ten", all},
          {"failing", "raise ValueError('broken deployment')\n"}};
}

// Must be built after Py_Initialize(). The three load methods share one signature, so callers
// choose between them by member pointer, and each may be repeated any number of times on the same
// objects.
class Bench {
 public:
  // The order of the steps matters: sys.path is copied before setPath() replaces it, the import
  // comes before findLoad() needs the module, and makeFloor() reads values which that import has
  // bound. The process id keeps concurrent runs in separate folders.
  Bench() : root_(fs::temp_directory_path() / ("settings-bench-" + std::to_string(getpid()))) {
    fs::create_directories(root_);
    PyObject* path = PySys_GetObject(const_cast<char*>("path"));  // borrowed
    stdlib_ = check(Ref::steal(PyList_GetSlice(path, 0, PyList_GET_SIZE(path))), "sys.path");
    setPath({root_ / "start"}, true);
    fs::create_directories(root_ / "start");
    module_ = check(Ref::steal(PyImport_ImportModule("settings")), "import settings");
    // Borrowed: it stays valid because module_ holds the module.
    dict_ = PyModule_GetDict(module_.get());
    findLoad();
    makeFloor();
    python_ = check(Ref::steal(Py_CompileString(pythonModuleSource().c_str(), "settings_py", Py_file_input)),
                    "compiling the pure-Python module");
    pythonDict_ = check(Ref::steal(PyDict_New()), "dict");
    // Evaluated code finds its built-in names through __builtins__, and a class statement reads
    // __name__ to fill in the new class's __module__.
    check(PyDict_SetItemString(pythonDict_.get(), "__builtins__", PyEval_GetBuiltins()), "__builtins__");
    check(PyDict_SetItemString(pythonDict_.get(), "__name__", host::newText("settings_py").get()), "__name__");
  }
  ~Bench() { fs::remove_all(root_); }

  // sys.path as the tool has it: the deployment's folder, the module's,
  // then (optionally) the interpreter's own.
  void setPath(const std::vector<fs::path>& front, bool withStdlib) {
    // A new list is built and swapped in whole. PyList_Append takes a reference of its own, so the
    // temporary texts can go at the end of each statement.
    Ref path = check(Ref::steal(PyList_New(0)), "list");
    for (const fs::path& dir : front) check(PyList_Append(path.get(), host::newText(dir.string()).get()), "sys.path");
    check(PyList_Append(path.get(), host::newText(SETTINGS_BENCH_MODULE_DIR).get()), "sys.path");
    if (withStdlib) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stdlib_.get()); ++i) {
        check(PyList_Append(path.get(), PyList_GET_ITEM(stdlib_.get(), i)), "sys.path");
      }
    }
    check(PySys_SetObject(const_cast<char*>("path"), path.get()), "sys.path");
    PyObject* modules = PyImport_GetModuleDict();
    // A local_settings kept from the previous deployment would satisfy the next import without any
    // search, and the new folder would never be looked at.
    if (PyDict_GetItemString(modules, "local_settings")) {
      check(PyDict_DelItemString(modules, "local_settings"), "sys.modules");
    }
  }

  void useDeployment(const Deployment& deployment) {
    const fs::path dir = root_ / deployment.name;
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the load below imports it.
    if (!deployment.source.empty()) std::ofstream(dir / "local_settings.py") << deployment.source;
    setPath({dir}, true);
    loadModule();  // warm: local_settings compiled, finders' caches filled
  }

  // A search path of `entries` folders, none holding local_settings.
  void usePathOf(int entries) {
    std::vector<fs::path> dirs;
    // Counts from 1 because setPath() adds the module's own folder: for 10 entries this makes 9
    // folders, and for 1 entry none. The interpreter's own path is left out so that the total is
    // exact.
    for (int i = 1; i < entries; ++i) {
      dirs.push_back(root_ / "path" / std::to_string(i));
      fs::create_directories(dirs.back());
    }
    setPath(dirs, false);
    loadModule();
  }

  void loadModule() {
#if PY_MAJOR_VERSION >= 3
    // Runs the definition's exec slot again on the existing module, so the names are rebound in
    // the same dictionary and no new module is created.
    if (PyModule_ExecDef(module_.get(), definition_) < 0) fail("the module's load");
#else
    // The 2.7 entry returns nothing, so a failed load shows only in the error indicator.
    init_();
    if (PyErr_Occurred()) fail("the module's load");
#endif
  }

  void loadPython() {
#if PY_MAJOR_VERSION >= 3
    // The same dictionary serves as globals and locals, which is how module-level code runs; each
    // load rebinds the names left by the one before.
    Ref result = Ref::steal(PyEval_EvalCode(python_.get(), pythonDict_.get(), pythonDict_.get()));
#else
    Ref result = Ref::steal(
        PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(python_.get()), pythonDict_.get(), pythonDict_.get()));
#endif
    if (!result) fail("the pure-Python module");
  }

  // The host calls no load can do without, arguments made beforehand.
  void loadFloor() {
    for (const FloorEntry& entry : floor_) {
      if (entry.overridable) {
        Ref module = Ref::steal(PyObject_CallFunctionObjArgs(import_.get(), localSettings_.get(), dict_, locals_.get(),
                                                             entry.fromlist.get(), level_.get(), nullptr));
        Ref value = module ? Ref::steal(PyObject_GetAttr(module.get(), entry.name.get())) : Ref();
        // A missing module, a missing name and a deployment that raises all end here. A value that
        // was found is dropped too: what gets bound below is always the one prepared by
        // makeFloor().
        if (!value) PyErr_Clear();
      }
      if (entry.classArgs) {
        // Calling type copies the namespace into the new class, so the same argument tuple serves
        // every load.
        Ref cls = Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(&PyType_Type), entry.classArgs.get(), nullptr));
        if (!cls || PyDict_SetItem(dict_, entry.name.get(), cls.get()) < 0) fail("floor class");
      } else if (PyDict_SetItem(dict_, entry.name.get(), entry.value.get()) < 0) {
        fail("floor binding");
      }
    }
  }

 private:
  // Exactly one of value and classArgs is set, and loadFloor() tells a class from a plain value by
  // classArgs.
  struct FloorEntry {
    bool overridable;
    Ref name;
    Ref fromlist;
    Ref value;
    Ref classArgs;
  };

  void findLoad() {
#if PY_MAJOR_VERSION >= 3
    definition_ = PyModule_GetDef(module_.get());
    if (!definition_) fail("the module's definition");
#else
    Ref file = check(Ref::steal(PyObject_GetAttrString(module_.get(), "__file__")), "__file__");
    // RTLD_NOLOAD yields a handle only for a library already in the process, so the entry found is
    // that of the copy the import loaded. The handle is never closed, which keeps init_ valid.
    void* handle = dlopen(PyString_AsString(file.get()), RTLD_NOW | RTLD_NOLOAD);
    init_ = handle ? reinterpret_cast<void (*)()>(dlsym(handle, "initsettings")) : nullptr;
    if (!init_) fail("initsettings");
#endif
  }

  void makeFloor() {
    PyObject* builtins = PyImport_AddModule(host::kBuiltinsModuleName);
    import_ = check(Ref::steal(PyObject_GetAttrString(builtins, "__import__")), "__import__");
    localSettings_ = host::newText("local_settings");
    host::internText(localSettings_);
    locals_ = check(Ref::steal(PyDict_New()), "dict");
    level_ = host::newInteger(host::kImportLevel);
    for (const CatalogueEntry& entry : kSettingsCatalogue) {
      FloorEntry floor{entry.overridable, host::newText(entry.name), Ref(), Ref(), Ref()};
      host::internText(floor.name);
      floor.fromlist = check(Ref::steal(PyList_New(1)), "list");
      // PyList_SET_ITEM steals a reference, so the list is given one of its own and floor.name
      // keeps the other.
      PyList_SET_ITEM(floor.fromlist.get(), 0, Ref::borrow(floor.name.get()).release());
      if (entry.builtin.kind == ValueKind::RecordType) {
        Ref ns = check(Ref::steal(PyDict_New()), "dict");
        check(PyDict_SetItemString(ns.get(), "__module__", host::newText("settings").get()), "__module__");
        check(PyDict_SetItemString(ns.get(), "__qualname__", floor.name.get()), "__qualname__");
        Ref bases = check(Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type))), "tuple");
        floor.classArgs = check(Ref::steal(PyTuple_Pack(3, floor.name.get(), bases.get(), ns.get())), "tuple");
      } else {
        // Takes the object the first import bound, so the floor pays for binding a value but not
        // for making it. A name the load left unbound stops the program here.
        floor.value = check(Ref::borrow(PyDict_GetItem(dict_, floor.name.get())), "value");
      }
      floor_.push_back(std::move(floor));
    }
  }

  fs::path root_;
  Ref stdlib_;
  Ref module_;
  PyObject* dict_ = nullptr;
#if PY_MAJOR_VERSION >= 3
  PyModuleDef* definition_ = nullptr;
#else
  void (*init_)() = nullptr;
#endif
  Ref python_;
  Ref pythonDict_;
  Ref import_;
  Ref localSettings_;
  Ref locals_;
  Ref level_;
  std::vector<FloorEntry> floor_;
};

// Points at the Bench local to main(), which sets it before anything is registered or run.
Bench* g_bench = nullptr;

// Kept out of line so that the function has a symbol of its own to match; the folder setup and the
// warming loads happen in its callers and stay outside the count.
__attribute__((noinline)) void profiledLoads(void (Bench::*load)(), long count) {
  for (long i = 0; i < count; ++i) (g_bench->*load)();
}

template <void (Bench::*load)()>
void perLoad(benchmark::State& state, const Deployment& deployment) {
  // Stays outside the timed loop. The library may call this function several times while it
  // settles on an iteration count, and each call sets up and warms the deployment anew.
  g_bench->useDeployment(deployment);
  for (auto _ : state) (g_bench->*load)();
}

template <void (Bench::*load)()>
void perLoadOverPath(benchmark::State& state) {
  g_bench->usePathOf(static_cast<int>(state.range(0)));
  for (auto _ : state) (g_bench->*load)();
}

}  // namespace
}  // namespace settings::bench

int main(int argc, char** argv) {
  using namespace settings::bench;
  // This mode and the next need only build-time constants and the catalogue, so they return before
  // an interpreter is started.
  if (argc == 2 && std::string(argv[1]) == "--where") {
    std::printf("%s %s %s\n", SETTINGS_BENCH_INTERPRETER, SETTINGS_BENCH_MODULE_DIR, SETTINGS_BENCH_EMPTY_DIR);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--write-python") {
    std::ofstream(fs::path(argv[2]) / "settings.py") << pythonModuleSource();
    return 0;
  }
  Py_Initialize();
  {
    Bench bench;
    g_bench = &bench;
    static const std::vector<Deployment> cases = deployments();
    if (argc == 5 && std::string(argv[1]) == "--profile") {
      const std::string kind = argv[2];
      // Any KIND other than "module" or "python" selects the floor.
      void (Bench::*load)() = kind == "module"   ? &Bench::loadModule
                              : kind == "python" ? &Bench::loadPython
                                                 : &Bench::loadFloor;
      for (const Deployment& deployment : cases) {
        if (deployment.name == std::string(argv[3])) bench.useDeployment(deployment);
      }
      (bench.*load)();
      // One load of the chosen kind has already run above, so its first-time costs are not among
      // the N counted here.
      profiledLoads(load, std::atol(argv[4]));
      return 0;
    }
    for (const Deployment& deployment : cases) {
      benchmark::RegisterBenchmark((std::string("module/") + deployment.name).c_str(), perLoad<&Bench::loadModule>,
                                   deployment)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((std::string("python/") + deployment.name).c_str(), perLoad<&Bench::loadPython>,
                                   deployment)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((std::string("floor/") + deployment.name).c_str(), perLoad<&Bench::loadFloor>,
                                   deployment)
          ->Unit(benchmark::kMicrosecond);
    }
    // These runs vary the length of sys.path instead of the deployment: 1, 10 and 100 folders,
    // none with a local_settings, so each lookup has to go through them all.
    for (const char* kind : {"module", "python", "floor"}) {
      auto* bench = benchmark::RegisterBenchmark((std::string(kind) + "/path").c_str(),
                                                 kind == std::string("module")   ? perLoadOverPath<&Bench::loadModule>
                                                 : kind == std::string("python") ? perLoadOverPath<&Bench::loadPython>
                                                                                 : perLoadOverPath<&Bench::loadFloor>);
      bench->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // The interpreter is never finalized, so the references held by Bench are released at the end of
  // the block above while it is still alive.
  return 0;
}
