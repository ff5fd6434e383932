/*
 * Owns free-form JSON values and carries JSON between text, the parser's `Node` and nlohmann
 * trees. Reading goes from text through `parse_document` to a `Node`, which `to_tree` copies into
 * a tree; writing walks a tree and feeds a `Writer`, whose text is then taken. Comparison has its
 * own rules for numbers, and `Value` equality rests on them. The two `describe` functions word a
 * found value alike for both representations, so error messages match whichever reader fails.
 */
#include "core/json/value.hpp"

#include <nlohmann/json.hpp>

#include "core/json/messages.hpp"

namespace korvel::json {

namespace {
// One shared null lets the const `tree()` return a reference for a `Value` that owns no tree,
// without allocating.
const nlohmann::json& null_tree() {
  static const nlohmann::json kNull;
  return kNull;
}
}  // namespace

Value::Value() = default;
Value::Value(const nlohmann::json& tree) : tree_(std::make_unique<nlohmann::json>(tree)) {}
Value::Value(nlohmann::json&& tree) : tree_(std::make_unique<nlohmann::json>(std::move(tree))) {}
Value::Value(const Value& other)
    : tree_(other.tree_ ? std::make_unique<nlohmann::json>(*other.tree_) : nullptr) {}
// The source is left without a tree and so reads as null afterwards.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    tree_ = other.tree_ ? std::make_unique<nlohmann::json>(*other.tree_) : nullptr;
  }
  return *this;
}
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

const nlohmann::json& Value::tree() const { return tree_ ? *tree_ : null_tree(); }
// Allocates a null tree on first mutable access so the caller has something to write into. The
// value still equals an unset one until it is changed, since both read as null.
nlohmann::json& Value::tree() {
  if (!tree_) tree_ = std::make_unique<nlohmann::json>();
  return *tree_;
}

namespace {

enum class NumberClass { kNonNegative, kNegative, kDouble };
// Classifies by value, not by storage: 5 is non-negative whether stored signed or unsigned. The
// argument must be a number.
NumberClass number_class(const nlohmann::json& v) {
  if (v.is_number_float()) return NumberClass::kDouble;
  if (v.is_number_unsigned()) return NumberClass::kNonNegative;
  return v.get<std::int64_t>() < 0 ? NumberClass::kNegative : NumberClass::kNonNegative;
}

}  // namespace

// Stricter than nlohmann's `==` on numbers: 1 and 1.0 are equal there but differ here, because an
// integer and a double fall into different classes.
bool values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    auto ca = number_class(a);
    if (ca != number_class(b)) return false;
    switch (ca) {
      case NumberClass::kDouble: return a.get<double>() == b.get<double>();
      // Both sides are known to be non-negative, so a signed 5 converts to unsigned without loss
      // and equals an unsigned 5.
      case NumberClass::kNonNegative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberClass::kNegative: return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
  }
  // Numbers had to be settled before this test, since signed and unsigned storage count as
  // different types.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Recursing instead of using `==` keeps the number rule at every depth, so `[1]` and `[1.0]`
      // differ.
      if (!values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects iterate in ascending key order, so equal ones line up pair by pair. The size
    // check above keeps `ib` from running past its end.
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !values_equal(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a == b;
}

bool operator==(const Value& a, const Value& b) { return values_equal(a.tree(), b.tree()); }

nlohmann::json to_tree(const Node& node) {
  switch (node.kind) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return node.boolean;
    case Kind::kUint: return node.uint;
    case Kind::kInt: return node.sint;
    case Kind::kDouble: return node.real;
    case Kind::kString: return node.text;
    case Kind::kArray: {
      auto out = nlohmann::json::array();
      for (const auto& item : node.items) out.push_back(to_tree(item));
      return out;
    }
    case Kind::kObject: {
      auto out = nlohmann::json::object();
      // The tree sorts its keys, so member order is lost, and if a key repeats, the last member
      // wins.
      for (const auto& m : node.members) out[m.key] = to_tree(m.value);
      return out;
    }
  }
  return nullptr;
}

namespace {

// Writes either kind of tree: objects in the order the tree iterates them.
template <typename Tree>
void write_any_tree(Writer& w, const Tree& tree) {
  switch (tree.type()) {
    case Tree::value_t::null: w.null(); return;
    case Tree::value_t::boolean: w.boolean(tree.template get<bool>()); return;
    case Tree::value_t::number_unsigned: w.uint(tree.template get<std::uint64_t>()); return;
    case Tree::value_t::number_integer: w.sint(tree.template get<std::int64_t>()); return;
    case Tree::value_t::number_float: w.number(tree.template get<double>()); return;
    case Tree::value_t::string: w.string(tree.template get_ref<const std::string&>()); return;
    case Tree::value_t::array:
      w.begin_array();
      for (const auto& item : tree) write_any_tree(w, item);
      w.end_array();
      return;
    case Tree::value_t::object:
      w.begin_object();
      for (auto it = tree.begin(); it != tree.end(); ++it) {
        w.key(it.key());
        write_any_tree(w, it.value());
      }
      w.end_object();
      return;
    // Binary and discarded trees have no JSON text form and are written as null.
    default: w.null(); return;
  }
}

}  // namespace

void write_tree(Writer& w, const nlohmann::json& tree) { write_any_tree(w, tree); }

std::string dump_tree(const nlohmann::json& tree, Layout layout) {
  Writer w(layout);
  write_tree(w, tree);
  return w.take();
}

// Keeps the insertion order of the keys, whereas `dump_tree` writes them in ascending order.
std::string dump_ordered_tree(const nlohmann::ordered_json& tree, Layout layout) {
  Writer w(layout);
  write_any_tree(w, tree);
  return w.take();
}

std::expected<nlohmann::json, std::string> parse_tree(std::string_view text, ReadOptions options) {
  auto node = parse_document(text, options);
  // The original text is passed along with the error because the position in the message is worked
  // out from it.
  if (!node) return std::unexpected(message_with_position(text, node.error()));
  return to_tree(*node);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::kUint: return found_integer(node.uint);
    case Kind::kInt: return found_integer(node.sint);
    case Kind::kDouble: return found_double(node.real);
    case Kind::kString: return found_string(node.text);
    case Kind::kArray: return "sequence";
    case Kind::kObject: return "map";
  }
  return "null";
}

// Must stay in step with the `Node` overload above. Arrays and objects are named by shape alone,
// while scalars include their value.
std::string describe(const nlohmann::json& tree) {
  switch (tree.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return tree.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return found_integer(tree.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return found_integer(tree.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return found_double(tree.get<double>());
    case nlohmann::json::value_t::string: return found_string(tree.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "null";
  }
}

}  // namespace korvel::json
