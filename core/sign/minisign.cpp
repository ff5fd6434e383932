/*
 * Decodes the text forms of keys and signature files into fixed-size arrays and checks Ed25519
 * signatures with libsodium. The decoders compare every length before copying, so the checks can
 * rely on complete arrays. Both `verify` overloads start with `check_header`, which also makes
 * sure the library is initialised, then check the signature over the content or its hash, and the
 * global signature last. The first failing step decides the error text.
 */
#include "core/sign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvel::sign {

namespace {

bool ensure_sodium() {
  // The static runs the initialisation once, even with several threads calling. `sodium_init`
  // returns 1 when the library was already initialised, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Returns a view into the caller's text, which must outlive it; text of only white space becomes
// empty.
std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Standard base64 with padding; nullopt-like empty result on any other character.
std::expected<std::vector<std::uint8_t>, std::string> base64(std::string_view text) {
  // Three bytes per four characters, plus three for a length that is no multiple of four. 56
  // characters give a buffer of 45, of which at most 42 are used.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first foreign character and can still report
  // success. For `a29y!mVs` it decodes `a29y` and stops at `!`; only the comparison with the end
  // of the text turns that into an error. No characters are set to be ignored, so inner line
  // breaks are refused too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid base64"));
  }
  out.resize(length);
  return out;
}

}  // namespace

std::expected<PublicKey, std::string> decode_public_key(std::string_view text) {
  text = trim(text);
  if (text.size() != 56)
    return std::unexpected("expected 56 base64 characters, found " + std::to_string(text.size()));
  auto bytes = base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  // Still needed after the check for 56 characters: padding shortens the result to 41 or 40 bytes,
  // and the copies below would then read past the end.
  if (bytes->size() != 42)
    return std::unexpected("expected 42 bytes, found " + std::to_string(bytes->size()));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("unsupported signature algorithm"));
  PublicKey key;
  // The layout is 2 bytes of tag, 8 of key id and 32 of key, 42 in all.
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.ed25519.begin());
  return key;
}

std::expected<PublicKey, std::string> decode_public_key_file(std::string_view text) {
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  auto nl = text.find('\n');
  std::string_view comment = text.substr(0, nl);
  if (!comment.empty() && comment.back() == '\r') comment.remove_suffix(1);
  // The test for a missing line end must come before `nl + 1` is used: `npos + 1` wraps to 0 and
  // would pass the whole text on as the key line.
  if (nl == std::string_view::npos || !comment.starts_with(kUntrusted))
    return std::unexpected(std::string("expected an untrusted comment line and a key line"));
  // The key line, with the file's final line end; decode_public_key trims both.
  return decode_public_key(text.substr(nl + 1));
}

std::string encode_base64(std::string_view bytes) {
  // The length from libsodium counts a terminating zero: 6 bytes encode to 8 characters, so 9 are
  // allocated and the last is dropped.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Does not trim, unlike `decode_public_key`: a trailing line end makes the text invalid. The
// result is raw bytes and may contain zeros.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::expected<Signature, std::string> decode_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  // Four lines are wanted; the fifth slot is there to notice extra text, and the limit keeps a
  // long input from being split completely.
  while (!text.empty() && lines.size() < 5) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  // A final empty line after the last line end is not a line.
  if (lines.size() == 5 && lines[4].empty() && trim(text).empty()) lines.pop_back();
  auto invalid = [] { return std::unexpected(std::string("invalid encoding")); };
  // Four lines with a final line end leave `text` empty and pass. One more line end adds an empty
  // fifth line, which was removed above; a fifth line with content stays and is refused here.
  if (lines.size() != 4 || !trim(text).empty()) return invalid();
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return invalid();
  auto signature = base64(lines[1]);
  auto global = base64(lines[3]);
  // 74 bytes are the tag (2), the key id (8) and the signature (64). Checking this first keeps the
  // indexing and copying below in range.
  if (!signature || !global || signature->size() != 74 || global->size() != 64) return invalid();
  Signature out;
  if ((*signature)[0] == 'E' && (*signature)[1] == 'D') {
    out.prehashed = true;
  } else if ((*signature)[0] == 'E' && (*signature)[1] == 'd') {
    out.prehashed = false;
  } else {
    return std::unexpected(std::string("unsupported signature algorithm"));
  }
  std::copy_n(signature->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature->begin() + 10, 64, out.signature.begin());
  // Kept byte for byte, without the prefix or a carriage return. `check_global` verifies exactly
  // these bytes, so trimming or normalising them would make good signatures fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

namespace {

std::expected<void, std::string> check_global(const Signature& signature, const PublicKey& key) {
  // The signed message is the 64 raw signature bytes followed directly by the comment text; a
  // 20-byte comment gives 84 bytes. This ties the comment to this one signature.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.ed25519.data()) != 0) {
    return std::unexpected(std::string("global signature verification failed"));
  }
  return {};
}

std::expected<void, std::string> check_signed_hash(const ContentHash::Digest& hash,
                                                   const Signature& signature,
                                                   const PublicKey& key) {
  // The 64 hash bytes are the message of an ordinary Ed25519 signature. libsodium's multi-part
  // signing functions use a different scheme and would not accept it.
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.ed25519.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  return check_global(signature, key);
}

// The order decides which reason is reported: a legacy signature by another key is refused as
// legacy. A matching key id is no proof, it only gives a clearer error than the failed signature
// check that would follow.
std::expected<void, std::string> check_header(const Signature& signature, const PublicKey& key,
                                              Legacy legacy) {
  if (!ensure_sodium()) return std::unexpected(std::string("the signature library did not start"));
  if (!signature.prehashed && legacy == Legacy::kRefuse)
    return std::unexpected(std::string("legacy signatures over the raw content are not accepted"));
  if (signature.key_id != key.key_id)
    return std::unexpected(std::string("the signature was made with a different key"));
  return {};
}

}  // namespace

std::expected<void, std::string> verify(std::string_view content, const Signature& signature,
                                        const PublicKey& key, Legacy legacy) {
  if (auto header = check_header(signature, key, legacy); !header) return header;
  if (signature.prehashed) {
    ContentHash hash;
    hash.update(content);
    return check_signed_hash(hash.finish(), signature, key);
  }
  // Reached only for a legacy signature the caller chose to accept; the whole content has to be in
  // memory for it.
  const auto* data = reinterpret_cast<const unsigned char*>(content.data());
  if (crypto_sign_verify_detached(signature.signature.data(), data, content.size(),
                                  key.ed25519.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  return check_global(signature, key);
}

// The header holds the hash state as plain bytes without including libsodium. These checks stop
// the build if the real state outgrows that array or its alignment, since the casts below would
// then write out of bounds.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

ContentHash::ContentHash() {
  // A failed start cannot be returned from here; `verify` for a finished hash reports it through
  // `check_header`.
  ensure_sodium();
  // No key, 64 bytes of output. BLAKE2b mixes the output length into its starting state, so it
  // must stay equal to the digest size used in `finish`.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void ContentHash::update(std::string_view piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

ContentHash::Digest ContentHash::finish() {
  Digest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                           digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify(const ContentHash::Digest& content_hash,
                                        const Signature& signature, const PublicKey& key) {
  // Refusing legacy here is fixed, so `check_signed_hash` only ever gets prehashed signatures, as
  // in the other overload.
  if (auto header = check_header(signature, key, Legacy::kRefuse); !header) return header;
  return check_signed_hash(content_hash, signature, key);
}

}  // namespace korvel::sign
