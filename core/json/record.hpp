// Record tables: one declaration per record (key, member, documentation, omission rule)
// and per enumeration (value, string, documentation) from which the typed text reader, the
// exact text writer and the equality are all driven. record_tree.hpp adds the value-tree
// reader and writer and record_schema.hpp the JSON Schema, from the same tables.
//
// To make a type readable, specialise RecordTraits or EnumTraits for it:
//
//   template <> struct json::RecordTraits<McpConfig> {
//     static constexpr std::string_view name = "McpConfig";
//     static constexpr std::string_view doc = "Settings of the embedded MCP server.";
//     static constexpr auto fields = std::make_tuple(
//         json::field("enabled", &McpConfig::enabled, "Serve the MCP endpoint."),
//         json::field("port", &McpConfig::port));
//   };
//
// A record's defaults are those of its default-constructed value. Text reading follows
// the strict rules: an unknown key fails with "unknown field `k`, expected …" (unless the
// record skips unknown keys), a repeated key with "duplicate field `k`", a missing key keeps
// its default (a `required` field fails with "missing field `k`"); a record may also be given as an
// array of its field values in declaration order. Enumerations are read from their exact string, or
// from an object with that one key and a null value.
//
// A member type of your own (a version, a URL) joins by specialising Codec<T> (text read,
// write, equal), TreeCodec<T> and SchemaCodec<T> the way the built-in kinds below do; its
// reader reports failures as ReadFailure{message, consumed} with `stop_after(node)`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/base/json_string.hpp"
#include "core/json/document.hpp"
#include "core/json/messages.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace korvel::json {

// When a writer leaves a member out.
enum class Omit : std::uint8_t {
  kNever,      // always written (an absent optional as null)
  kWhenUnset,  // left out when the optional is absent or the flag is false
};

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  std::string_view doc{};
  Omit omit = Omit::kNever;
  bool required = false;  // has no default: a missing key is an error
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, std::string_view doc = {},
                            Omit omit = Omit::kNever) {
  return Field<R, T>{key, member, doc, omit, false};
}
template <class R, class T>
constexpr Field<R, T> required_field(std::string_view key, T R::*member,
                                     std::string_view doc = {}) {
  return Field<R, T>{key, member, doc, Omit::kNever, true};
}

template <class R>
struct RecordTraits;  // name, doc, fields

template <class E>
struct EnumValue {
  E value;
  std::string_view name;
  std::string_view doc{};
};

template <class E>
struct EnumTraits;  // name, doc, values

template <class T>
concept IsRecord = requires {
  RecordTraits<T>::fields;
};
template <class T>
concept IsEnum = requires {
  EnumTraits<T>::values;
};

// --- table helpers -------------------------------------------------------------------

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;
}

// A record whose traits say `static constexpr bool skip_unknown_fields = true;` passes over
// keys it does not name (stored files that later versions may extend) instead of failing.
template <class R>
constexpr bool skips_unknown_fields() {
  if constexpr (requires { RecordTraits<R>::skip_unknown_fields; }) {
    return RecordTraits<R>::skip_unknown_fields;
  } else {
    return false;
  }
}

// A record whose traits say `static constexpr bool array_length_names_missing_field = true;`
// reports an array that ends before a required field with that field's position, counted
// from 0, as the length ("invalid length 1" for [1] when the second field is the first
// required one left out); otherwise the length is the number of elements given.
template <class R>
constexpr bool array_length_names_missing_field() {
  if constexpr (requires { RecordTraits<R>::array_length_names_missing_field; }) {
    return RecordTraits<R>::array_length_names_missing_field;
  } else {
    return false;
  }
}

template <class R>
const std::array<std::string_view, field_count<R>()>& field_keys() {
  static const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      RecordTraits<R>::fields);
  return keys;
}

template <class R>
std::size_t field_index(std::string_view key) {
  const auto& keys = field_keys<R>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return keys.size();
}

// Calls fn(field) for every field in declaration order while it returns true.
template <class R, class F>
bool each_field(F&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); }, RecordTraits<R>::fields);
}

