// File dialogs and message boxes on GTK.
#include <gtk/gtk.h>

#include "app/platform/dialogs.hpp"
#include "app/webshell/glib_support.hpp"

namespace korvel::platform {
namespace {

// Both file dialogs go through run() and differ in the action and the accept label, while
// message() builds a dialog of its own. Each call blocks in a nested GTK main loop until the user
// answers, so other GTK handlers can run before it returns.
class GtkDialogs : public Dialogs {
 public:
  std::optional<std::filesystem::path> open_file(const FileDialogOptions& o) override {
    return run(o, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  }
  std::optional<std::filesystem::path> save_file(const FileDialogOptions& o) override {
    return run(o, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  }

  MessageAnswer message(MessageKind kind, const std::string& title, const std::string& text,
                        MessageButtons buttons) override {
    GtkMessageType type = kind == MessageKind::kWarning    ? GTK_MESSAGE_WARNING
                          : kind == MessageKind::kError    ? GTK_MESSAGE_ERROR
                          : kind == MessageKind::kQuestion ? GTK_MESSAGE_QUESTION
                                                           : GTK_MESSAGE_INFO;
    GtkButtonsType b = buttons == MessageButtons::kOkCancel ? GTK_BUTTONS_OK_CANCEL
                       : buttons == MessageButtons::kYesNo  ? GTK_BUTTONS_YES_NO
                                                            : GTK_BUTTONS_OK;
    // The text goes in as an argument to "%s", so a percent sign in it, as in "50% done", is shown
    // and not read as a format code.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, b, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gint r = gtk_dialog_run(GTK_DIALOG(d));
    // gtk_dialog_run leaves the dialog alive after the answer, so it has to be destroyed here.
    gtk_widget_destroy(d);
    switch (r) {
      case GTK_RESPONSE_OK: return MessageAnswer::kOk;
      case GTK_RESPONSE_YES: return MessageAnswer::kYes;
      case GTK_RESPONSE_NO: return MessageAnswer::kNo;
      // Reached by Cancel and by closing the box without a button. A yes/no question then counts
      // as No; the other kinds report kCancel, even the one with just an OK button.
      default:
        return buttons == MessageButtons::kYesNo ? MessageAnswer::kNo : MessageAnswer::kCancel;
    }
  }

 private:
  std::optional<std::filesystem::path> run(const FileDialogOptions& o, GtkFileChooserAction action,
                                           const char* accept) {
    // A native chooser is no widget and has no floating reference: the caller owns the one
    // returned, so it is adopted without adding another.
    webshell::GRef<GtkFileChooserNative> d = webshell::adopt_gref(
        gtk_file_chooser_native_new(o.title.c_str(), nullptr, action, accept, "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d.get());
    for (auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (o.folder) gtk_file_chooser_set_current_folder(chooser, o.folder->c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // A suggested name belongs to saving alone; GTK's open mode picks files that exist.
      if (!o.suggested_name.empty())
        gtk_file_chooser_set_current_name(chooser, o.suggested_name.c_str());
    }
    std::optional<std::filesystem::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d.get())) == GTK_RESPONSE_ACCEPT) {
      // The name stays null for a choice with no local path, so that ends like a cancelled dialog,
      // with an empty result.
      if (webshell::GCharPtr name{gtk_file_chooser_get_filename(chooser)}) out = name.get();
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace korvel::platform
