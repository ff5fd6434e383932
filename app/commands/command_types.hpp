// The page commands as TypeScript sees them: one declaration of every command's name and the
// shape of its arguments, written from the table, so that a page calling a command with a
// missing or misnamed argument fails to compile. The frontend keeps the text in
// shell/src/bridge/commandTypes.ts; a test holds that file to what the table writes.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel::commands {

namespace detail {

template <class T>
struct TsOptional : std::false_type {};
template <class T>
struct TsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct TsVector : std::false_type {};
template <class T>
struct TsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <class T>
std::string ts_type() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "unknown";
  } else if constexpr (TsVector<T>::value) {
    return "Array<" + ts_type<typename TsVector<T>::Element>() + ">";
  } else if constexpr (json::IsEnum<T>) {
    std::string out;
    for (const auto& v : json::EnumTraits<T>::values) {
      if (!out.empty()) out += " | ";
      out += "'" + std::string(v.name) + "'";
    }
    return out;
  } else {
    static_assert(json::IsRecord<T>, "an argument of a type TypeScript is not told about");
    std::string out = "{ ";
    json::each_field<T>([&](const auto& f) {
      using F = typename std::remove_cvref_t<decltype(f)>::Type;
      if constexpr (TsOptional<F>::value)
        out += std::string(f.key) + "?: " + ts_type<typename TsOptional<F>::Inner>() + " | null; ";
      else
        out += std::string(f.key) + ": " + ts_type<F>() + "; ";
      return true;
    });
    return out + "}";
  }
}

}  // namespace detail

// The TypeScript shape of an argument record: `{ key: type; optionalKey?: type | null; }`.
template <class A>
std::string typescript_arguments() {
  return detail::ts_type<A>();
}

// The whole declaration file.
std::string page_command_types();

}  // namespace korvel::commands
