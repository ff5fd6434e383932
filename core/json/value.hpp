// The generic JSON value tree (nlohmann::json: objects keep each key once, in ascending
// byte order; numbers keep their kind: unsigned, negative integer or double) and its
// meeting points with the strict reader and the exact writer.
//
// `Value` holds one tree behind a pointer so that records can carry free-form JSON (a
// plugin's settings block, a manifest's extra data) without every includer parsing the
// whole nlohmann header.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.hpp"
#include "core/json/writer.hpp"

namespace korvel::json {

class Value {
 public:
  Value();  // null
  explicit Value(const nlohmann::json& tree);
  explicit Value(nlohmann::json&& tree);  // takes the tree over
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  const nlohmann::json& tree() const;
  nlohmann::json& tree();

 private:
  std::unique_ptr<nlohmann::json> tree_;
};

// Same kind and same content: numbers are equal only within one of the three kinds
// (non-negative integer, negative integer, double) and by value, so 1 and 1.0 differ;
// objects compare member by member, arrays element by element.
bool values_equal(const nlohmann::json& a, const nlohmann::json& b);
bool operator==(const Value& a, const Value& b);

// The tree of a parsed node; of repeated keys the last one wins.
nlohmann::json to_tree(const Node& node);
// Writes a tree: object keys in byte order, numbers in their kind (doubles by the number
// rule), strings by the shared escaping.
void write_tree(Writer& writer, const nlohmann::json& tree);
std::string dump_tree(const nlohmann::json& tree, Layout layout = Layout::kCompact);
// The same for a tree whose objects keep their keys in insertion order.
std::string dump_ordered_tree(const nlohmann::ordered_json& tree, Layout layout = Layout::kCompact);
// Reads one strict JSON document into a tree; the failure text carries the position.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_tree(std::string_view text,
                                                                    ReadOptions options = {});

// How messages name a value found where another was expected (see messages.hpp).
std::string describe(const Node& node);
std::string describe(const nlohmann::json& tree);

}  // namespace korvel::json
