// README rendering for the store: an item author's Markdown turned into HTML that runs no
// script and loads images only from GitHub. Raw HTML is dropped, links keep only https,
// http and mailto, and relative links and images point into the item's folder at the listed
// commit of its repository.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvel::store {

struct Entry;

namespace view {

// The GitHub hosts the store knows.
inline constexpr std::string_view kGithubWebHost = "github.com";
inline constexpr std::string_view kGithubArchiveHost = "codeload.github.com";
inline constexpr std::string_view kGithubRawHost = "raw.githubusercontent.com";
inline constexpr std::string_view kGithubObjectHost = "objects.githubusercontent.com";
inline constexpr std::string_view kGithubUserContentDomain = "githubusercontent.com";

// Where relative links and images of a README lead.
struct ReadmeLinks {
  std::string repo_url;         // the repository's url without trailing "/"
  std::string name_with_owner;  // without leading or trailing "/"
  std::string commit;
  std::string base_dir;  // the item's folder in the repository: empty, or ending in "/"
};

// From the repository, commit and path of a listed item (a plugin's folder, a theme's file).
ReadmeLinks readme_links(std::string_view repo_url, std::string_view name_with_owner,
                         std::string_view commit, std::string_view path);
ReadmeLinks readme_links(const Entry& entry);

// True for https URLs without user information or explicit port on the GitHub web host, the
// raw-content host or a sub-domain of the user-content domain.
bool is_github_image_url(std::string_view url);

// Renders `markdown` (CommonMark with tables, footnotes, strikethrough, task lists and
// alerts in block quotes). Never fails.
std::string render_readme_html(std::string_view markdown, const ReadmeLinks& links);

}  // namespace view
}  // namespace korvel::store
