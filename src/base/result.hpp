// Failures travel as values: a Result<T> holds either the value or an owned
// message text. Exceptions stay at the edges (thread entries catch and log).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnwick {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).message; }
    Error take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

inline Result<void> success() { return {}; }

}  // namespace tarnwick

// TRY(expr): evaluates a Result; on failure returns its Error from the calling
// function, otherwise yields the value (for Result<void>, yields nothing useful).
#define TRY(expr)                                                              \
    ({                                                                         \
        auto _tarnwick_try = (expr);                                           \
        if (!_tarnwick_try.ok()) return std::move(_tarnwick_try).take_error(); \
        ::tarnwick::detail::unwrap(std::move(_tarnwick_try));                  \
    })

namespace tarnwick::detail {
template <typename T>
T unwrap(Result<T>&& r) {
    return std::move(r).value();
}
inline void unwrap(Result<void>&&) {}
}  // namespace tarnwick::detail
