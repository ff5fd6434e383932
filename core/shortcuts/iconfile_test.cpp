/*
 * Checks the icon file helpers against tables of cases and a few single calls. The URL table runs
 * each address through url_host, icon_cache_key and website_icon together, so a row shows how the
 * three results relate. The lookup tests write small files into scratch folders, where only the
 * names matter.
 */
#include "core/shortcuts/iconfile.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::shortcuts {
namespace {

TEST(WebsiteIconNames, HostKeyAndAddressesOfAUrl) {
  struct Case {
    std::string_view url;
    std::string_view host;
    std::string_view key;
    std::string_view first_address;
  };
  const Case cases[] = {
      {"https://example.org/path?q#f", "example.org", "example.org",
       "https://example.org/apple-touch-icon.png"},
      {"example.org/path", "example.org", "example.org",
       "https://example.org/apple-touch-icon.png"},  // no "://": the text is used whole
      {"http://user:pw@Example.ORG:8080/x", "Example.ORG:8080", "example.org_8080",
       "https://example.org:8080/apple-touch-icon.png"},  // user information goes, port stays
      {"https://a@b@host.example", "host.example", "host.example",
       "https://host.example/apple-touch-icon.png"},  // after the last "@"
      {"https://WWW.Example.org", "WWW.Example.org", "www.example.org",
       "https://www.example.org/apple-touch-icon.png"},
      {"https://?q", "", "", "https:///apple-touch-icon.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(icon_cache_key(c.url), c.key);
    auto addresses = website_icon(c.url);
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0], c.first_address);
    // "/favicon.ico" is 12 characters long, so only the end of the second address is compared; the
    // host is checked in the first.
    EXPECT_EQ(addresses[1].substr(addresses[1].size() - 12), "/favicon.ico");
  }
}

TEST(WebsiteIconNames, HostsThatDifferOnlyInNonAsciiLettersGetTheirOwnKeys) {
  // The literal is split after the escape because a hex escape takes in every hexadecimal digit
  // that follows, and the "c" of "cher" is one.
  const std::string buecher = icon_cache_key(
      "https://b\xC3\xBC"
      "cher.de/");
  const std::string baecher = icon_cache_key(
      "https://b\xC3\xA4"
      "cher.de/");
  // Both hosts read "b_cher.de" once their letter is replaced, so the keys can differ only in the
  // fingerprint.
  EXPECT_NE(buecher, baecher);
  // One "_" per non-ASCII character, then "_" and eight hexadecimal digits of the host.
  EXPECT_TRUE(buecher.starts_with("b_cher.de_")) << buecher;
  EXPECT_EQ(buecher.size(), std::string("b_cher.de_").size() + 8);
  EXPECT_EQ(buecher.find_first_not_of("0123456789abcdef", 10), std::string::npos);
  // The host is lower-cased first, in full: the same host in capitals shares the key.
  EXPECT_EQ(icon_cache_key("https://B\xC3\x9C"
                           "CHER.DE/"),
            buecher);
  // ASCII hosts keep their plain key, whatever else the URL holds.
  EXPECT_EQ(icon_cache_key("https://example.org/\xC3\xBC"), "example.org");
  // A lone bad byte is one non-ASCII character too.
  EXPECT_TRUE(icon_cache_key("https://a\xFF"
                             "b/")
                  .starts_with("a_b_"));
}

TEST(MimeForExtension, KnowsTheImageTypesInAnyCase) {
  struct Case {
    std::string_view ext;
    std::optional<std::string_view> mime;
  };
  const Case cases[] = {
      {"png", "image/png"},     {"PNG", "image/png"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},   {"gif", "image/gif"},    {"webp", "image/webp"},
      {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_for_extension(c.ext), c.mime) << c.ext;
}

TEST(CachedWebsiteIcon, FindsTheKeyWithAnImageExtensionOnly) {
  const std::string url = "https://www.example.org/page";
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{"www.example.org.png"}, "www.example.org.png"},
      {{"www.example.org.PNG"}, "www.example.org.PNG"},
      {{"www.example.org.txt", "www.example.org.part"}, std::nullopt},
      {{"www.example.org.png.bak"}, std::nullopt},  // a second extension after the image's
      {{"example.org.png", "www.example.org"}, std::nullopt},
      {{"other.ico", "www.example.org.ico"}, "www.example.org.ico"},
  };
  for (const Case& c : cases) {
    // Each row gets its own folder, so files of an earlier row cannot be found.
    testing::ScratchDir dir;
    for (const auto& f : c.files) testing::write_file(dir / f, "x");
    auto found = cached_website_icon(dir.path(), url);
    EXPECT_EQ(found, c.found ? std::optional(dir / *c.found) : std::nullopt) << c.files[0];
  }

  // Both a PNG and an ICO: whichever the listing gives first.
  testing::ScratchDir both;
  testing::write_file(both / "www.example.org.png", "x");
  testing::write_file(both / "www.example.org.ico", "x");
  // The order of a listing is not specified, so the expected file is taken from a listing of the
  // same folder instead of being fixed.
  auto first = std::filesystem::directory_iterator(both.path())->path();
  EXPECT_EQ(cached_website_icon(both.path(), url), first);

  // A folder that does not exist gives none and does not throw.
  EXPECT_EQ(cached_website_icon(both / "missing", url), std::nullopt);
}

TEST(DataUrl, EncodesInStandardBase64WithPadding) {
  // FB FF 00 is a full group and gives "+/8A", with both characters that the URL-safe alphabet
  // replaces; the single "a" left over gives "YQ" and two padding signs.
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0x00, 'a'};
  EXPECT_EQ(data_url("image/png", {bytes, 4}), "data:image/png;base64,+/8AYQ==");
  EXPECT_EQ(data_url("image/gif", {}), "data:image/gif;base64,");
}

}  // namespace
}  // namespace korvel::shortcuts
