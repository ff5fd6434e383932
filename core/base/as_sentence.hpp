// For a caller whose own errors are still sentences: a result with the error's message() in
// place of the error value.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace korvel::base {

template <class T, class E>
std::expected<T, std::string> as_sentence(std::expected<T, E> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace korvel::base