// Calls fn(field) for the field at `index` and returns its result.
template <class Result, class R, class F>
Result with_field(std::size_t index, F&& fn) {
  Result result{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((i++ == index ? (result = fn(f), true) : false) || ...); },
             RecordTraits<R>::fields);
  return result;
}

template <class E>
const std::vector<std::string_view>& enum_names() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (const auto& v : EnumTraits<E>::values) out.push_back(v.name);
    return out;
  }();
  return names;
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& v : EnumTraits<E>::values) {
    if (v.name == name) return v.value;
  }
  return std::nullopt;
}

template <class E>
std::string_view enum_name(E value) {
  for (const auto& v : EnumTraits<E>::values) {
    if (v.value == value) return v.name;
  }
  return {};
}

// Whether a member with Omit::kWhenUnset is written.
template <class T>
bool is_set(const T&) {
  return true;
}
template <class T>
bool is_set(const std::optional<T>& v) {
  return v.has_value();
}
inline bool is_set(const bool& v) { return v; }

// --- text codecs ---------------------------------------------------------------------

using TextResult = std::expected<void, ReadFailure>;

inline std::unexpected<ReadFailure> fail_at(std::string message, std::size_t consumed) {
  return std::unexpected(ReadFailure{std::move(message), consumed});
}
// Where reading stops when a value has the wrong kind: after a scalar token, before a
// container's bracket.
inline std::size_t stop_after(const Node& n) { return n.is_container() ? n.begin : n.end; }
inline std::unexpected<ReadFailure> fail_type(const Node& n, std::string_view expected) {
  return fail_at(invalid_type(describe(n), expected), stop_after(n));
}

template <class T>
struct Codec;

template <>
struct Codec<bool> {
  static constexpr std::string_view word = "a boolean";
  static TextResult read(const Node& n, bool& out) {
    if (n.kind != Kind::kBool) return fail_type(n, word);
    out = n.boolean;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool equal(bool a, bool b) { return a == b; }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view word = "a string";
  static TextResult read(const Node& n, std::string& out) {
    if (n.kind != Kind::kString) return fail_type(n, word);
    out = n.text;
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

// A path held as bytes; written only when it is valid UTF-8.
template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view word = "path string";
  static constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";
  static TextResult read(const Node& n, std::filesystem::path& out) {
    if (n.kind != Kind::kString) return fail_type(n, word);
    out = n.text;
    return {};
  }
  static void write(Writer& w, const std::filesystem::path& v) {
    if (!base::is_valid_utf8(v.native())) {
      w.fail(std::string(kNotUtf8));
      w.null();
      return;
    }
    w.string(v.native());
  }
  static bool equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
  }
};

template <class I>
struct IntegerWord;
template <>
struct IntegerWord<std::uint8_t> {
  static constexpr std::string_view word = "u8";
};
template <>
struct IntegerWord<std::uint16_t> {
  static constexpr std::string_view word = "u16";
};
template <>
struct IntegerWord<std::uint32_t> {
  static constexpr std::string_view word = "u32";
};
template <>
struct IntegerWord<std::uint64_t> {
  static constexpr std::string_view word = "u64";
};
template <>
struct IntegerWord<std::int32_t> {
  static constexpr std::string_view word = "i32";
};
template <>
struct IntegerWord<std::int64_t> {
  static constexpr std::string_view word = "i64";
};

// Integers: only integer literals, within the type's range.
template <class I>
requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)struct Codec<I> {
  static constexpr std::string_view word = IntegerWord<I>::word;
  // Converts an unsigned or negative integer; nullopt when out of range.
  static std::optional<I> fit_unsigned(std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return std::nullopt;
    return static_cast<I>(v);
  }
  static std::optional<I> fit_negative(std::int64_t v) {
    if constexpr (std::is_unsigned_v<I>) {
      return std::nullopt;
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return std::nullopt;
      return static_cast<I>(v);
    }
  }
  static TextResult read(const Node& n, I& out) {
    if (n.kind == Kind::kUint) {
      auto v = fit_unsigned(n.uint);
      if (!v) return fail_at(invalid_value(found_integer(n.uint), word), n.end);
      out = *v;
      return {};
    }
    if (n.kind == Kind::kInt) {
      auto v = fit_negative(n.sint);
      if (!v) return fail_at(invalid_value(found_integer(n.sint), word), n.end);
      out = *v;
      return {};
    }
    return fail_type(n, word);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.uint(v);
    } else {
      w.sint(v);
    }
  }
  static bool equal(I a, I b) { return a == b; }
};

