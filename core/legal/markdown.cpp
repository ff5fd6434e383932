#include "core/legal/markdown.hpp"

#include <vector>

#include <cmark-gfm.h>

#include <boost/url/parse.hpp>

#include "core/markdown/document.hpp"

namespace korvel::legal {

namespace {

bool is_https(const char* url) {
  if (url == nullptr) return false;
  auto parsed = boost::urls::parse_absolute_uri(url);
  return parsed && parsed->scheme_id() == boost::urls::scheme::https;
}

// Visits every node once with an explicit stack, so deeply nested input cannot exhaust
// the call stack. Each entry is the next node still to look at in one sibling list;
// children moved out of a dropped link or image are looked at like any other node, which
// is what pairs nested links and images correctly.
void filter_tree(cmark_node* root) {
  std::vector<cmark_node*> pending;
  if (cmark_node* first = cmark_node_first_child(root)) pending.push_back(first);
  while (!pending.empty()) {
    cmark_node* node = pending.back();
    pending.pop_back();
    cmark_node* after = cmark_node_next(node);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        cmark_node_free(node);
        if (after != nullptr) pending.push_back(after);
        continue;
      case CMARK_NODE_LINK:
        if (is_https(cmark_node_get_url(node))) break;
        [[fallthrough]];
      case CMARK_NODE_IMAGE:
        if (cmark_node* next = markdown::unwrap(node)) pending.push_back(next);
        continue;
      default: break;
    }
    if (after != nullptr) pending.push_back(after);
    if (cmark_node* child = cmark_node_first_child(node)) pending.push_back(child);
  }
}

}  // namespace

std::string render_markdown(std::string_view markdown) {
  return markdown::render_html(markdown, filter_tree);
}

}  // namespace korvel::legal
