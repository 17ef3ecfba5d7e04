// The reference for the start-up benchmark: the least a GTK 3 + WebKitGTK program must do to show
// norvik's loading screen. An undecorated 1200x700 window, centred, with one web view loading the
// loading screen's first frame as plain HTML and CSS: no scheme handler, no database, no UI bundle.
// It runs until it is stopped by a signal.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The loading screen as the UI draws it before its first animation step: logo, the four dots of the
// spinner and the title, all in the default primary colour rgb(24,144,255).
constexpr const char* kPage = R"html(<!doctype html>
<html lang="zh-cmn-Hans" style="--primary-color: 24,144,255">
<head>
<meta charset="UTF-8">
<title>Norvik</title>
<style>
html, body { width: 100%; height: 100%; margin: 0; padding: 0; overflow: hidden; background: transparent;
  font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', 'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', sans-serif; }
.app-loading { position: fixed; inset: 0; display: flex; flex-direction: column; align-items: center; justify-content: center; }
.logo { width: 128px; height: 128px; color: rgb(var(--primary-color)); }
.spinner { position: relative; width: 56px; height: 56px; margin: 36px 0; animation: spin 1s linear infinite; }
.dot { position: absolute; width: 16px; height: 16px; border-radius: 50%; background: rgb(var(--primary-color));
  animation: pulse 2s ease-in-out infinite; }
.left-top { left: 0; top: 0; } .left-bottom { left: 0; bottom: 0; animation-delay: 500ms; }
.right-top { right: 0; top: 0; animation-delay: 1000ms; } .right-bottom { right: 0; bottom: 0; animation-delay: 1500ms; }
.title { margin: 0; font-size: 28px; font-weight: 500; color: #646464; }
@keyframes spin { to { transform: rotate(360deg); } }
@keyframes pulse { 0%, 100% { opacity: 1; transform: scale(1); } 50% { opacity: 0.3; transform: scale(0.75); } }
</style>
</head>
<body>
<div class="app-loading">
  <svg class="logo" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect x="5" y="5" width="54" height="54" rx="14" fill="none" stroke="currentColor" stroke-width="4"/><path d="M20 45V19h5l14 17V19h5v26h-5L25 28v17z" fill="currentColor"/></svg>
  <div class="spinner">
    <div class="dot left-top"></div><div class="dot left-bottom"></div>
    <div class="dot right-top"></div><div class="dot right-bottom"></div>
  </div>
  <h2 class="title">Norvik</h2>
</div>
</body>
</html>)html";

gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare_webview: cannot open display\n");
    return 1;
  }
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Norvik");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 700);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The same visual choice as norvik's windows, so both paint through the same road.
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (visual != nullptr && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
