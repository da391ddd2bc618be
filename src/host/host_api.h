// The host operations whose form differs between CPython 2.7 and 3.x. This is
// the only place that asks which one it is built for; the load is the same.
#pragma once

#include <Python.h>

#include <string_view>

#include "host/ref.h"

namespace settings::host {

#if PY_MAJOR_VERSION >= 3

inline constexpr const char* kBuiltinsModuleName = "builtins";
// Python 3 has absolute imports only.
inline constexpr long kImportLevel = 0;

inline PyObject* newTextObject(const char* data, Py_ssize_t size) { return PyUnicode_FromStringAndSize(data, size); }
inline void internInPlace(PyObject** text) { PyUnicode_InternInPlace(text); }
inline Ref newInteger(long value) { return Ref::steal(PyLong_FromLong(value)); }

// The thread's record of the exception being handled (sys.exc_info()): new
// references out, stolen references in.
inline void getHandledException(PyObject** type, PyObject** value, PyObject** traceback) {
  PyErr_GetExcInfo(type, value, traceback);
}
inline void setHandledException(PyObject* type, PyObject* value, PyObject* traceback) {
  PyErr_SetExcInfo(type, value, traceback);
}

#else

inline constexpr const char* kBuiltinsModuleName = "__builtin__";
// Python 2's classic import: the importing package first, then the path.
inline constexpr long kImportLevel = -1;

inline PyObject* newTextObject(const char* data, Py_ssize_t size) { return PyString_FromStringAndSize(data, size); }
inline void internInPlace(PyObject** text) { PyString_InternInPlace(text); }
inline Ref newInteger(long value) { return Ref::steal(PyInt_FromLong(value)); }

// CPython 2.7 has no call for this record; it lives in the thread state.
inline void getHandledException(PyObject** type, PyObject** value, PyObject** traceback) {
  PyThreadState* thread = PyThreadState_GET();
  *type = thread->exc_type;
  *value = thread->exc_value;
  *traceback = thread->exc_traceback;
  Py_XINCREF(*type);
  Py_XINCREF(*value);
  Py_XINCREF(*traceback);
}
inline void setHandledException(PyObject* type, PyObject* value, PyObject* traceback) {
  PyThreadState* thread = PyThreadState_GET();
  PyObject* oldType = thread->exc_type;
  PyObject* oldValue = thread->exc_value;
  PyObject* oldTraceback = thread->exc_traceback;
  thread->exc_type = type;
  thread->exc_value = value;
  thread->exc_traceback = traceback;
  Py_XDECREF(oldType);
  Py_XDECREF(oldValue);
  Py_XDECREF(oldTraceback);
}

#endif

// The host's native text type: byte strings on 2.7, str on 3.x.
inline Ref newText(std::string_view text) {
  return Ref::steal(newTextObject(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline void internText(Ref& text) {
  PyObject* object = text.release();
  internInPlace(&object);
  text = Ref::steal(object);
}

// Keeps the thread's record of the exception being handled across a scope:
// whatever is handled inside it is dropped at its end.
class HandledExceptionScope {
 public:
  HandledExceptionScope() { getHandledException(&type_, &value_, &traceback_); }
  ~HandledExceptionScope() { setHandledException(type_, value_, traceback_); }
  HandledExceptionScope(const HandledExceptionScope&) = delete;
  HandledExceptionScope& operator=(const HandledExceptionScope&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace settings::host
