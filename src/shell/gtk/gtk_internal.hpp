#pragma once
// Shared by the GTK shell's files; not used elsewhere.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/event_queue.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/opener.hpp"

namespace shell::gtk {

class GtkShell;

// A GObject reference, released when the holder goes.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}  // takes over one reference
  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef& operator=(GRef other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  static GRef adopt_new_ref(T* object) {
    if (object) g_object_ref(object);
    return GRef(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

struct WindowSpec {
  std::string label;
  std::string url;  // the full address to load
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool focus = true;
  bool visible = true;
};

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkShell& shell, WindowSpec spec);
  ~GtkWindowImpl() override;

  // Makes the widgets and starts loading. Separate from the constructor: the handlers need
  // weak_from_this().
  void open();

  const std::string& label() const override { return spec_.label; }
  bool set_focus() override;
  void show() override;
  void minimize() override;
  void toggle_maximize(std::function<void()> done) override;
  bool is_maximized() const override { return maximized_; }
  bool is_minimized() const override { return minimized_; }
  bool request_close() override;
  void start_dragging() override;
  void on_event(Listener listener) override { listeners_.push_back(std::move(listener)); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  // Runs `body` (a function body) in the page with `arguments` (an a{sv} of its named arguments,
  // or null); `done` runs on the main thread once the promise it answers has settled, the call
  // failed, or at once when the page is gone.
  void run_script(std::string_view body, GVariant* arguments, std::function<void()> done);
  // Gone for good: the widgets are destroyed.
  void destroy_now();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void emit(WindowEvent event);
  void finish_maximize_waits();
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;

  GtkShell& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // our own reference
  std::vector<Listener> listeners_;
  bool maximized_ = false;
  bool minimized_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  std::vector<std::function<void()>> maximize_waits_;
  guint maximize_timeout_ = 0;
  guint close_timeout_ = 0;
  bool edge_cursor_ = false;
  struct Press {
    gint button;
    gint root_x;
    gint root_y;
    guint32 time;
  };
  std::optional<Press> last_press_;
};

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const Context& context, std::vector<std::string> argv, bool automation, bool dev_server,
           std::function<bool()> stopped_early);
  ~GtkShell() override;

  // utils::AppHandle
  const utils::PathResolver& path() const override { return resolver_; }

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  utils::Result<void> create_window(const WindowRequest& request) override;
  plugin::EventSink& events() override { return events_; }
  Clipboard& clipboard() override;
  FileDialog& file_dialog() override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  void restart() override;

  // Shell
  void serve(std::shared_ptr<Router> router) override { router_ = std::move(router); }
  void watch_readable(int fd, std::function<void()> readable) override;
  void before_restart(std::function<void()> hook) override { restart_hooks_.push_back(std::move(hook)); }
  int run(std::function<void(App&)> setup, std::function<void(App&, RunEvent)> on_event) override;

  // For the windows.
  Router* router() const { return router_.get(); }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }
  bool dev_server() const { return dev_server_; }
  const Context& context() const { return context_; }
  // Sent with every page and asset of ours.
  const std::string& content_policy() const { return content_policy_; }
  GdkPixbuf* icon() const { return icon_.get(); }
  // Hands tasks to the main thread, and may outlive the shell: a call's answer made on a worker
  // after the shell has gone is then released unrun.
  MainQueue::Poster main_poster() const { return main_queue_.poster(); }
  void window_gone(const std::string& label);
  void open_externally(const std::string& uri);
  std::shared_ptr<GtkWindowImpl> find(std::string_view label) const;

 private:
  void make_web_context();
  void open_window(WindowSpec spec);
  void drain_events();
  void quit_when_empty();
  void force_quit();

  Context context_;
  std::string content_policy_;
  std::vector<std::string> argv_;
  const bool automation_;
  const bool dev_server_;
  std::function<bool()> stopped_early_;
  utils::XdgPathResolver resolver_;
  EventQueue events_;
  MainQueue main_queue_;
  std::shared_ptr<Router> router_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<FileDialog> file_dialog_;
  Opener opener_;
  GRef<GdkPixbuf> icon_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // in creation order
  std::vector<std::function<void()>> restart_hooks_;
  std::vector<std::shared_ptr<std::function<void()>>> fd_watches_;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool restarting_ = false;
  guint force_timeout_ = 0;
};

std::unique_ptr<Clipboard> make_clipboard();
std::unique_ptr<FileDialog> make_file_dialog(GtkShell& shell);

}  // namespace shell::gtk
