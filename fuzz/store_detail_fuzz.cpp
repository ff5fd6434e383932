// An item's detail file from the store: its record, then its README rendered to HTML with the
// links of a fixed repository, as the settings window shows it. Raw HTML is dropped by the
// renderer, so a script element in its output is a finding.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/json/record.hpp"
#include "core/store/detail.hpp"
#include "core/store/readme.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(store_detail) {
  using namespace korvel::store;
  auto detail = korvel::json::read_text<Detail>(input);
  if (!detail) return;
  if (detail->readme) {
    static const auto links =
        view::readme_links("https://example.org/owner/tiles", "owner/tiles",
                           "0123456789abcdef0123456789abcdef01234567", "plugins/tiles");
    auto html = view::render_readme_html(*detail->readme, links);
    std::transform(html.begin(), html.end(), html.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (html.find("<script") != std::string::npos) std::abort();
  }
}
