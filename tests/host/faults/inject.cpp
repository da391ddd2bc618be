// LD_PRELOAD library: makes the N-th fallible host call that the module
// under test (SETTINGS_FAULT_MODULE, a path) makes fail as if memory ran out,
// with MemoryError set; its text names the call, so that a test can tell
// which failure reached the importer. Calls from anywhere else pass straight
// through, so the shipped binary is tested unchanged.
//
//   SETTINGS_FAULT_AT=N     fail the N-th call (0: fail none, only count)
//   SETTINGS_FAULT_THEN=M   and the M-th call after that one, too
//
// A test reads and steers it through ctypes: settings_fault_calls(),
// settings_fault_failed() (the names of the calls failed, joined by ", ")
// and settings_fault_disarm().
//
// No interpreter headers: host objects are opaque here, so one library
// serves every interpreter.
#include <dlfcn.h>
#include <link.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Object = void*;
using Size = std::intptr_t;

struct Range {
  std::uintptr_t low;
  std::uintptr_t high;
  bool target;
};

Range g_known[256];
int g_knownCount = 0;
char g_target[4096];
long g_calls = 0;
long g_failAt = 0;
long g_then = 0;
char g_failed[256];  // the failed calls' names, in order

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  if (const char* at = std::getenv("SETTINGS_FAULT_AT")) g_failAt = std::atol(at);
  if (const char* then = std::getenv("SETTINGS_FAULT_THEN")) g_then = std::atol(then);
  if (const char* module = std::getenv("SETTINGS_FAULT_MODULE")) {
    if (!realpath(module, g_target)) g_target[0] = '\0';
  }
}

struct Search {
  const void* base;
  std::uintptr_t low;
  std::uintptr_t high;
};

int spanOf(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (reinterpret_cast<const void*>(info->dlpi_addr) != search->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->low == 0 || start < search->low) search->low = start;
    if (start + segment.p_memsz > search->high) search->high = start + segment.p_memsz;
  }
  return 1;
}

// Whether the call comes from the module under test. Each object that calls
// is looked up once; the interpreter itself is by far the busiest caller.
bool fromTarget(void* caller) {
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0; i < g_knownCount; ++i) {
    if (address >= g_known[i].low && address < g_known[i].high) return g_known[i].target;
  }
  Dl_info info;
  if (!dladdr(caller, &info) || g_knownCount == 256) return false;
  Search search{info.dli_fbase, 0, 0};
  dl_iterate_phdr(spanOf, &search);
  // The main program's base is 0 in dladdr's terms on some systems.
  if (search.high == 0) return false;
  char path[4096];
  const bool target = g_target[0] && info.dli_fname && realpath(info.dli_fname, path) && !std::strcmp(path, g_target);
  g_known[g_knownCount++] = Range{search.low, search.high, target};
  return target;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts a call from the module; true when this one is to fail, with
// MemoryError set.
bool failHere(void* caller, const char* name) {
  setUp();
  if (!fromTarget(caller)) return false;
  ++g_calls;
  const bool first = g_failAt != 0 && g_calls == g_failAt;
  const bool then = g_failAt != 0 && g_then != 0 && g_calls == g_failAt + g_then;
  if (!first && !then) return false;
  if (g_failed[0]) std::strncat(g_failed, ", ", sizeof g_failed - std::strlen(g_failed) - 1);
  std::strncat(g_failed, name, sizeof g_failed - std::strlen(g_failed) - 1);
  static auto setString = reinterpret_cast<void (*)(Object, const char*)>(dlsym(RTLD_DEFAULT, "PyErr_SetString"));
  static auto memoryError = static_cast<Object*>(dlsym(RTLD_DEFAULT, "PyExc_MemoryError"));
  setString(*memoryError, name);
  return true;
}

}  // namespace

#define CALLER __builtin_return_address(0)

// A wrapper per host call that can fail: null or -1 when it is made to.
#define WRAP(Return, failure, name, params, args)     \
  extern "C" Return name params {                     \
    static auto next = real<Return(*) params>(#name); \
    if (failHere(CALLER, #name)) return failure;      \
    return next args;                                 \
  }

WRAP(Object, nullptr, PyString_FromStringAndSize, (const char* s, Size n), (s, n))
WRAP(Object, nullptr, PyUnicode_FromStringAndSize, (const char* s, Size n), (s, n))
WRAP(long, -1, PyObject_Hash, (Object o), (o))
WRAP(Object, nullptr, PyInt_FromLong, (long v), (v))
WRAP(Object, nullptr, PyLong_FromLong, (long v), (v))
WRAP(Object, nullptr, PyList_New, (Size n), (n))
WRAP(Object, nullptr, PyDict_New, (), ())
WRAP(int, -1, PyDict_SetItem, (Object d, Object k, Object v), (d, k, v))
WRAP(int, -1, PyDict_SetItemString, (Object d, const char* k, Object v), (d, k, v))
WRAP(Object, nullptr, PyObject_GetAttr, (Object o, Object n), (o, n))
WRAP(int, -1, PyObject_SetAttrString, (Object o, const char* n, Object v), (o, n, v))
WRAP(Object, nullptr, PyObject_GetItem, (Object o, Object k), (o, k))
WRAP(Object, nullptr, PyObject_Call, (Object f, Object a, Object k), (f, a, k))
WRAP(Object, nullptr, PyImport_AddModule, (const char* n), (n))
WRAP(Object, nullptr, PyImport_AddModuleRef, (const char* n), (n))
WRAP(Object, nullptr, Py_InitModule4_64, (const char* n, void* m, const char* d, Object s, int v), (n, m, d, s, v))
WRAP(Object, nullptr, PyModule_GetDict, (Object m), (m))
WRAP(Object, nullptr, PyCode_NewEmpty, (const char* file, const char* function, int line), (file, function, line))
WRAP(Object, nullptr, PyFrame_New, (Object thread, Object code, Object globals, Object locals),
     (thread, code, globals, locals))
WRAP(int, -1, PyTraceBack_Here, (Object frame), (frame))

// The variadic ones take their arguments along; our callers pass few.
constexpr int kMostArgs = 16;

extern "C" Object PyTuple_Pack(Size n, ...) {
  static auto next = real<Object (*)(Size, ...)>("PyTuple_Pack");
  if (n > kMostArgs) std::abort();
  Object a[kMostArgs] = {};
  va_list list;
  va_start(list, n);
  for (Size i = 0; i < n; ++i) a[i] = va_arg(list, Object);
  va_end(list);
  if (failHere(CALLER, "PyTuple_Pack")) return nullptr;
  return next(n, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

extern "C" Object PyObject_CallFunctionObjArgs(Object callable, ...) {
  static auto next = real<Object (*)(Object, ...)>("PyObject_CallFunctionObjArgs");
  Object a[kMostArgs + 1] = {};
  va_list list;
  va_start(list, callable);
  for (int i = 0;; ++i) {
    if (i == kMostArgs) std::abort();
    if (!(a[i] = va_arg(list, Object))) break;
  }
  va_end(list);
  if (failHere(CALLER, "PyObject_CallFunctionObjArgs")) return nullptr;
  return next(callable, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
              a[15], nullptr);
}

extern "C" __attribute__((visibility("default"))) long settings_fault_calls() { return g_calls; }
extern "C" __attribute__((visibility("default"))) const char* settings_fault_failed() { return g_failed; }
extern "C" __attribute__((visibility("default"))) void settings_fault_disarm() { g_failAt = 0; }
