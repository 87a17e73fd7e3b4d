// The one way to pass an error up: `auto v = BM_TRY(read());` returns the error of a failed
// `std::expected` from the enclosing function and otherwise yields its value (nothing for
// `std::expected<void, E>`). Both expecteds must have the same error type.
#pragma once
#include <expected>
#include <type_traits>
#include <utility>

namespace bm::system::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace bm::system::detail

// A GNU statement expression (g++ and clang): the value of the last statement is the result.
#define BM_TRY(expr)                                                  \
  ({                                                                  \
    auto bm_try_ = (expr);                                            \
    if (!bm_try_) return std::unexpected(std::move(bm_try_).error()); \
    ::bm::system::detail::take_value(std::move(bm_try_));             \
  })
