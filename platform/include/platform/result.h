#pragma once
// The outcome of an operation that can fail: its value, or the Windows error number that says
// why. The type is [[nodiscard]], so a caller that drops an outcome does not build.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "platform/last_error.h"

namespace platform {

// The error side of a result; never ERROR_SUCCESS.
struct Failure {
    ErrorCode code;
};

namespace detail {
[[noreturn]] inline void ResultMisused(const char* what) {
    // Reading the value of a failed result is a programming error: stop where it happened.
    std::fprintf(stderr, "platform::Result: %s\n", what);
    std::abort();
}
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure)
        : state_(std::in_place_index<1>,
                 failure.code == ERROR_SUCCESS ? ERROR_INTERNAL_ERROR : failure.code) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    // ERROR_SUCCESS when it holds a value.
    ErrorCode error() const noexcept { return ok() ? ERROR_SUCCESS : std::get<1>(state_); }

    T& value() & { return Checked(*this); }
    const T& value() const& { return Checked(*this); }
    T* operator->() { return &Checked(*this); }
    const T* operator->() const { return &Checked(*this); }
    T& operator*() & { return Checked(*this); }
    const T& operator*() const& { return Checked(*this); }

  private:
    template <class Self>
    static auto& Checked(Self& self) {
        if (!self.ok())
            detail::ResultMisused("value of a failed result");
        return std::get<0>(self.state_);
    }
    std::variant<T, ErrorCode> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure)
        : error_(failure.code == ERROR_SUCCESS ? ERROR_INTERNAL_ERROR : failure.code) {}

    bool ok() const noexcept { return error_ == ERROR_SUCCESS; }
    explicit operator bool() const noexcept { return ok(); }
    ErrorCode error() const noexcept { return error_; }

  private:
    ErrorCode error_ = ERROR_SUCCESS;
};

// The success of an operation without a value.
inline Result<void> Ok() {
    return {};
}

// The failure that errno describes now.
inline Failure FailureFromErrno() {
    return Failure{ErrorFromErrno(errno)};
}

}  // namespace platform
