// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sim {

// What went wrong, in words for the person who set the simulation up.
struct Error {
    std::string message;
};

// The outcome of a simulator operation that can fail: its value, or an Error. The one way the
// simulator reports failures (Result<> for operations without a value).
template <typename T = std::monostate>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}              // NOLINT: a value is a success
    Result(Error error) : error_(std::move(error.message)) {}  // NOLINT: and an Error a failure

    bool Ok() const noexcept { return value_.has_value(); }
    const T& Value() const& { return *value_; }
    T&& Value() && { return std::move(*value_); }
    const std::string& ErrorMessage() const noexcept { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

inline Result<> Success() {
    return Result<>(std::monostate{});
}

}  // namespace sim
