// The page commands' argument decoder: a command's arguments object read into its record,
// field by field. Apart from the command table so that the fuzz tree can drive it without the
// web shell.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/commands/error.hpp"
#include "core/json/record_tree.hpp"

namespace korvel::commands {

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class A>
inline constexpr char kRecordTag = 0;
}  // namespace detail

// A command without arguments: every arguments object is accepted.
struct NoArguments {};

// Decodes the arguments of `command` into A, field by field in declaration order; the first
// failure ends decoding. A field of optional type is optional, every other one required.
template <class A>
[[nodiscard]] std::expected<A, CommandError> decode_arguments(std::string_view command,
                                                              const nlohmann::json& args) {
  A out{};
  if constexpr (!std::is_same_v<A, NoArguments>) {
    std::optional<CommandError> failure;
    json::each_field<A>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      auto it = args.is_object() ? args.find(f.key) : args.end();
      const bool present = args.is_object() && it != args.end();
      if constexpr (detail::IsOptional<T>::value) {
        if (!present || it->is_null()) return true;
      } else if (!present) {
        failure = CommandError::missing_key(command, f.key);
        return false;
      }
      auto read = json::TreeCodec<T>::read(*it, out.*(f.member));
      if (!read) {
        failure = CommandError::invalid_argument(command, f.key, read.error());
        return false;
      }
      return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
  }
  return out;
}

}  // namespace korvel::commands
