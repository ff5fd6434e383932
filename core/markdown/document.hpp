// The Markdown dialect korvel renders wherever it shows an author's text: CommonMark with
// tables, strikethrough, task lists and footnotes, written out with the standard HTML
// renderer. Callers filter the parsed tree in between, each by its own rules.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct cmark_node;

namespace korvel::markdown {

// Parses `markdown`, hands the document's root to `edit` (which may change, move or free any
// node below it) and renders the result to HTML. Never fails: any text is Markdown.
std::string render_html(std::string_view markdown,
                        const std::function<void(cmark_node* root)>& edit);

// Moves the children of `node` in front of it and frees the node. Returns the node that
// now comes first in its place: its first former child, or the node after it.
cmark_node* unwrap(cmark_node* node);

}  // namespace korvel::markdown
