// The application context: everything about korvel that is fixed when it is built (its
// identity, the bar's window definition, the page policy and the asset scope, the updater
// settings, the embedded assets and the permission table). Built once at start-up, never
// changed afterwards, and read from any thread without locks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/webshell/asset_provider.hpp"
#include "app/webshell/error.hpp"
#include "app/webshell/permissions.hpp"

namespace korvel::webshell {

// The traits of a window before korvel touches it. Sizes are logical pixels.
struct WindowDefinition {
  std::string label;
  bool create_at_startup = false;  // the shell skips it; the surface code creates it
  std::string page = "index.html";
  std::string title;
  double width = 800, height = 600;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true, decorations = true;
  bool transparent = false, shadow = true;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, accept_first_mouse = false;
  bool drag_drop = true, zoom_hotkeys = false, incognito = false;
};

struct SecurityConfig {
  // Directive name to its space-separated sources; iteration order carries no meaning.
  std::unordered_map<std::string, std::string> csp;
  // Patterns of local files the asset scheme may serve; "$HOME" is the user's home folder.
  std::vector<std::string> asset_scope;
  bool freeze_prototype = false;
  bool keep_served_policies = false;
};

struct PackagingConfig {
  std::vector<std::string> icons;
  std::string licence, licence_file;
  std::vector<std::string> resources;
  std::string macos_minimum_system_version, rpm_release, ios_minimum_system_version;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  SecurityConfig security;
  std::string frontend_dist;
  std::string dev_url;
  PackagingConfig packaging;
  std::string plugins_json;  // {"updater":{"endpoints":[...],"pubkey":"..."}}

  // The definition whose label is exactly `label`, or null.
  const WindowDefinition* find_window(std::string_view label) const;
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors, description, module_name;
};

// URL forms of korvel's own schemes.
inline constexpr std::string_view kPageScheme = "korvel";
inline constexpr std::string_view kAssetScheme = "korvel-asset";
inline constexpr std::string_view kPageOrigin = "korvel://localhost";

// A 32 x 32 image, 8-bit straight RGBA, rows top to bottom: the pixels of /favicon.png.
struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // refers to compiled-in pixels
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_icon;
  std::unique_ptr<const AssetProvider> assets;
  PermissionTable permissions;

  // The Content-Security-Policy header of an HTML page: the policy with the provider's
  // script hashes for that page appended to script-src, and frame-src naming the media embed
  // server's origin ('none' while no server runs).
  std::string csp_header(std::string_view page_key) const;
  // Composes frame-src from the embed server's origin ("http://127.0.0.1:<port>"), once it
  // has started; pages served before keep 'none'.
  void set_embed_origin(std::optional<std::string> origin) const;

  struct FrameSource {
    mutable std::mutex m;
    std::optional<std::string> origin;
  };
  std::shared_ptr<FrameSource> frame_source = std::make_shared<FrameSource>();
};

// Builds the context around the asset provider, granting the page commands given (korvel's
// are the page command table's, commands::page_command_grants). Fails only when one of its
// constant texts (a URL, the version, a window pattern) does not parse.
[[nodiscard]] std::expected<AppContext, WebshellError> build_context(
    AssetProvider assets, std::span<const PageCommandGrant> page_commands);

}  // namespace korvel::webshell
