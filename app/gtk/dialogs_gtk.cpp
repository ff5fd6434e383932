// File dialogs and message boxes on GTK.
#include <gtk/gtk.h>

#include "app/gtk/dialogs.hpp"
#include "app/gtk/glib_support.hpp"

namespace korvel::gtk {
namespace {

// Holds no state of its own: each file panel carries its callback in a heap-allocated Panel until
// the response arrives, and a message box lives within one call.
class GtkDialogs : public Dialogs {
 public:
  void show_file_panel(FilePanelRequest request,
                       std::function<void(FilePanelAnswer)> done) override {
    const bool save = request.kind == FilePanelKind::kSave;
    // Owned by the response handler from here on.
    auto* panel = new Panel{gtk_file_chooser_native_new(
                                nullptr, request.parent,
                                save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                save ? "_Save" : "_Open", "_Cancel"),
                            std::move(done)};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel->dialog);
    for (auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK takes a proposed name only in a save panel.
    if (save && !request.suggested_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel->dialog), TRUE);
    // The handler is connected before the panel is shown so that no response is missed. The Panel
    // pointer is its user data and later the key for disconnecting it.
    g_signal_connect(panel->dialog, "response", G_CALLBACK(&Panel::on_response), panel);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel->dialog));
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
    // The text goes in through "%s" because GTK expects a printf format; a percent sign in it
    // would otherwise be read as a conversion.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, b, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    // This runs a nested main loop, so other events are still handled while the caller waits.
    gint r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    switch (r) {
      case GTK_RESPONSE_OK: return MessageAnswer::kOk;
      case GTK_RESPONSE_YES: return MessageAnswer::kYes;
      case GTK_RESPONSE_NO: return MessageAnswer::kNo;
      // Reached by the Cancel button and by closing the box without a button. Closing a yes/no box
      // counts as no; closing one with only OK gives kCancel.
      default:
        return buttons == MessageButtons::kYesNo ? MessageAnswer::kNo : MessageAnswer::kCancel;
    }
  }

 private:
  struct Panel {
    GtkFileChooserNative* dialog;  // owned
    std::function<void(FilePanelAnswer)> done;

    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
      // Takes back the Panel that show_file_panel allocated, so it is freed on every way out.
      std::unique_ptr<Panel> panel(static_cast<Panel*>(data));
      // Starts as a success without a path, which means cancelled; any response other than accept
      // leaves it so.
      FilePanelAnswer answer = std::optional<std::filesystem::path>();
      if (response == GTK_RESPONSE_ACCEPT) {
        GRef<GFile> file = adopt_gref(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        // A file with no local path, such as one on a remote mount, gives null here and is
        // reported with its URI, or with an empty string if there is no file at all.
        GCharPtr path{file ? g_file_get_path(file.get()) : nullptr};
        if (path) {
          answer = std::optional<std::filesystem::path>(path.get());
        } else {
          GCharPtr uri{file ? g_file_get_uri(file.get()) : nullptr};
          answer = std::unexpected(PlatformError::of(PlatformError::Code::kNotLocalFile,
                                                     std::string(uri ? uri.get() : "")));
        }
      }
      // Disconnecting first keeps the teardown below from entering this handler again with a Panel
      // that is about to be freed.
      g_signal_handlers_disconnect_by_data(dialog, data);
      gtk_native_dialog_destroy(dialog);
      // Destroying the dialog closes it but does not drop the reference that creating it returned;
      // this does.
      g_object_unref(panel->dialog);
      // Runs last, with the dialog already gone, so the callback can open another panel. The Panel
      // outlives the call, which keeps the running function object alive.
      if (panel->done) panel->done(std::move(answer));
    }
  };
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace korvel::gtk
