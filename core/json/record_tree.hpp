// The value-tree reader and writer of every type with a record table (record.hpp). For
// .cpp files only: it includes the whole nlohmann header.
//
// The tree reader takes an object's members in ascending key order and words its failures
// without positions: "invalid type: {found}, expected {kind}", "invalid value: …",
// "unknown field …", "unknown variant …", "missing field …", "invalid value: map, expected
// map with a single key" (an enumeration object without exactly one member) and "invalid
// length {n}, expected fewer elements in array" (an array longer than its record).
#pragma once

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"

namespace korvel::json {

using TreeResult = std::expected<void, std::string>;

// Collects the first failure of a tree writer (a path that is not UTF-8).
struct TreeWriteErrors {
  // Writers carry on after a failure and may report several; the earliest message is kept.
  std::optional<std::string> first;
  void fail(std::string message) {
    if (!first) first = std::move(message);
  }
};

inline std::unexpected<std::string> tree_type_error(const nlohmann::json& v,
                                                    std::string_view expected) {
  return std::unexpected(invalid_type(describe(v), expected));
}

template <class T>
struct TreeCodec;

template <>
struct TreeCodec<bool> {
  static TreeResult read(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return tree_type_error(v, Codec<bool>::word);
    out = v.get<bool>();
    return {};
  }
  static nlohmann::json write(bool v, TreeWriteErrors&) { return v; }
};

template <>
struct TreeCodec<std::string> {
  static TreeResult read(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return tree_type_error(v, Codec<std::string>::word);
    out = v.get_ref<const std::string&>();
    return {};
  }
  static nlohmann::json write(const std::string& v, TreeWriteErrors&) { return v; }
};

template <>
struct TreeCodec<std::filesystem::path> {
  static TreeResult read(const nlohmann::json& v, std::filesystem::path& out) {
    if (!v.is_string()) return tree_type_error(v, Codec<std::filesystem::path>::word);
    out = v.get_ref<const std::string&>();
    return {};
  }
  // A path with invalid UTF-8 records a failure and yields null as a filler, so the rest of the
  // tree is still built; `to_tree_of` then returns the message instead of that tree.
  static nlohmann::json write(const std::filesystem::path& v, TreeWriteErrors& errors) {
    if (!base::is_valid_utf8(v.native())) {
      errors.fail(std::string(Codec<std::filesystem::path>::kNotUtf8));
      return nullptr;
    }
    return v.native();
  }
};

template <class I>
requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)struct TreeCodec<I> {
  static TreeResult read(const nlohmann::json& v, I& out) {
    constexpr auto word = Codec<I>::word;
    // Unsigned must be tested first, because `is_number_integer` is also true for unsigned
    // numbers. In the other order 18446744073709551615 would be fetched as a signed -1.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      auto fit = Codec<I>::fit_unsigned(u);
      if (!fit) return std::unexpected(invalid_value(found_integer(u), word));
      out = *fit;
      return {};
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      // A tree built from a C++ `int` stores 5 as a signed number, so non-negative values here
      // take the same range check as unsigned ones.
      auto fit = s >= 0 ? Codec<I>::fit_unsigned(static_cast<std::uint64_t>(s))
                        : Codec<I>::fit_negative(s);
      if (!fit) return std::unexpected(invalid_value(found_integer(s), word));
      out = *fit;
      return {};
    }
    // Floating-point numbers end here too: 3.0 is refused, not truncated to 3.
    return tree_type_error(v, word);
  }
  // Non-negative values are stored as unsigned numbers, negative ones as signed.
  static nlohmann::json write(I v, TreeWriteErrors&) {
    if constexpr (std::is_unsigned_v<I>) {
      return static_cast<std::uint64_t>(v);
    } else {
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return static_cast<std::int64_t>(v);
    }
  }
};

template <>
struct TreeCodec<double> {
  static TreeResult read(const nlohmann::json& v, double& out) {
    // Integers pass as well, so 3 is read as 3.0; beyond 2^53 the conversion can round.
    if (!v.is_number()) return tree_type_error(v, Codec<double>::word);
    out = v.get<double>();
    return {};
  }
  static nlohmann::json write(double v, TreeWriteErrors&) { return v; }
};

template <>
struct TreeCodec<Value> {
  static TreeResult read(const nlohmann::json& v, Value& out) {
    out = Value(v);
    return {};
  }
  static nlohmann::json write(const Value& v, TreeWriteErrors&) { return v.tree(); }
};

template <class T>
struct TreeCodec<std::optional<T>> {
  // Null clears the value. Otherwise the content is read into a local first, so a failed read
  // leaves `out` as it was.
  static TreeResult read(const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    auto r = TreeCodec<T>::read(v, inner);
    if (!r) return r;
    out = std::move(inner);
    return {};
  }
  static nlohmann::json write(const std::optional<T>& v, TreeWriteErrors& errors) {
    if (!v) return nullptr;
    return TreeCodec<T>::write(*v, errors);
  }
};

template <class T>
struct TreeCodec<std::vector<T>> {
  // Replaces the content of `out` instead of appending. A failing element stops the read and
  // leaves the earlier ones in place: `[true, 5]` read as booleans fails with `out` holding just
  // true.
  static TreeResult read(const nlohmann::json& v, std::vector<T>& out) {
    if (!v.is_array()) return tree_type_error(v, Codec<std::vector<T>>::word);
    out.clear();
    for (const auto& item : v) {
      T inner{};
      auto r = TreeCodec<T>::read(item, inner);
      if (!r) return r;
      out.push_back(std::move(inner));
    }
    return {};
  }
  static nlohmann::json write(const std::vector<T>& v, TreeWriteErrors& errors) {
    auto out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(TreeCodec<T>::write(item, errors));
    return out;
  }
};

