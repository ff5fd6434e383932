// Native file panels and message boxes. Used by native code only (no page may open one);
// every call runs on the main thread. A file panel answers through its callback once the
// user closed it, without a nested main loop, so the windows keep working meanwhile; a
// message box returns when the user has answered.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk/platform_error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace korvel::gtk {

struct FileFilter {
  std::string name;                   // "Theme files"
  std::vector<std::string> patterns;  // "*.json"
};

enum class FilePanelKind { kOpen, kSave };

struct FilePanelRequest {
  FilePanelKind kind = FilePanelKind::kOpen;
  std::vector<FileFilter> filters;
  std::string suggested_name;   // the proposed file name (a save panel's name field)
  GtkWindow* parent = nullptr;  // the panel stays above it, modal for it
};

// The chosen file, nothing when the user cancelled, or why the choice is no local file.
using FilePanelAnswer = std::expected<std::optional<std::filesystem::path>, PlatformError>;

enum class MessageKind { kInfo, kWarning, kError, kQuestion };
enum class MessageButtons { kOk, kOkCancel, kYesNo };
enum class MessageAnswer { kOk, kCancel, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the panel and returns at once; `done` runs on the main thread when the user closed
  // it (also when the parent went away meanwhile). Main thread.
  virtual void show_file_panel(FilePanelRequest request,
                               std::function<void(FilePanelAnswer)> done) = 0;
  virtual MessageAnswer message(MessageKind kind, const std::string& title, const std::string& text,
                                MessageButtons buttons) = 0;
};

// GtkFileChooserNative and GtkMessageDialog; needs an initialised GTK.
std::unique_ptr<Dialogs> make_dialogs();

}  // namespace korvel::gtk
