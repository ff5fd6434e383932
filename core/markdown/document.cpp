#include "core/markdown/document.hpp"

#include <cstdlib>
#include <memory>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace korvel::markdown {

namespace {

// Footnotes are a parser option rather than an extension. The default rendering is the
// safe one, which would also blank raw HTML and dangerous URLs; the callers' filters remove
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

}  // namespace

std::string render_html(std::string_view markdown,
                        const std::function<void(cmark_node* root)>& edit) {
  register_extensions_once();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  edit(document.get());
  std::unique_ptr<char, TextDeleter> html(cmark_render_html(
      document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return html ? std::string(html.get()) : std::string();
}

cmark_node* unwrap(cmark_node* node) {
  cmark_node* after = cmark_node_next(node);
  cmark_node* first = cmark_node_first_child(node);
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_insert_before(node, child);
  cmark_node_free(node);
  return first != nullptr ? first : after;
}

}  // namespace korvel::markdown
