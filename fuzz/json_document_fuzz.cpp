// The strict JSON reader under any bytes: a document it takes must write out and read back as
// the same tree.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/value.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(json_document) {
  using namespace korvel::json;
  auto node = parse_document(input);
  if (!node) {
    (void)message_with_position(input, node.error());
    return;
  }
  auto tree = to_tree(*node);
  (void)describe(*node);
  for (auto layout : {Layout::kCompact, Layout::kPretty}) {
    auto text = dump_tree(tree, layout);
    auto again = parse_tree(text);
    if (!again || !values_equal(*again, tree)) std::abort();
  }
  // A shallow limit takes the same path to its refusal.
  ReadOptions shallow;
  shallow.max_depth = 3;
  (void)parse_document(input, shallow);
}
