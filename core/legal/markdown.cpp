#include "core/legal/markdown.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <boost/url/parse.hpp>

namespace korvel::legal {

namespace {

// Footnotes are a parser option rather than an extension. The default rendering is the
// safe one, which would also blank raw HTML and dangerous URLs; the filter below removes
// them before the renderer sees them, so the safe mode is only a second fence.
constexpr int kOptions = CMARK_OPT_FOOTNOTES;
constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist"};

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct TextDeleter {
  void operator()(char* text) const { std::free(text); }
};

void register_extensions_once() {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
}

bool is_https(const char* url) {
  if (url == nullptr) return false;
  auto parsed = boost::urls::parse_absolute_uri(url);
  return parsed && parsed->scheme_id() == boost::urls::scheme::https;
}

// Moves the children of `node` in front of it and frees the node. Returns the node that
// now comes first in its place: its first former child, or the node after it.
cmark_node* unwrap(cmark_node* node) {
  cmark_node* after = cmark_node_next(node);
  cmark_node* first = cmark_node_first_child(node);
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_insert_before(node, child);
  cmark_node_free(node);
  return first != nullptr ? first : after;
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
        if (cmark_node* next = unwrap(node)) pending.push_back(next);
        continue;
      default: break;
    }
    if (after != nullptr) pending.push_back(after);
    if (cmark_node* child = cmark_node_first_child(node)) pending.push_back(child);
  }
}

}  // namespace

std::string render_markdown(std::string_view markdown) {
  register_extensions_once();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  filter_tree(document.get());
  std::unique_ptr<char, TextDeleter> html(cmark_render_html(
      document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return html ? std::string(html.get()) : std::string();
}

}  // namespace korvel::legal
