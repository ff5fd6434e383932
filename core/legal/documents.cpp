/*
 * Turns the bundled Markdown legal texts into documents with a title, a date and rendered HTML.
 * For the terms and the privacy notice, parse_document has read_front_matter split off the header
 * block and passes the remaining text to render_markdown; the license has no such block and gets a
 * fixed title. Documents are built on first request in function-local statics and handed out by
 * reference. The terms and privacy versions are the `updated` dates of the English texts.
 */
#include "core/legal/documents.hpp"

#include <atomic>

#include "core/base/log.hpp"
#include "core/legal/markdown.hpp"

namespace korvel::legal {

// The texts of resources/legal, compiled in by the build.
namespace detail {
// A const at namespace scope is private to its source file by default; extern makes these names
// refer to the definitions compiled in elsewhere.
extern const std::string_view kTermsDe;
extern const std::string_view kTermsEn;
extern const std::string_view kPrivacyDe;
extern const std::string_view kPrivacyEn;
extern const std::string_view kLicense;
}  // namespace detail

namespace {

constexpr std::string_view kDocumentsTarget = "korvel_core::legal";
constexpr std::string_view kLicenseTitle = "MIT License";

// The carriage return is included so that a line ending in CR LF still compares equal to `---`.
// The line feed is absent because next_line has already cut it off.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Pair {
  LegalDocument de;
  LegalDocument en;
  // Any language other than "de" gets the English text.
  const LegalDocument& in(std::string_view language) const { return language == "de" ? de : en; }
};

// Each pair is made once, under the guard of a function-local static, so a faulty text is
// reported once per process however often the notice is shown.
const Pair& terms_pair() {
  static const Pair pair{parse_document("terms", "de", detail::kTermsDe),
                         parse_document("terms", "en", detail::kTermsEn)};
  return pair;
}

const Pair& privacy_pair() {
  static const Pair pair{parse_document("privacy", "de", detail::kPrivacyDe),
                         parse_document("privacy", "en", detail::kPrivacyEn)};
  return pair;
}

}  // namespace

std::string_view frontmatter_error_text(FrontmatterError error) {
  switch (error) {
    case FrontmatterError::kNoOpening:
      return "the file does not start with a `---` frontmatter block";
    case FrontmatterError::kNotClosed: return "the frontmatter block is not closed by a `---` line";
    case FrontmatterError::kNoTitle: return "the frontmatter has no `title`";
    case FrontmatterError::kBadUpdated:
      return "the frontmatter `updated` is missing or not a YYYY-MM-DD date";
  }
  return "";
}

bool is_date_form(std::string_view text) {
  // The length is tested first, so the fixed indexes here and below stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(text[i])) return false;
  return true;
}

// Needs `---` as the very first line, then takes `key: value` lines up to the next `---`. Unknown
// keys and lines without a colon are skipped, and a repeated key overwrites the earlier value.
std::expected<FrontMatter, FrontmatterError> read_front_matter(std::string_view text) {
  // Walks the text line by line; `rest` is what follows the current line's line feed.
  std::string_view rest = text;
  // An empty result means the end of the text; a blank line comes back as an empty view instead,
  // so the two stay distinct.
  auto next_line = [&rest]() -> std::optional<std::string_view> {
    if (rest.empty()) return std::nullopt;
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed must empty `rest`: npos + 1 wraps to 0, so the same line
    // would be returned forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return trim_end(line);
  };
  auto first = next_line();
  if (!first || *first != "---") return std::unexpected(FrontmatterError::kNoOpening);
  std::optional<std::string> title;
  std::optional<std::string> updated;
  for (;;) {
    auto line = next_line();
    if (!line) return std::unexpected(FrontmatterError::kNotClosed);
    if (*line == "---") break;
    // Splits at the first colon, so `title: A: B` keeps "A: B" as its value.
    auto colon = line->find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line->substr(0, colon));
    std::string_view value = trim(line->substr(colon + 1));
    if (key == "title") title = std::string(value);
    if (key == "updated") updated = std::string(value);
  }
  if (!title || title->empty()) return std::unexpected(FrontmatterError::kNoTitle);
  if (!updated || !is_date_form(*updated)) return std::unexpected(FrontmatterError::kBadUpdated);
  // `rest` now begins right after the closing `---` line, which makes it the body.
  return FrontMatter{std::move(*title), std::move(*updated), rest};
}

LegalDocument parse_document(std::string_view what, std::string_view language,
                             std::string_view text) {
  auto front = read_front_matter(text);
  if (!front) {
    log::error(
        kDocumentsTarget, "bundled legal text is invalid; the notice shows an empty page",
        {{"what", what}, {"language", language}, {"error", frontmatter_error_text(front.error())}});
    // The fault is logged and not passed on, so callers still get a document, though an empty one.
    return {};
  }
  // Moving the title and the date out leaves the body intact, so it can still be rendered here.
  return LegalDocument{std::move(front->title), std::move(front->updated),
                       render_markdown(front->body)};
}

const LegalDocument& terms_document(std::string_view language) { return terms_pair().in(language); }

const LegalDocument& privacy_document(std::string_view language) {
  return privacy_pair().in(language);
}

const LegalDocument& license_document() {
  // The whole text is rendered, and the missing date marks a document without a version.
  static const LegalDocument license{std::string(kLicenseTitle), std::nullopt,
                                     render_markdown(detail::kLicense)};
  return license;
}

namespace {
std::atomic<bool> g_terms_version_dropped{false};
}  // namespace

void drop_terms_version_for_testing(bool dropped) { g_terms_version_dropped.store(dropped); }

std::string_view terms_version() {
  // Relaxed order is enough because the flag guards no other data.
  if (g_terms_version_dropped.load(std::memory_order_relaxed)) return {};
  // The English date stands for both languages, so the German text's date has no effect on the
  // version. The returned view points into the static document and outlives the call.
  const auto& updated = terms_pair().en.updated;
  return updated ? std::string_view(*updated) : std::string_view();
}

// The testing switch does not reach this version.
std::string_view privacy_version() {
  const auto& updated = privacy_pair().en.updated;
  return updated ? std::string_view(*updated) : std::string_view();
}

}  // namespace korvel::legal
