/*
 * Assembles the application context from constants, the build's version and embedded data, and
 * writes the page policy header from it. build_context fills the configuration first, then parses
 * the version and builds the permission table, and creates the context only once those have
 * succeeded. The embed server's origin is the one part set later; it sits behind a mutex in a
 * shared object, which csp_header reads for each header.
 */
#include "app/webshell/app_context.hpp"

#include <charconv>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/version.hpp"

namespace korvel::webshell {
namespace detail {
extern const std::string_view kDefaultIconRgba;
// The base64 text of the updater's public-key file, embedded when korvel is built (the key
// file is a build setting, app/CMakeLists.txt).
extern const std::string_view kUpdaterPubkey;
}  // namespace detail

namespace {

constexpr std::string_view kDevUrl = "http://127.0.0.1:5173";
constexpr std::string_view kUpdateEndpoint = "https://updates.korvel.app/latest.json";

// Fields not set here keep the defaults of WindowDefinition, such as the page "index.html". The
// label is the key find_window looks for, letter case included.
WindowDefinition bar_window() {
  WindowDefinition w;
  w.label = "bar";
  w.create_at_startup = false;
  w.title = "korvel";
  w.width = 800;
  w.height = 600;
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.drag_drop = true;
  return w;
}

// The pages' policy. The bridge is a script message channel, which no fetch can reach, so
// connect-src admits nothing; local files come only through the asset scheme. Frames come
// only from the media embed server, whose origin is filled in once it runs.
std::unordered_map<std::string, std::string> page_policy() {
  // A scheme source in the policy needs the trailing colon, so this becomes "korvel-asset:".
  const std::string asset = std::string(kAssetScheme) + ":";
  const std::string media = "'self' " + asset + " data: blob: http: https:";
  return {
      {"base-uri", "'none'"},    {"connect-src", "'none'"},
      {"default-src", "'self'"}, {"font-src", "'self' " + asset + " data:"},
      {"frame-src", "'none'"},   {"img-src", media},
      {"media-src", media},      {"object-src", "'none'"},
      {"script-src", "'self'"},  {"style-src", "'self' 'unsafe-inline'"},
  };
}

// Accepts exactly three dot-separated numbers. "1.5.0" reads 1, 5 and 0, stepping over a dot after
// the first two, and ends at the end of the text. "1.5" fails at the second part because no dot
// follows, and "1.5.0-rc" fails the final check on leftover text. An empty, negative or
// overflowing part fails in from_chars.
std::expected<SemanticVersion, WebshellError> parse_version(std::string_view text) {
  SemanticVersion v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  auto p = text.data(), end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto r = std::from_chars(p, end, *parts[i]);
    // The end test must come before the dereference, since the text may stop right after a number.
    if (r.ec != std::errc() || (i < 2 && (r.ptr == end || *r.ptr != '.')))
      return std::unexpected(
          WebshellError::of(WebshellError::Code::kBadVersion, std::string(text)));
    p = r.ptr + (i < 2 ? 1 : 0);
  }
  if (p != end)
    return std::unexpected(WebshellError::of(WebshellError::Code::kBadVersion, std::string(text)));
  return v;
}

}  // namespace

// The pointer refers into `windows`, so it must not be used after that vector is changed or
// destroyed.
const WindowDefinition* AppConfig::find_window(std::string_view label) const {
  for (auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string SemanticVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string AppContext::csp_header(std::string_view page_key) const {
  // The origin is copied under the lock, so the header is built, script hashes included, without
  // holding it.
  std::optional<std::string> embed_origin;
  {
    std::lock_guard lock(frame_source->m);
    embed_origin = frame_source->origin;
  }
  std::string out;
  for (auto& [name, sources] : config.security.csp) {
    if (!out.empty()) out += "; ";
    // The origin replaces the stored 'none' in the output only, because 'none' has no meaning
    // beside another source. The configuration stays as built, so clearing the origin brings
    // 'none' back.
    out += name + " " + (name == "frame-src" && embed_origin ? *embed_origin : sources);
    if (name == "script-src" && assets) {
      for (auto& h : assets->script_hashes(page_key)) {
        if (!h.empty()) out += " " + h;
      }
    }
  }
  return out;
}

// Can be const because it changes the object behind the shared pointer, not the context itself. An
// empty optional returns frame-src to 'none'.
void AppContext::set_embed_origin(std::optional<std::string> origin) const {
  std::lock_guard lock(frame_source->m);
  frame_source->origin = std::move(origin);
}

std::expected<AppContext, WebshellError> build_context(
    AssetProvider assets, std::span<const PageCommandGrant> page_commands) {
  AppConfig c;
  c.product_name = "korvel";
  c.identifier = "app.korvel.desktop";
  c.windows.push_back(bar_window());
  c.security.csp = page_policy();
  c.security.asset_scope = {"$HOME/.korvel/data/**/*", "$HOME/.korvel/cache/fonts/google/**/*"};
  // The parse result serves only as a check; the text itself is stored.
  if (!boost::urls::parse_absolute_uri(kDevUrl)) {
    return std::unexpected(
        WebshellError::of(WebshellError::Code::kBadDevUrl, std::string(kDevUrl)));
  }
  c.dev_url = kDevUrl;
  c.frontend_dist = "../../shell/dist";
  c.packaging = PackagingConfig{
      .icons = {"icons/32x32.png", "icons/64x64.png", "icons/128x128.png", "icons/128x128@2x.png",
                "icons/icon.png", "icons/icon.icns", "icons/icon.ico"},
      .licence = "MIT",
      .licence_file = "../../LICENSE",
      .resources = {"binaries/uv"},
      .macos_minimum_system_version = "10.13",
      .rpm_release = "1",
      .ios_minimum_system_version = "14.0",
  };
  nlohmann::ordered_json updater;
  // The braces make this a list of one, which matters because updater_settings refuses a bare
  // string here.
  updater["endpoints"] = {std::string(kUpdateEndpoint)};
  updater["pubkey"] = std::string(detail::kUpdaterPubkey);
  nlohmann::ordered_json plugins;
  plugins["updater"] = std::move(updater);
  c.plugins_json = plugins.dump();

  SemanticVersion version = KORVEL_TRY(parse_version(base::kVersion));
  PermissionTable table = KORVEL_TRY(build_permission_table(page_commands));

  AppContext ctx;
  ctx.config = std::move(c);
  ctx.package = PackageInfo{.name = "korvel",
                            .version = version,
                            .authors = "",
                            .description = "A taskbar whose tiles come from plugins",
                            .module_name = "korvel"};
  ctx.assets = std::make_unique<const AssetProvider>(assets);
  ctx.permissions = std::move(table);
  // The span points at the compiled-in bytes without copying them. The size is not checked here:
  // 32 x 32 pixels of 4 bytes need 4096 bytes, which the icon test confirms.
  ctx.default_icon =
      WindowIcon{.width = 32,
                 .height = 32,
                 .rgba = {reinterpret_cast<const std::uint8_t*>(detail::kDefaultIconRgba.data()),
                          detail::kDefaultIconRgba.size()}};
  return ctx;
}

}  // namespace korvel::webshell
