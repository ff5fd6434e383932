// Which window may call which page command and which shell operation. The table is built
// once, with the application context, before any window exists, and only read afterwards
// (from any thread, without locks).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/webshell/error.hpp"

namespace korvel::webshell {

// One grant of one command to the pages of one window.
struct CommandGrant {
  enum class Origin { kLocal, kRemote };
  Origin origin = Origin::kLocal;
  std::string remote_url_pattern;     // only for kRemote
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::string> scope_id;
};

// One named permission: "allow-<command>" or "deny-<command>" with underscores as hyphens.
struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

// A named set of permissions granted as a whole. A member is a permission identifier of
// the same manifest, or "<family>:default" for the default group of another family.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// The permissions of one family of commands: korvel's page commands or one shell facility.
struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;  // by identifier
  std::vector<PermissionGroup> groups;                   // further named groups
};

// Where a call comes from, as the bridge knows it.
struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = true;     // the page is one of korvel's own (served from the asset table)
  std::string_view url;  // the page's URL when it is not local
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // By family: the app's own under kAppManifest, each shell facility under its name (the
  // part of its operation names before the dot, "window" for "window.set_size"; "core" is
  // the combined manifest of the nine core facilities). They describe, they do not decide:
  // only `allowed` and `denied` do.
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  bool has_app_manifest = true;

  // The grants that admit `command` from `origin`, or the refusal kNotAllowed ("Command
  // <command> not allowed by ACL"). The name is compared byte for byte.
  [[nodiscard]] std::expected<std::vector<const CommandGrant*>, WebshellError> check(
      std::string_view command, const CallOrigin& origin) const;
};

// The reserved family key of the application's own manifest (no shell facility has a
// name starting with "__").
inline constexpr std::string_view kAppManifest = "__app__";

// The four window labels, in the order grants are listed.
inline constexpr std::string_view kWindowLabels[] = {"bar", "notifications", "overlay", "settings"};

// A page command and the windows that may send it, as flags in label order: (B)ar,
// (N)otifications, (O)verlay, (S)ettings, "-" for a window that may not ("B-O-").
struct PageCommandGrant {
  std::string_view command;
  std::string_view windows;
};

// korvel's table: the page commands given (the page command table's rows) and the shell
// operations with their grants. Fails when a window pattern is not a valid glob (cannot
// happen with the constant table).
[[nodiscard]] std::expected<PermissionTable, WebshellError> build_permission_table(
    std::span<const PageCommandGrant> page_commands);

// "Command <command> not allowed by ACL".
std::string not_allowed_text(std::string_view command);

}  // namespace korvel::webshell
