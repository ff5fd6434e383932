/*
 * Turns README Markdown into HTML by editing the parsed cmark tree before it is rendered.
 * readme_links first settles the repository, commit and base folder; render_readme_html then has
 * filter_tree drop raw HTML and rewrite links and images, and mark_alerts turn quotes into boxes.
 * The filter runs first, so the box markup inserted after it comes from this code and not from the
 * README. A last pass over the rendered text adds the loading attributes to image tags.
 */
#include "core/store/readme.hpp"

#include <optional>
#include <vector>

#include <cmark-gfm.h>

#include <boost/url/parse.hpp>

#include "core/markdown/document.hpp"
#include "core/store/catalog.hpp"

namespace korvel::store::view {

namespace {

// What every generated image tag gets, "<img " included.
constexpr std::string_view kImageTag =
    "<img loading=\"lazy\" decoding=\"async\" referrerpolicy=\"no-referrer\" ";

// Changes ASCII letters only, so the result does not depend on the locale; enough for schemes,
// hosts and alert markers.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Link {
  enum class Kind : unsigned char { kSkip, kAbsolute, kRelative } kind = Kind::kSkip;
  std::string scheme;  // lower case, for kAbsolute
  std::string path;    // for kRelative: without leading "/" and "./", query and fragment kept
  bool rooted = false;
};

// Sorts a destination by what can be done with it. "#section", "//host/x" and text that parses as
// neither a URI nor a relative reference stay kSkip.
Link classify_link(std::string_view d) {
  Link out;
  if (d.empty() || d.starts_with("#") || d.starts_with("//")) return out;
  if (auto absolute = boost::urls::parse_uri(d)) {
    out.kind = Link::Kind::kAbsolute;
    out.scheme = lower(absolute->scheme());
    return out;
  }
  if (!boost::urls::parse_relative_ref(d)) return out;
  bool rooted = d.starts_with("/");
  while (d.starts_with("/")) d.remove_prefix(1);
  // "/LICENSE" becomes "LICENSE" with rooted set, "./docs/g.md" becomes "docs/g.md" without it.
  if (d.starts_with("./")) d.remove_prefix(2);
  auto path = d.substr(0, d.find_first_of("?#"));
  // A bare query such as "?x=1" names no file and is skipped.
  if (path.empty()) return out;
  // Looks at the path one segment at a time, the last one included: "a/../b" is skipped, while
  // "a..b" passes because no segment equals "..".
  for (std::string_view rest = path;;) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return out;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  out.kind = Link::Kind::kRelative;
  out.path = std::string(d);
  out.rooted = rooted;
  return out;
}

// With base_dir "plugins/clock/", "docs/guide.md" gives "plugins/clock/docs/guide.md", while a
// rooted "LICENSE" stays at the top of the repository.
std::string joined(const Link& link, const ReadmeLinks& links) {
  return link.rooted ? link.path : links.base_dir + link.path;
}

// The text inside a node, for an image's alt text.
std::string plain_text(cmark_node* node) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter);
    if (ev != CMARK_EVENT_ENTER) continue;
    auto type = cmark_node_get_type(n);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      if (const char* literal = cmark_node_get_literal(n)) out += literal;
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      out += ' ';
    }
  }
  cmark_iter_free(iter);
  return out;
}

struct Pending {
  cmark_node* node;
  int open_links;  // kept links around it
};

