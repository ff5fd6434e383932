// Dotted-path writes of one setting (`effects.hoverPeek.delayMs` = 500): the settings go to
// a value tree, the value is put at the path, the tree is read back and every check runs,
// so a path write can never produce settings the file would refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"

namespace korvel::config {

struct ConfigPathError {
  enum class Kind : std::uint8_t {
    kUnknownRoot,
    kEmptySegment,
    kNotAnObject,
    kNoValue,
    kJsonEncodedString,
    kRejected,
    kInvalid,
    kInvalidToken,
    kThemeNotInstalled,
    kSerializeFailed,
  };
  Kind kind;
  std::string path;     // the whole path as passed in
  std::string segment;  // kNotAnObject, kNoValue
  std::string source;   // kRejected, kInvalid, kSerializeFailed: the underlying message
  std::string name;     // kInvalidToken: token name; kThemeNotInstalled: theme name
  std::string value;    // kInvalidToken
  std::string reason;   // kInvalidToken

  std::string message() const;
};

// The text of an error, as the page command and the MCP tool return it.
std::string config_path_error_message(const ConfigPathError& error);

// The 17 top-level keys a path may start with, in the order the refusal lists them.
std::span<const std::string_view> settable_roots();

// New settings with `value` at `path`, or the error; `config` is never changed. Below
// `plugins` and `audio.plugins` missing intermediate objects are created.
[[nodiscard]] std::expected<KorvelConfig, ConfigPathError> set_config_path(
    const KorvelConfig& config, std::string_view path, nlohmann::json value);

}  // namespace korvel::config
