// An owned reference to a host object. A raw PyObject* in this binding is
// always borrowed; whatever must be released is held by a Ref, so every early
// return releases what it made.
#pragma once

#include <Python.h>

#include <utility>

namespace settings::host {

// The module is built without exceptions (/EHs-c-), under which MSVC warns
// that it cannot enforce noexcept (C4577). Nothing here throws; the noexcept
// is kept for what it tells containers and readers.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4577)
#endif
class Ref {
 public:
  Ref() = default;
  // Adopts a new reference, as returned by most host calls (null on failure).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Takes a reference of our own on a borrowed pointer.
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over to a host call that steals it.
  PyObject* release() { return std::exchange(object_, nullptr); }
  void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};
#if defined(_MSC_VER)
#pragma warning(pop)
#endif

}  // namespace settings::host
