/*
 * Looks files up in a table of brotli-compressed bytes and decodes them on demand. The key is
 * normalised to a leading slash and matched exactly, then the row's stream goes to the decoder, so
 * a missing file and a broken stream look alike to the caller. The table holds only views, so the
 * bytes behind it must outlive the provider. The media type is worked out from the key's text
 * alone, whether or not such a file exists.
 */
#include "app/webshell/asset_provider.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace korvel::webshell {

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t avail_in = stream.size();
  // The decoder advances next_in and avail_in itself, while each pass offers a fresh buffer: a
  // 10000-byte file comes out as 4096, 4096 and 1808 bytes.
  for (;;) {
    uint8_t buf[4096];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left over after the end of the stream mean the row is not one single stream, so it
      // counts as broken.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // The whole input was given at the start, so a request for more input means truncation and
    // fails like a decoding error.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  std::string normal;
  // An empty key becomes "/", which matches only a row with exactly that key.
  if (!key.starts_with('/')) normal = "/";
  normal += key;
  auto it = std::find_if(table_.entries.begin(), table_.entries.end(),
                         [&](const AssetEntry& e) { return e.key == normal; });
  if (it == table_.entries.end()) return std::nullopt;
  return brotli_decode(it->compressed);
}

std::vector<std::string> AssetProvider::script_hashes(std::string_view page_key) const {
  std::vector<std::string> out(table_.script_hashes.begin(), table_.script_hashes.end());
  std::string normal =
      page_key.starts_with('/') ? std::string(page_key) : "/" + std::string(page_key);
  for (auto& p : table_.pages) {
    // A page without a row adds nothing and still gets the hashes of the script files.
    if (p.key == normal) out.insert(out.end(), p.inline_scripts.begin(), p.inline_scripts.end());
  }
  return out;
}

std::string_view media_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"}, {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},       {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},    {".webp", "image/webp"},
      {".gif", "image/gif"},         {".txt", "text/plain"},     {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},      {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},       {".mp4", "video/mp4"},      {".webm", "video/webm"},
  };
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // The dot must come after the last slash: "/v1.2/readme" has no extension, while "/v1.2/app.JS"
  // gives ".JS", lowered to ".js" before the comparison.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(key.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace korvel::webshell
