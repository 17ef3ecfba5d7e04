// The reference for the IPC round-trip benchmark: a bare GTK 3 + WebKitGTK window whose page talks
// to a trivial script-message handler named like norvik's. The handler answers each message at once,
// on the main thread, through the same reply mechanism norvik uses (a reply object returned with a
// value made from JSON), with the reply norvik gives to `system_get_platform`. Each call comes as
// one JSON text, as norvik's bridge posts it.
//
//   bench_ipc_reference PAGE.html
// The page runs the measurement and posts {cmd: "__result", args: <JSON text>} (as an object) at the end; that
// text is printed on standard output and the program ends (status 1 when the page reported an
// error instead).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int exit_status = 1;

std::string text_property(JSCValue* object, const char* name) {
  std::string out;
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  // A call is the JSON text of {cmd, args}, read here like norvik's shell reads its bridge's text.
  std::string cmd;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    JSCValue* call = jsc_value_new_from_json(jsc_value_get_context(message), text);
    g_free(text);
    if (call != nullptr && jsc_value_is_object(call)) cmd = text_property(call, "cmd");
    if (call != nullptr) g_object_unref(call);
  } else if (jsc_value_is_object(message)) {
    cmd = text_property(message, "cmd");
  }
  if (cmd == "__result" || cmd == "__error") {
    const std::string args = text_property(message, "args");
    std::fprintf(cmd == "__result" ? stdout : stderr, "%s\n", args.c_str());
    std::fflush(stdout);
    exit_status = cmd == "__result" ? 0 : 1;
    gtk_main_quit();
  }
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), R"({"ok":true,"value":"linux"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    g_printerr("usage: bench_ipc_reference PAGE.html (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "norvik", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::norvik", G_CALLBACK(on_message), nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return exit_status;
}