template <>
struct Codec<double> {
  static constexpr std::string_view word = "f64";
  static TextResult read(const Node& n, double& out) {
    switch (n.kind) {
      case Kind::kUint: out = static_cast<double>(n.uint); return {};
      case Kind::kInt: out = static_cast<double>(n.sint); return {};
      case Kind::kDouble: out = n.real; return {};
      default: return fail_type(n, word);
    }
  }
  static void write(Writer& w, double v) { w.number(v); }
  // Numeric: 0.0 equals -0.0, NaN equals nothing.
  static bool equal(double a, double b) { return a == b; }
};

// Any JSON value, kept as a tree.
template <>
struct Codec<Value> {
  static TextResult read(const Node& n, Value& out);
  static void write(Writer& w, const Value& v);
  static bool equal(const Value& a, const Value& b);
};

template <class T>
struct Codec<std::optional<T>> {
  static TextResult read(const Node& n, std::optional<T>& out) {
    if (n.kind == Kind::kNull) {
      out.reset();
      return {};
    }
    T v{};
    auto r = Codec<T>::read(n, v);
    if (!r) return r;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Codec<T>::equal(*a, *b);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view word = "a sequence";
  static TextResult read(const Node& n, std::vector<T>& out) {
    if (n.kind != Kind::kArray) return fail_type(n, word);
    out.clear();
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
      T v{};
      auto r = Codec<T>::read(item, v);
      if (!r) return r;
      out.push_back(std::move(v));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
  static bool equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Codec<T>::equal(a[i], b[i])) return false;
    }
    return true;
  }
};

// Maps with text keys: any key; a repeated key replaces the earlier value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view word = "a map";
  static TextResult read(const Node& n, std::map<std::string, T>& out) {
    if (n.kind != Kind::kObject) return fail_type(n, word);
    out.clear();
    for (const auto& m : n.members) {
      T v{};
      auto r = Codec<T>::read(m.value, v);
      if (!r) return r;
      out.insert_or_assign(m.key, std::move(v));
    }
    return {};
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
  static bool equal(const std::map<std::string, T>& a, const std::map<std::string, T>& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia->first != ib->first || !Codec<T>::equal(ia->second, ib->second)) return false;
    }
    return true;
  }
};

template <class E>
requires IsEnum<E>
struct Codec<E> {
  static TextResult read(const Node& n, E& out) {
    const auto& names = enum_names<E>();
    if (n.kind == Kind::kString) {
      auto v = enum_from_name<E>(n.text);
      if (!v) return fail_at(unknown_variant(n.text, names), n.end);
      out = *v;
      return {};
    }
    if (n.kind == Kind::kObject && !n.members.empty()) {
      const auto& m = n.members.front();
      auto v = enum_from_name<E>(m.key);
      if (!v) return fail_at(unknown_variant(m.key, names), m.key_end);
      if (m.value.kind != Kind::kNull) return fail_type(m.value, "unit");
      if (n.members.size() > 1) return fail_at("expected value", m.after_value);
      out = *v;
      return {};
    }
    // The reader looked at the value's first byte (or the closing brace of {}) and found
    // nothing it could take.
    auto at = n.kind == Kind::kObject ? n.end : n.begin + 1;
    return fail_at("expected value", at);
  }
  static void write(Writer& w, E v) { w.string(enum_name(v)); }
  static bool equal(E a, E b) { return a == b; }
};

