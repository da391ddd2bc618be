// A value or the error that prevented it. Just enough of C++23's
// std::expected for the load, which must stay C++20.
#pragma once

#include <utility>
#include <variant>

namespace settings {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<E> unexpected(E error) {
  return {std::move(error)};
}

template <class T, class E>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Unexpected<E> failure)                                          // NOLINT: implicit by design
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  // Unchecked, as std::expected's: the caller has asked which it holds, and
  // nothing here can throw.
  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return *std::get_if<0>(&state_); }
  const T& operator*() const { return *std::get_if<0>(&state_); }
  T* operator->() { return std::get_if<0>(&state_); }
  E& error() { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace settings
