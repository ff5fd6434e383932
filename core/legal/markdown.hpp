// Markdown to HTML for texts korvel shows in its own pages: CommonMark with tables,
// footnotes, strikethrough and task lists, filtered so that the result carries no markup
// of the author's own and no link a page could follow anywhere but to an https address.
#pragma once

#include <string>
#include <string_view>

namespace korvel::legal {

// Renders `markdown` with the standard CommonMark HTML output (text and link attributes
// escaped) after filtering the parsed tree:
// - raw HTML, as a block or inline, is dropped entirely;
// - a link stays only when its destination is an absolute URL with the https scheme;
//   otherwise its text stays as ordinary text (relative links, in-page anchors, http,
//   mailto and e-mail autolinks all lose their link);
// - an image is replaced by its alternative text;
// - links and images inside each other are filtered the same way at every level.
// Never fails: any text is Markdown.
std::string render_markdown(std::string_view markdown);

}  // namespace korvel::legal
