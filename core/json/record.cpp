/*
 * Keeps any JSON value as a tree, so reading accepts every node kind without a type failure.
 */
#include "core/json/record.hpp"

#include <nlohmann/json.hpp>

namespace korvel::json {

TextResult Codec<Value>::read(const Node& n, Value& out) {
  // Repeated keys collapse here, the last one winning.
  out = Value(to_tree(n));
  return {};
}
void Codec<Value>::write(Writer& w, const Value& v) { write_tree(w, v.tree()); }
bool Codec<Value>::equal(const Value& a, const Value& b) { return a == b; }

}  // namespace korvel::json