// Applies the link and image rules to every node once, with an explicit stack so that
// deeply nested input cannot exhaust the call stack. Each entry is the next node still to
// look at in one sibling list, with the number of kept links it stands in; children moved
// out of a dropped link or image are looked at like any other node in its place.
void filter_tree(cmark_node* root, const ReadmeLinks& links) {
  std::vector<Pending> pending;
  if (cmark_node* first = cmark_node_first_child(root)) pending.push_back({first, 0});
  while (!pending.empty()) {
    auto [node, open] = pending.back();
    pending.pop_back();
    // Read before the node can be freed or unwrapped, as its sibling pointer is gone afterwards.
    cmark_node* after = cmark_node_next(node);
    int inside = open;
    auto drop = [&] {
      // Does not push `after` as well: the walk goes on from the node unwrap returns and reaches
      // the later siblings from there.
      if (cmark_node* next = markdown::unwrap(node)) pending.push_back({next, open});
    };
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        cmark_node_free(node);
        if (after != nullptr) pending.push_back({after, open});
        continue;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(node);
        auto link = classify_link(url ? url : "");
        if (link.kind == Link::Kind::kAbsolute &&
            (link.scheme == "https" || link.scheme == "http" || link.scheme == "mailto")) {
          // Counts for the children only; the siblings are pushed with the unchanged `open`.
          ++inside;
        } else if (link.kind == Link::Kind::kRelative) {
          auto target = links.repo_url + "/blob/" + links.commit + "/" + joined(link, links);
          cmark_node_set_url(node, target.c_str());
          ++inside;
        } else {
          drop();
          continue;
        }
        break;
      }
      case CMARK_NODE_IMAGE: {
        const char* url = cmark_node_get_url(node);
        std::string_view d = url ? url : "";
        auto link = classify_link(d);
        // Must come before the foreign-image case below, which would accept the same https URLs
        // and turn them into links.
        if (link.kind == Link::Kind::kAbsolute && is_github_image_url(d)) break;
        if (link.kind == Link::Kind::kRelative) {
          auto source = "https://" + std::string(kGithubRawHost) + "/" + links.name_with_owner +
                        "/" + links.commit + "/" + joined(link, links);
          cmark_node_set_url(node, source.c_str());
          break;
        }
        if (link.kind == Link::Kind::kAbsolute && open == 0 &&
            (link.scheme == "https" || link.scheme == "http")) {
          // An image from elsewhere is offered as a link to it.
          cmark_node* replacement = cmark_node_new(CMARK_NODE_LINK);
          cmark_node_set_url(replacement, std::string(d).c_str());
          const char* title = cmark_node_get_title(node);
          cmark_node_set_title(replacement, title ? title : "");
          cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
          cmark_node_set_literal(text, plain_text(node).c_str());
          cmark_node_append_child(replacement, text);
          // The replacement goes in front of the image and is not pushed: its scheme was checked
          // above and its only child is plain text.
          cmark_node_insert_before(node, replacement);
          cmark_node_free(node);
          if (after != nullptr) pending.push_back({after, open});
          continue;
        }
        drop();
        continue;
      }
      default: break;
    }
    // The sibling is pushed before the child, so the whole subtree is finished first. The stack
    // then holds at most one waiting sibling for each level of nesting.
    if (after != nullptr) pending.push_back({after, open});
    if (cmark_node* child = cmark_node_first_child(node)) pending.push_back({child, inside});
  }
}

struct Alert {
  std::string_view marker, kind, title;
};
constexpr Alert kAlerts[] = {{"[!NOTE]", "note", "Note"},
                             {"[!TIP]", "tip", "Tip"},
                             {"[!IMPORTANT]", "important", "Important"},
                             {"[!WARNING]", "warning", "Warning"},
                             {"[!CAUTION]", "caution", "Caution"}};

// A block quote whose first line is exactly an alert marker becomes the alert's box. The
// marker line may arrive as several text nodes, since brackets open link parsing.
void mark_alerts(cmark_node* root) {
  // The quotes are collected first because replacing nodes during the walk would upset the
  // iterator. Outer quotes come before inner ones, and the inner ones stay valid since they are
  // moved into the box before the outer quote is freed.
  std::vector<cmark_node*> quotes;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE)
      quotes.push_back(n);
  }
  cmark_iter_free(iter);
  for (cmark_node* quote : quotes) {
    cmark_node* paragraph = cmark_node_first_child(quote);
    if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) continue;
    std::string line;
    std::vector<cmark_node*> marker_nodes;
    cmark_node* n = cmark_node_first_child(paragraph);
    for (; n != nullptr && cmark_node_get_type(n) == CMARK_NODE_TEXT; n = cmark_node_next(n)) {
      line += cmark_node_get_literal(n);
      marker_nodes.push_back(n);
    }
    // The marker must have the line to itself: in "[!NOTE]**x**" the text matches, but the next
    // node is neither a break nor the end, so the quote stays a quote.
    bool line_ends = n == nullptr || cmark_node_get_type(n) == CMARK_NODE_SOFTBREAK ||
                     cmark_node_get_type(n) == CMARK_NODE_LINEBREAK;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::optional<Alert> alert;
    // Compared in lower case, so "[!warning]" works as well.
    for (const auto& a : kAlerts)
      if (lower(line) == lower(a.marker)) alert = a;
    if (!alert || !line_ends) continue;
    for (cmark_node* m : marker_nodes) cmark_node_free(m);
    // Given line_ends, a node left here is the break after the marker; kept, it would start the
    // alert's text with an empty line.
    if (n != nullptr) cmark_node_free(n);
    // A marker followed by a blank line leaves its paragraph without content, which would render
    // as an empty <p>.
    if (cmark_node_first_child(paragraph) == nullptr) cmark_node_free(paragraph);
    cmark_node* box = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    // The renderer writes this string out unescaped, so it is built only from the constants in
    // kAlerts.
    auto open = "<div class=\"markdown-alert markdown-alert-" + std::string(alert->kind) +
                "\">\n<p class=\"markdown-alert-title\">" + std::string(alert->title) + "</p>\n";
    cmark_node_set_on_enter(box, open.c_str());
    cmark_node_set_on_exit(box, "</div>\n");
    while (cmark_node* child = cmark_node_first_child(quote)) cmark_node_append_child(box, child);
    cmark_node_insert_before(quote, box);
    cmark_node_free(quote);
  }
}

