// A small value-or-error type (libstdc++'s std::expected does not build with clang 14).
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "util/error.h"

namespace fw {

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function returning Result can return either a T or an Error directly, as
  // with_capacity does.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // In builds without assertions, std::get on an error throws std::bad_variant_access instead.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // Moves the T out; the Result still reports ok but holds a moved-from value.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Default construction means success.
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { assert(!ok_); return error_; }
  Error&& error() && { assert(!ok_); return std::move(error_); }

 private:
  // Never read while ok_ is true, since error() asserts !ok_.
  Error error_{ErrorKind::invalid_data, {}};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace fw
