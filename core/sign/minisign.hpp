// Minisign signatures over Ed25519 (libsodium): public keys and signature files in their
// text forms, and the check of a signature over a file's exact bytes.
//
// A signature file has four lines: an untrusted comment, the signature (algorithm, key id,
// 64 signature bytes, base64), a trusted comment and a global signature over the signature
// and the trusted comment. Two algorithms exist: "ED" signs the BLAKE2b-512 hash of the
// content, the older "Ed" signs the content itself. Callers choose whether the older form is
// acceptable; the store never accepts it. Large files are checked as they stream past:
// `ContentHash` takes the pieces and `verify` checks the finished hash, which only the
// prehashed form allows.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::sign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the older "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Decodes the 56-character base64 form of a public key ("Ed", key id, key); white space
// around it is ignored. The error is a short sentence such as "invalid base64".
[[nodiscard]] std::expected<PublicKey, std::string> decode_public_key(std::string_view text);

// Reads the text of a public-key file as `minisign -G` writes it: an untrusted comment line,
// then the key line. Line ends may be LF or CRLF.
[[nodiscard]] std::expected<PublicKey, std::string> decode_public_key_file(std::string_view text);

// Standard base64 with padding, both ways; decoding refuses any other character.
[[nodiscard]] std::string encode_base64(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

// Reads the text of a signature file. Line ends may be LF or CRLF.
[[nodiscard]] std::expected<Signature, std::string> decode_signature(std::string_view text);

enum class Legacy : std::uint8_t { kRefuse, kAccept };

// Checks `signature` over `content` with `key`: key ids, algorithm, the signature and the
// global signature. The error is the reason in a few words, for example "the signature was
// made with a different key".
[[nodiscard]] std::expected<void, std::string> verify(std::string_view content,
                                                      const Signature& signature,
                                                      const PublicKey& key,
                                                      Legacy legacy = Legacy::kRefuse);

// The BLAKE2b-512 hash a prehashed signature signs, fed piece by piece. Not copyable: the
// state is one hash in progress.
class ContentHash {
 public:
  using Digest = std::array<std::uint8_t, 64>;
  ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void update(std::string_view piece);
  // Ends the hash; further calls are not allowed.
  [[nodiscard]] Digest finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

// Checks a prehashed `signature` against the finished hash of the content. The older form
// signs the raw content, which a hash cannot stand in for: it is refused with "legacy
// signatures over the raw content are not accepted". Other errors as above.
[[nodiscard]] std::expected<void, std::string> verify(const ContentHash::Digest& content_hash,
                                                      const Signature& signature,
                                                      const PublicKey& key);

}  // namespace korvel::sign
