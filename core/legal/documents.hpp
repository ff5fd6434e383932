// The legal documents korvel ships inside the executable: the terms of use and the privacy
// notice, each in German and English with a front matter block, and the licence. Each is
// parsed and rendered to HTML once, on first use, and kept for the life of the process;
// the values may then be read from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::legal {

struct LegalDocument {
  std::string title;
  std::optional<std::string> updated;  // YYYY-MM-DD; none for the licence
  std::string html;

  friend bool operator==(const LegalDocument&, const LegalDocument&) = default;
};

enum class FrontmatterError : unsigned char { kNoOpening, kNotClosed, kNoTitle, kBadUpdated };
// The sentence shown for each error, for example "the frontmatter has no `title`".
std::string_view frontmatter_error_text(FrontmatterError error);

struct FrontMatter {
  std::string title;
  std::string updated;
  std::string_view body;  // the text after the closing line, as written
};

// Reads the block that opens a document: a line "---", then `key: value` lines of which
// `title` and `updated` are kept (the last of each wins, quotes stay), then a closing
// "---". Lines are compared without their trailing white space, so a byte-order mark or an
// empty first line means there is no block. `updated` must have the form
// DDDD-DD-DD; the calendar is not checked.
[[nodiscard]] std::expected<FrontMatter, FrontmatterError> read_front_matter(std::string_view text);

// True for exactly ten characters: four ASCII digits, "-", two digits, "-", two digits.
bool is_date_form(std::string_view text);

// A front-matter document rendered: its title, its `updated` and the body's HTML. A text
// whose block is invalid gives the empty document (empty title and html, no `updated`)
// and logs ERROR "bundled legal text is invalid; the notice shows an empty page" with
// `what`, `language` and `error`.
LegalDocument parse_document(std::string_view what, std::string_view language,
                             std::string_view text);

// The built-in documents. Terms and privacy notice come in German for exactly "de" and in
// English for every other language setting.
const LegalDocument& terms_document(std::string_view language);
const LegalDocument& privacy_document(std::string_view language);
const LegalDocument& license_document();

// The current terms version: the English terms' `updated`; empty when they carry none.
std::string_view terms_version();
// Makes terms_version() answer as if the English terms carried no `updated` (true) or as
// built (false), so tests can reach what a broken build does. Not for production code.
void drop_terms_version_for_testing(bool dropped);
// The English privacy notice's `updated`; empty when it carries none.
std::string_view privacy_version();

}  // namespace korvel::legal
