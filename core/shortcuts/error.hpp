// ShortcutError: the one error of every shortcut, discovery and launch operation. Its
// message() is the sentence page commands and agent tools pass on unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::shortcuts {

struct ShortcutError {
  enum class Kind : std::uint8_t {
    kInvalidSource,
    kSeparatorLaunch,
    kUnknownApplication,
    kInvalidPath,
    kIo,
    kNotLaunchable,
    kTerminalApplication,
    kEmptyExec,
    kInvalidUrl,
    kLaunchFailed,
    kPlatform,
    kAlreadyPinned,
    kUnknownPin,
  };
  Kind kind = Kind::kInvalidSource;
  // What the sentence names: the pin id, desktop id, path, application name or URL.
  std::string subject;
  // kIo and kLaunchFailed: the operating system's error text; kInvalidUrl: the reason;
  // kPlatform: the message.
  std::string detail;
  std::string action;  // kPlatform: the verb phrase after "cannot"

  std::string message() const;

  static ShortcutError invalid_source() { return {Kind::kInvalidSource, {}, {}, {}}; }
  static ShortcutError separator_launch(std::string id) {
    return {Kind::kSeparatorLaunch, std::move(id), {}, {}};
  }
  static ShortcutError unknown_application(std::string desktop_id) {
    return {Kind::kUnknownApplication, std::move(desktop_id), {}, {}};
  }
  static ShortcutError invalid_path(std::string path) {
    return {Kind::kInvalidPath, std::move(path), {}, {}};
  }
  static ShortcutError io(std::string path, std::string error) {
    return {Kind::kIo, std::move(path), std::move(error), {}};
  }
  static ShortcutError not_launchable(std::string path) {
    return {Kind::kNotLaunchable, std::move(path), {}, {}};
  }
  static ShortcutError terminal_application(std::string name) {
    return {Kind::kTerminalApplication, std::move(name), {}, {}};
  }
  static ShortcutError empty_exec(std::string name) {
    return {Kind::kEmptyExec, std::move(name), {}, {}};
  }
  // Keeps the first 120 characters of `url`.
  static ShortcutError invalid_url(std::string_view url, std::string reason);
  static ShortcutError launch_failed(std::string name, std::string error) {
    return {Kind::kLaunchFailed, std::move(name), std::move(error), {}};
  }
  static ShortcutError platform(std::string action, std::string message) {
    return {Kind::kPlatform, {}, std::move(message), std::move(action)};
  }
  static ShortcutError already_pinned(std::string id) {
    return {Kind::kAlreadyPinned, std::move(id), {}, {}};
  }
  static ShortcutError unknown_pin(std::string id) {
    return {Kind::kUnknownPin, std::move(id), {}, {}};
  }

  friend bool operator==(const ShortcutError&, const ShortcutError&) = default;
};

}  // namespace korvel::shortcuts