template <class R>
requires IsRecord<R>
struct Codec<R> {
  static std::string word() { return "struct " + std::string(RecordTraits<R>::name); }

  static TextResult read(const Node& n, R& out) {
    constexpr std::size_t kFields = field_count<R>();
    if (n.kind == Kind::kObject) {
      std::array<bool, kFields> seen{};
      for (const auto& m : n.members) {
        auto index = field_index<R>(m.key);
        if (index == kFields) {
          if constexpr (skips_unknown_fields<R>()) continue;
          return fail_at(unknown_field(m.key, field_keys<R>()), m.key_end);
        }
        if (seen[index]) return fail_at(duplicate_field(m.key), m.key_end);
        seen[index] = true;
        auto r = with_field<TextResult, R>(index, [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Type;
          return Codec<T>::read(m.value, out.*(f.member));
        });
        if (!r) return r;
      }
      std::size_t i = 0;
      std::optional<std::string_view> missing;
      each_field<R>([&](const auto& f) {
        if (f.required && !seen[i] && !missing) missing = f.key;
        ++i;
        return true;
      });
      // The reader stops before the closing brace.
      if (missing) return fail_at(missing_field(*missing), n.end - 1);
      return {};
    }
    if (n.kind == Kind::kArray) {
      auto count = std::min(n.items.size(), kFields);
      for (std::size_t index = 0; index < count; ++index) {
        auto r = with_field<TextResult, R>(index, [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Type;
          return Codec<T>::read(n.items[index], out.*(f.member));
        });
        if (!r) return r;
      }
      if (n.items.size() > kFields)
        return fail_at("trailing characters", n.items[kFields].begin + 1);
      // The expectation names all the record's fields, as the array form is written.
      if (auto missing = missing_in_array(n.items.size())) {
        auto length = array_length_names_missing_field<R>() ? *missing : n.items.size();
        return fail_at("invalid length " + std::to_string(length) + ", expected " + word() +
                           " with " + std::to_string(kFields) + " elements",
                       n.end - 1);
      }
      return {};
    }
    return fail_type(n, word());
  }

  // With `present` elements given: the position of the first required field without a
  // value, else nullopt.
  static std::optional<std::size_t> missing_in_array(std::size_t present) {
    std::size_t i = 0;
    std::optional<std::size_t> missing;
    each_field<R>([&](const auto& f) {
      if (f.required && i >= present && !missing) missing = i;
      ++i;
      return true;
    });
    return missing;
  }

  static void write(Writer& w, const R& v) {
    w.begin_object();
    each_field<R>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      if (f.omit == Omit::kWhenUnset && !is_set(v.*(f.member))) return true;
      w.key(f.key);
      Codec<T>::write(w, v.*(f.member));
      return true;
    });
    w.end_object();
  }

  static bool equal(const R& a, const R& b) {
    return each_field<R>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      return Codec<T>::equal(a.*(f.member), b.*(f.member));
    });
  }
};

// Reads a whole document into `out` (start from defaults): syntax, then the typed read,
// then trailing text. The failure text ends with " at line L column C".
template <class T>
[[nodiscard]] std::expected<T, std::string> read_text(std::string_view text,
                                                      ReadOptions options = {}) {
  std::size_t end = 0;
  auto node = parse_value(text, &end, options);
  if (!node) return std::unexpected(message_with_position(text, node.error()));
  T out{};
  auto r = Codec<T>::read(*node, out);
  if (!r) return std::unexpected(message_with_position(text, r.error()));
  auto t = check_trailing(text, end);
  if (!t) return std::unexpected(message_with_position(text, t.error()));
  return out;
}

// Writes a value; nullopt text when a value writer refused (see Writer::fail).
template <class T>
[[nodiscard]] std::expected<std::string, std::string> write_text(const T& value, Layout layout) {
  Writer w(layout);
  Codec<T>::write(w, value);
  if (w.error()) return std::unexpected(*w.error());
  return w.take();
}

template <class T>
bool equal(const T& a, const T& b) {
  return Codec<T>::equal(a, b);
}

}  // namespace korvel::json
