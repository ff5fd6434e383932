// Build tool: turns the frontend's build output folder into the C++ asset table that korvel
// serves its pages from. Every file is brotli-compressed as one stream and decoded back to
// prove the stream; every script gets a SHA-256 hash source for the page policy. The build
// fails on inline scripts in HTML files and on string evaluation in scripts, because the
// policy admits neither.
//
//   embed_assets --dist <folder> --out <file.cpp> --function <name> [--keep-inline-scripts]
//
// --keep-inline-scripts lets test pages keep inline scripts (to prove that the policy stops
// them); their hashes are never admitted.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dist;
  fs::path out;
  std::string function;
  bool keep_inline_scripts = false;
};

struct Asset {
  std::string key;
  std::string plain;
  std::string compressed;
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "embed_assets: %s\n", text.c_str());
  std::exit(1);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli could not compress " + key);
  }
  out.resize(size);
  return out;
}

std::string decompress(const std::string& stream, const std::string& key) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t avail_in = stream.size();
  BrotliDecoderResult r;
  do {
    uint8_t buf[4096];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    die("brotli stream of " + key + " is broken");
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

bool ends_with(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

// Inline scripts: a <script> element without a src attribute and with content.
void check_html(const Asset& a, bool keep_inline) {
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=)", std::regex::icase);
  for (std::sregex_iterator it(a.plain.begin(), a.plain.end(), script), end; it != end; ++it) {
    std::string attrs = (*it)[1], body = (*it)[2];
    bool blank =
        std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); });
    if (!std::regex_search(attrs, src) && !blank && !keep_inline) {
      die(a.key + " holds an inline script; the page policy admits only script files");
    }
  }
}

// String evaluation: a call of eval( or new Function( that is not part of a longer name.
void check_script(const Asset& a) {
  static const std::regex eval(R"((^|[^A-Za-z0-9_$])(eval\s*\(|new\s+Function\s*\())");
  if (std::regex_search(a.plain, eval)) {
    die(a.key + " evaluates strings (eval or new Function); the page policy forbids it");
  }
}

std::string c_string(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16 + 8);
  out += '"';
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(bytes[i]));
    out += buf;
    if (i % 64 == 63) out += "\"\n    \"";
  }
  out += '"';
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--dist")
      o.dist = value();
    else if (a == "--out")
      o.out = value();
    else if (a == "--function")
      o.function = value();
    else if (a == "--keep-inline-scripts")
      o.keep_inline_scripts = true;
    else
      die("unknown argument " + a);
  }
  if (o.dist.empty() || o.out.empty() || o.function.empty()) {
    die("usage: embed_assets --dist <folder> --out <file.cpp> --function <name>");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (!fs::is_directory(o.dist)) die("no build output folder at " + o.dist.string());

  std::vector<Asset> assets;
  for (auto& e : fs::recursive_directory_iterator(o.dist)) {
    if (!e.is_regular_file()) continue;
    Asset a;
    a.key = "/" + fs::relative(e.path(), o.dist).generic_string();
    a.plain = read_all(e.path());
    assets.push_back(std::move(a));
  }
  std::sort(assets.begin(), assets.end(), [](auto& x, auto& y) { return x.key < y.key; });
  if (assets.empty()) die("the build output folder " + o.dist.string() + " is empty");

  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  size_t plain_total = 0, compressed_total = 0;
  for (auto& a : assets) {
    if (ends_with(a.key, ".html")) {
      check_html(a, o.keep_inline_scripts);
      pages.push_back(a.key);
    }
    if (ends_with(a.key, ".js") || ends_with(a.key, ".mjs")) {
      check_script(a);
      script_hashes.push_back(sha256_source(a.plain));
    }
    a.compressed = compress(a.plain, a.key);
    if (decompress(a.compressed, a.key) != a.plain) die(a.key + " does not decode to its bytes");
    plain_total += a.plain.size();
    compressed_total += a.compressed.size();
  }

  std::ostringstream cpp;
  cpp << "// Generated by tools/embed_assets from " << o.dist.generic_string()
      << "; do not edit.\n#include \"app/webshell/asset_table.hpp\"\n\n"
      << "namespace korvel::webshell {\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    cpp << "// " << assets[i].key << ": " << assets[i].plain.size() << " bytes, "
        << assets[i].compressed.size() << " compressed\n"
        << "constexpr char kData" << i << "[] =\n    " << c_string(assets[i].compressed) << ";\n\n";
  }
  cpp << "constexpr AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    cpp << "    {" << std::quoted(assets[i].key) << ", {kData" << i << ", sizeof kData" << i
        << " - 1}},\n";
  }
  cpp << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (auto& h : script_hashes) cpp << "    " << std::quoted(h) << ",\n";
  if (script_hashes.empty()) cpp << "    \"\",\n";
  cpp << "};\n\n// Inline scripts are refused at build time, so every page's own list is empty.\n"
      << "constexpr PageHashes kPages[] = {\n";
  for (auto& p : pages) cpp << "    {" << std::quoted(p) << ", {}},\n";
  if (pages.empty()) cpp << "    {\"\", {}},\n";
  cpp << "};\n\n}  // namespace\n\nAssetTable " << o.function << "() {\n"
      << "  return AssetTable{kEntries, std::span(kScriptHashes, " << script_hashes.size()
      << "), std::span(kPages, " << pages.size() << ")};\n}\n\n}  // namespace korvel::webshell\n";

  std::string text = cpp.str();
  // Rewrite only on change, so that an unchanged frontend rebuilds nothing.
  if (!fs::exists(o.out) || read_all(o.out) != text) {
    fs::create_directories(o.out.parent_path());
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + o.out.string());
  }
  std::printf("embed_assets: %zu files from %s, %zu bytes compressed from %zu\n", assets.size(),
              o.dist.string().c_str(), compressed_total, plain_total);
  return 0;
}