template <class T>
struct TreeCodec<std::map<std::string, T>> {
  // Members come in ascending key order, so of several bad values the one with the smallest key is
  // reported; entries read before it stay in `out`.
  static TreeResult read(const nlohmann::json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return tree_type_error(v, Codec<std::map<std::string, T>>::word);
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      T inner{};
      auto r = TreeCodec<T>::read(it.value(), inner);
      if (!r) return r;
      out.insert_or_assign(it.key(), std::move(inner));
    }
    return {};
  }
  static nlohmann::json write(const std::map<std::string, T>& v, TreeWriteErrors& errors) {
    auto out = nlohmann::json::object();
    for (const auto& [k, item] : v) out[k] = TreeCodec<T>::write(item, errors);
    return out;
  }
};

template <class E>
requires IsEnum<E>
struct TreeCodec<E> {
  // Accepts a variant as `"name"` or as `{"name": null}`. Both go through `by_name`, so an unknown
  // name gives the same message either way.
  static TreeResult read(const nlohmann::json& v, E& out) {
    const auto& names = enum_names<E>();
    auto by_name = [&](const std::string& name) -> TreeResult {
      auto e = enum_from_name<E>(name);
      if (!e) return std::unexpected(unknown_variant(name, names));
      out = *e;
      return {};
    };
    if (v.is_string()) return by_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
      if (v.size() != 1) {
        return std::unexpected(std::string("invalid value: map, expected map with a single key"));
      }
      auto r = by_name(v.begin().key());
      if (!r) return r;
      // `by_name` has already set `out` at this point, so `{"name": 5}` fails but still leaves the
      // variant there.
      if (!v.begin().value().is_null()) return tree_type_error(v.begin().value(), "unit");
      return {};
    }
    return tree_type_error(v, "string or map");
  }
  static nlohmann::json write(E v, TreeWriteErrors&) { return std::string(enum_name(v)); }
};

template <class R>
requires IsRecord<R>
struct TreeCodec<R> {
  // Reads a record from an object by key or from an array by field position. Fields that are not
  // given keep what `out` held before the call, so the member initializers of the fresh `T{}` in
  // `from_tree` act as defaults.
  static TreeResult read(const nlohmann::json& v, R& out) {
    constexpr std::size_t kFields = field_count<R>();
    if (v.is_object()) {
      std::array<bool, kFields> seen{};
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto index = field_index<R>(it.key());
        // An index equal to `kFields` marks an unknown key. It must leave the iteration here, by
        // `continue` or by failing, because `seen` has no slot for it.
        if (index == kFields) {
          if constexpr (skips_unknown_fields<R>()) continue;
          return std::unexpected(unknown_field(it.key(), field_keys<R>()));
        }
        seen[index] = true;
        auto r = with_field<TreeResult, R>(index, [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Type;
          return TreeCodec<T>::read(it.value(), out.*(f.member));
        });
        if (!r) return r;
      }
      std::size_t i = 0;
      std::optional<std::string_view> missing;
      each_field<R>([&](const auto& f) {
        // `i` follows the table order that also numbers `seen`: with required fields a, b, c and
        // only b given, the message names a. Since all members were read before this, a bad value
        // is reported ahead of a missing field.
        if (f.required && !seen[i] && !missing) missing = f.key;
        ++i;
        return true;
      });
      if (missing) return std::unexpected(missing_field(*missing));
      return {};
    }
    if (v.is_array()) {
      // Clamping keeps both indexes valid: with 3 fields, 5 elements give 3 reads and 2 elements
      // give 2. Length errors wait until these reads succeed.
      auto count = std::min(v.size(), kFields);
      for (std::size_t index = 0; index < count; ++index) {
        auto r = with_field<TreeResult, R>(index, [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Type;
          return TreeCodec<T>::read(v[index], out.*(f.member));
        });
        if (!r) return r;
      }
      if (Codec<R>::missing_in_array(v.size())) {
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                               Codec<R>::word() + " with " + std::to_string(kFields) + " elements");
      }
      // Surplus elements are refused even when the record skips unknown keys in objects: 4
      // elements for 3 fields give `invalid length 4, expected fewer elements in array`.
      if (v.size() > kFields) {
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected fewer elements in array");
      }
      return {};
    }
    return tree_type_error(v, Codec<R>::word());
  }

  static nlohmann::json write(const R& v, TreeWriteErrors& errors) {
    auto out = nlohmann::json::object();
    each_field<R>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      // Only a field that is both marked `kWhenUnset` and unset loses its key; an empty optional
      // with another mark is written as null.
      if (f.omit == Omit::kWhenUnset && !is_set(v.*(f.member))) return true;
      out[std::string(f.key)] = TreeCodec<T>::write(v.*(f.member), errors);
      return true;
    });
    return out;
  }
};

// Starts from a value-initialized `T` and on failure returns the message alone, so a half-read
// value does not reach the caller.
template <class T>
[[nodiscard]] std::expected<T, std::string> from_tree(const nlohmann::json& v) {
  T out{};
  auto r = TreeCodec<T>::read(v, out);
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

// The writer produces a tree even after a failure, so `errors.first` decides whether that tree may
// be handed out.
template <class T>
[[nodiscard]] std::expected<nlohmann::json, std::string> to_tree_of(const T& value) {
  TreeWriteErrors errors;
  auto out = TreeCodec<T>::write(value, errors);
  if (errors.first) return std::unexpected(*errors.first);
  return out;
}

}  // namespace korvel::json
