// Native file dialogs and message boxes. Used by native code only (no page may open one);
// every call runs on the main thread and returns when the user has answered.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

struct FileFilter {
  std::string name;                   // "Theme files"
  std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> folder;  // where the dialog starts
  std::string suggested_name;                   // save dialogs only
};

enum class MessageKind { kInfo, kWarning, kError, kQuestion };
enum class MessageButtons { kOk, kOkCancel, kYesNo };
enum class MessageAnswer { kOk, kCancel, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file, or nullopt when the user cancelled.
  virtual std::optional<std::filesystem::path> open_file(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) = 0;
  virtual MessageAnswer message(MessageKind kind, const std::string& title, const std::string& text,
                                MessageButtons buttons) = 0;
};

// GtkFileChooserNative and GtkMessageDialog; needs an initialised GTK.
std::unique_ptr<Dialogs> make_dialogs();

}  // namespace korvel::platform
