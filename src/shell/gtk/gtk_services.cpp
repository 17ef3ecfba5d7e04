// The clipboard and the file dialog on GTK.
#include <memory>

#include "shell/gtk/gtk_internal.hpp"

namespace shell::gtk {
namespace {

class GtkClipboardImpl final : public Clipboard {
 public:
  void read_text(std::function<void(utils::Result<std::string>)> done) override {
    auto* callback = new std::function<void(utils::Result<std::string>)>(std::move(done));
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), +[](GtkClipboard*, const gchar* text, gpointer data) {
      std::unique_ptr<std::function<void(utils::Result<std::string>)>> callback(
          static_cast<std::function<void(utils::Result<std::string>)>*>(data));
      if (text == nullptr) return (*callback)(utils::fail("the clipboard holds no text"));
      (*callback)(std::string(text));
    }, callback);
  }

  void write_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hand the text to a clipboard manager, if one runs, so it outlives us.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  }
};

class GtkFileDialogImpl final : public FileDialog {
 public:
  explicit GtkFileDialogImpl(GtkShell& shell) : shell_(shell) {}

  void open(const std::string& caller, const OpenDialogOptions& options, std::function<void(Json)> done) override {
    auto parent = shell_.find(caller);
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, parent ? parent->gtk_window() : nullptr, action, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), options.multiple ? TRUE : FALSE);
    for (const DialogFilter& filter : options.filters) {
      // The chooser takes ownership of the filter.
      GtkFileFilter* offered = gtk_file_filter_new();
      gtk_file_filter_set_name(offered, filter.name.c_str());
      for (const std::string& extension : filter.extensions) gtk_file_filter_add_pattern(offered, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), offered);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    struct Pending {
      std::function<void(Json)> done;
      bool multiple;
    };
    auto* pending = new Pending{std::move(done), options.multiple};
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
      std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
      Json chosen;
      if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        for (GSList* it = files; it != nullptr; it = it->next) {
          list.push_back(static_cast<const char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(files);
        if (pending->multiple) chosen = std::move(list);
        else if (!list.empty()) chosen = list.front();
      }
      pending->done(std::move(chosen));
      g_object_unref(dialog);
    }), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

 private:
  GtkShell& shell_;
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<GtkClipboardImpl>(); }
std::unique_ptr<FileDialog> make_file_dialog(GtkShell& shell) { return std::make_unique<GtkFileDialogImpl>(shell); }

Clipboard& GtkShell::clipboard() { return *clipboard_; }
FileDialog& GtkShell::file_dialog() { return *file_dialog_; }

}  // namespace shell::gtk
