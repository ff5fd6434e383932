/*
 * Tests the decoders and both forms of `verify` with keys and signatures from `CatalogSigner`,
 * comparing exact error texts. Helpers reduce decoding and checking to one string, "ok" or the
 * reason, so a table row can state its outcome. Many refusals change a single part of a good
 * signature, which shows that the intended check is the one that fails.
 */
#include "core/sign/minisign.hpp"

#include <gtest/gtest.h>

#include "tests/support/store_fixture.hpp"

namespace korvel::sign {
namespace {

using testing::CatalogSigner;
using testing::SignatureForm;

// The prefixes "key: " and "signature: " mark a decoding failure; an error without a prefix comes
// from `verify`. The key is decoded first, so a bad key hides a bad signature.
std::string verify_text(std::string_view content, std::string_view signature_text,
                        std::string_view key_text, Legacy legacy = Legacy::kRefuse) {
  auto key = decode_public_key(key_text);
  if (!key) return "key: " + key.error();
  auto signature = decode_signature(signature_text);
  if (!signature) return "signature: " + signature.error();
  auto ok = verify(content, *signature, *key, legacy);
  return ok ? "ok" : ok.error();
}

std::string replace_line(std::string text, std::size_t index, std::string_view line) {
  std::size_t start = 0;
  // Lines count from zero, so 1 is the signature and 2 the trusted comment. The text must have at
  // least `index` line ends: a failed search gives `npos`, and adding 1 would restart at the
  // beginning.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  auto end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

TEST(Minisign, ChecksSignaturesMadeByTheMinisignProgram) {
  CatalogSigner signer;
  CatalogSigner other;
  const std::string content = "{\"schema\":1}";
  const auto good = signer.sign(content);
  auto crlf = good;
  // Inserting at `at` moves the line end to `at + 1`, so the search goes on from `at + 2`;
  // starting any earlier would find the same one forever.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.insert(at, "\r");
  struct Case {
    std::string name, content, signature, key, expected;
    Legacy legacy = Legacy::kRefuse;
  };
  // The two rows with another signer swap the key in one and the signature in the other; both stop
  // at the key id. The changed trusted comment leaves the content signature valid, so the check
  // gets as far as the global one. A base64 error inside a signature file is reported only as
  // "invalid encoding".
  const Case cases[] = {
      {"prehashed", content, good, signer.public_key(), "ok"},
      {"crlf line ends", content, crlf, signer.public_key(), "ok"},
      {"trailing newline added", content + "\n", good, signer.public_key(),
       "signature verification failed"},
      {"other key", content, good, other.public_key(),
       "the signature was made with a different key"},
      {"other key with the same id", content, other.sign(content), signer.public_key(),
       "the signature was made with a different key"},
      {"legacy refused", content, signer.sign(content, SignatureForm::kLegacy), signer.public_key(),
       "legacy signatures over the raw content are not accepted"},
      {"legacy accepted when asked", content, signer.sign(content, SignatureForm::kLegacy),
       signer.public_key(), "ok", Legacy::kAccept},
      {"trusted comment changed", content, replace_line(good, 2, "trusted comment: other"),
       signer.public_key(), "global signature verification failed"},
      {"not a signature", content, "hello", signer.public_key(), "signature: invalid encoding"},
      {"bad base64", content, replace_line(good, 1, "RUR!!!"), signer.public_key(),
       "signature: invalid encoding"},
      {"short key", content, good, "RWRD", "key: expected 56 base64 characters, found 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_text(c.content, c.signature, c.key, c.legacy), c.expected) << c.name;
  }
}

// The streamed check sees the content only in pieces, of any size and at any split.
TEST(Minisign, ChecksAStreamedHashAndRefusesTheLegacyForm) {
  CatalogSigner signer;
  CatalogSigner other;
  std::string content;
  // Gives 43592 bytes, so pieces of 4096 make ten full updates and a rest of 2632. The largest
  // product, 4999 * 7919, still fits an `int`.
  for (int i = 0; i < 5000; ++i) content += std::to_string(i * 7919) + ",";
  const auto good = signer.sign(content);
  auto streamed = [&](std::string_view text, const std::string& signature_text,
                      const std::string& key_text, std::size_t piece) -> std::string {
    auto key = decode_public_key(key_text);
    auto signature = decode_signature(signature_text);
    if (!key || !signature) return "unreadable";
    ContentHash hash;
    // `substr` shortens the last piece to what is left, so the text length need not be a multiple
    // of `piece`.
    for (std::size_t at = 0; at < text.size(); at += piece) hash.update(text.substr(at, piece));
    auto ok = verify(hash.finish(), *signature, *key);
    return ok ? "ok" : ok.error();
  };
  // From single bytes up to 1048576, which is more than the content and so feeds it in one update.
  for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    EXPECT_EQ(streamed(content, good, signer.public_key(), piece), "ok") << piece;
    // Dropping the first byte changes the hash for every piece size, so the failure comes from the
    // content signature, before the global one is looked at.
    EXPECT_EQ(streamed(content.substr(1), good, signer.public_key(), piece),
              "signature verification failed")
        << piece;
  }
  EXPECT_EQ(streamed(content, good, other.public_key(), 64),
            "the signature was made with a different key");
  EXPECT_EQ(
      streamed(content, signer.sign(content, SignatureForm::kLegacy), signer.public_key(), 64),
      "legacy signatures over the raw content are not accepted");
  EXPECT_EQ(streamed(content, replace_line(good, 2, "trusted comment: korvel 9.9.9 x"),
                     signer.public_key(), 64),
            "global signature verification failed");
}

TEST(Minisign, ReadsTheKeyFileAndItsBase64Text) {
  CatalogSigner signer;
  auto line = decode_public_key(signer.public_key());
  ASSERT_TRUE(line) << line.error();
  std::string crlf = signer.public_key_file();
  // Only the comment line gets the carriage return; the key line keeps its own line end.
  crlf.insert(crlf.find('\n'), "\r");
  for (const std::string& file : {signer.public_key_file(), crlf}) {
    auto key = decode_public_key_file(file);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->ed25519, line->ed25519);
    EXPECT_EQ(key->key_id, line->key_id);
  }
  auto text = decode_base64(encode_base64(signer.public_key_file()));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, signer.public_key_file());
  // Six bytes fill two groups of three, so the result has eight characters and no padding.
  EXPECT_EQ(encode_base64("korvel"), "a29ydmVs");
  EXPECT_EQ(decode_base64("a29y!mVs").error(), "invalid base64");
  // Everything after the comment line counts as key text: 56 characters, a line end and "more"
  // make the 61 in the last error. The first row has no line end at all, the second lacks the
  // required prefix.
  struct Case {
    std::string file, error;
  } refused[] = {
      {signer.public_key(), "expected an untrusted comment line and a key line"},
      {"comment\n" + signer.public_key() + "\n",
       "expected an untrusted comment line and a key line"},
      {"untrusted comment: k\n" + signer.public_key() + "\nmore\n",
       "expected 56 base64 characters, found 61"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(decode_public_key_file(c.file).error(), c.error) << c.file;
}

TEST(Minisign, RefusesAnUnknownAlgorithm) {
  CatalogSigner signer;
  auto text = signer.sign("x");
  // The first base64 character carries the top bits of the algorithm tag.
  auto line_start = text.find('\n') + 1;
  // `E` is 01000101, so the text starts with `R` (010001). `S` (010010) turns that byte into `I`.
  // The base64 stays valid and the length stays 74, so only the tag check can refuse it.
  text[line_start] = 'S';
  auto signature = decode_signature(text);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), "unsupported signature algorithm");
}

}  // namespace
}  // namespace korvel::sign
