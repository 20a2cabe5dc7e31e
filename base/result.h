#pragma once
// Operations return their result together with an error: a short lower-case
// message without a final full stop, which the caller shows after a prefix of
// its own ("Not connected: ", "Addon not installed: ").

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vrn {

class Error {
 public:
  explicit Error(std::string message) : message_(std::make_shared<const std::string>(std::move(message))) {}

  const std::string& message() const { return *message_; }

  // Errors that callers recognise by identity (for example "not connected")
  // are shared values; a copy is the same error, a new one with the same
  // text is not.
  bool sameAs(const Error& other) const { return message_ == other.message_; }

 private:
  std::shared_ptr<const std::string> message_;
};

// Either a value or an error. There is deliberately no conversion to bool, so
// a result cannot be mistaken for a flag by accident: ask ok().
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose: a function returns its value or an Error as it is.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }
  T valueOr(T fallback) const { return ok() ? std::get<0>(state_) : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// The outcome of an operation that produces nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // implicit, as above

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vrn
