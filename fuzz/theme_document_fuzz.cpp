// A theme document from a file or the store: every problem is reported, nothing else happens.
#include "core/themes/document.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(theme_document) {
  auto doc = korvel::themes::parse_theme_document(input);
  (void)doc;
}