void trim_slashes(std::string_view& s, bool leading) {
  if (leading)
    while (s.starts_with("/")) s.remove_prefix(1);
  while (s.ends_with("/")) s.remove_suffix(1);
}

}  // namespace

ReadmeLinks readme_links(std::string_view repo_url, std::string_view name_with_owner,
                         std::string_view commit, std::string_view path) {
  ReadmeLinks out;
  trim_slashes(repo_url, false);
  trim_slashes(name_with_owner, true);
  trim_slashes(path, true);
  out.repo_url = std::string(repo_url);
  out.name_with_owner = std::string(name_with_owner);
  out.commit = std::string(commit);
  // "." and the empty path both mean the repository root, which base_dir expresses as empty.
  if (path.empty() || path == ".") return out;
  auto slash = path.rfind('/');
  auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in ".json" is taken for a theme file and its folder is the base:
  // "themes/dark.json" gives "themes/" and "dark.json" gives nothing. Other paths are folders
  // themselves.
  if (path.ends_with(".json") && last.size() >= 5) {
    if (slash != std::string_view::npos) out.base_dir = std::string(path.substr(0, slash)) + "/";
    return out;
  }
  out.base_dir = std::string(path) + "/";
  return out;
}

// Relies on an entry that is not a plugin being a theme.
ReadmeLinks readme_links(const Entry& entry) {
  const auto& common = entry.common();
  const auto& commit =
      entry.plugin() ? entry.plugin()->source.commit : entry.theme()->source.commit;
  return readme_links(common.repo.url, common.repo.name_with_owner, commit, common.path);
}

bool is_github_image_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || lower(parsed->scheme()) != "https") return false;
  if (parsed->has_userinfo()) return false;
  // An explicit ":443" is accepted like no port at all; ":8443" is not.
  if (parsed->has_port() && parsed->port() != "443") return false;
  auto host = lower(parsed->encoded_host());
  // The dot belongs to the suffix and something must stand before it, so
  // "user-images.githubusercontent.com" matches, but neither the bare domain nor a name that
  // merely ends in the same letters does.
  return host == kGithubWebHost || host == kGithubRawHost ||
         (host.size() > kGithubUserContentDomain.size() + 1 &&
          host.ends_with("." + std::string(kGithubUserContentDomain)));
}

std::string render_readme_html(std::string_view markdown, const ReadmeLinks& links) {
  const std::string html = markdown::render_html(markdown, [&links](cmark_node* root) {
    filter_tree(root, links);
    mark_alerts(root);
  });
  std::string_view rendered = html;
  std::string out;
  out.reserve(markdown.size() * 2);
  // Searching the text for the tag is enough because README text is escaped when rendered, turning
  // "<" into "&lt;", and raw HTML has left the tree. The matches are therefore the renderer's own
  // image tags.
  constexpr std::string_view kTag = "<img ";
  for (std::size_t at = 0;;) {
    auto next = rendered.find(kTag, at);
    if (next == std::string_view::npos) {
      out.append(rendered.substr(at));
      break;
    }
    out.append(rendered.substr(at, next - at));
    out.append(kImageTag);
    at = next + kTag.size();
  }
  return out;
}

}  // namespace korvel::store::view
