// One window: a GtkWindow holding a WebKitWebView with its own user-content manager, so every
// message names the window it came from.
#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "shell/gtk/gtk_internal.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/ipc.hpp"
#include "core/archive/local_archive.hpp"
#include "shell/origin.hpp"
#include "utils/log.hpp"

namespace shell::gtk {
namespace {

constexpr int kResizeBorder = 6;
// How long a maximise waits for the window manager's answer; a busy desktop can take a second.
constexpr guint kMaximizeGraceMs = 2000;
constexpr guint kCloseGraceMs = 5000;
constexpr const char* kHandlerName = "norvik";
// The handler lives in a script world of its own, out of reach of the pages' scripts. A bridge
// script in that world, in every frame, takes the page's calls from DOM events and adds what
// only it can say truthfully: whether its frame is the top one, and the frame's address. The
// page world cannot change the bridge's objects, so a call is judged by the frame that sent it.
constexpr const char* kBridgeWorld = "norvik-bridge";
// Every call runs through here, so a call makes as few script objects as it can: each one it
// leaves behind brings the page's next garbage collection, and the pause of it, nearer.
constexpr const char* kBridgeScript = R"js((() => {
  const handler = window.webkit.messageHandlers.norvik
  // Written ahead of the page's text in every post, so no text of the page can change it.
  const head = window === window.top ? '[true,' : '[false,'
  let href = ''
  let page = '""'
  // The event copies what it is given, and no script but ours sees this object.
  const replyInit = { detail: '' }
  const answer = (detail) => {
    replyInit.detail = detail
    document.dispatchEvent(new CustomEvent('norvik:reply', replyInit))
  }
  // The id of a call text that opens as the page's transport writes it ('{"id":7,'), read without
  // the parse and the objects it would make; NaN when it opens any other way.
  const leadingId = (text) => {
    if (!text.startsWith('{"id":')) return NaN
    let id = 0
    let at = 6
    for (const end = Math.min(text.length, at + 15); at < end; at++) {
      const digit = text.charCodeAt(at) - 48
      if (digit < 0 || digit > 9) break
      id = id * 10 + digit
    }
    return at > 6 && text.charCodeAt(at) === 44 && (at === 7 || text.charCodeAt(6) !== 48) ? id : NaN
  }
  document.addEventListener('norvik:probe', (event) => event.preventDefault())
  document.addEventListener('norvik:call', (event) => {
    const detail = event.detail
    if (typeof detail !== 'string') return
    event.preventDefault()
    let id = leadingId(detail)
    if (id !== id) {
      let call
      try { call = JSON.parse(detail) } catch { return }
      id = Number(call && call.id)
    }
    const where = location.href
    if (where !== href) {
      href = where
      page = JSON.stringify(where)
    }
    // One text, the page's call unchanged inside it: WebKit carries a string across without
    // building a value tree of the call on either side.
    handler.postMessage(head + page + ',' + detail + ']').then(
      (reply) => answer(typeof reply === 'string' ? '{"id":' + id + ',"reply":' + reply + '}' : JSON.stringify({ id, reply })),
      (error) => answer(JSON.stringify({ id, rejected: String(error && error.message ? error.message : error) })),
    )
  })
})())js";

// Marks the page of a window that shows nothing of what lies behind it.
constexpr const char* kOpaqueWindowScript = "document.documentElement.setAttribute('data-opaque-window', '')";

// The reply to one message. Answered once, on the main thread, while the page can still take it.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;  // a boxed type: its own ref and unref
  GRef<JSCContext> context;
  std::weak_ptr<GtkWindowImpl> window;

  ~PendingReply() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};

void deliver(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
  if (pending->window.expired()) return;  // the view is gone: nobody is listening
  // As text: the bridge hands it on to the page unparsed, which parses it once.
  GRef<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending->reply, value.get());
}


// A download's suggested name becomes a file name only when it names no other place: it carries
// what our page put in it (an Engine id among others).
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// What became of one export, told to the pages once its download has ended ("export-done":
// {"name": the name the page suggested, and "path" where it was written or "error" why it was
// not}), so that a page reports an export as saved only when the file was written.
constexpr const char* kExportDoneEvent = "export-done";
constexpr const char* kExportOutcomeKey = "norvik-export-outcome";

struct ExportOutcome {
  std::string name;
  std::string path;
  std::string error;
};

ExportOutcome& outcome_of(WebKitDownload* download) {
  auto* outcome = static_cast<ExportOutcome*>(g_object_get_data(G_OBJECT(download), kExportOutcomeKey));
  if (outcome == nullptr) {
    outcome = new ExportOutcome;
    g_object_set_data_full(G_OBJECT(download), kExportOutcomeKey, outcome,
                           [](gpointer data) { delete static_cast<ExportOutcome*>(data); });
  }
  return *outcome;
}

// Where the export of our own page is saved: the user's download folder (else the home folder),
// under the suggested name made unique, never over an existing file.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string name = suggested != nullptr ? suggested : "";
  ExportOutcome& outcome = outcome_of(download);
  outcome.name = name;
  auto refuse = [&](std::string_view why) {
    utils::log::warn("app", "download {} refused: {}", name, why);
    outcome.error = std::string(why);
    webkit_download_cancel(download);
    return TRUE;
  };
  if (!plain_file_name(name)) return refuse("not a plain file name");
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::string folder = special != nullptr ? special : g_get_home_dir();
  // The web engine words a destination it cannot create as a cancelled load; the folder's own
  // fault is the reason the user can act on.
  struct ::stat st {};
  int fault = ::stat(folder.c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
  if (fault == 0 && ::access(folder.c_str(), W_OK | X_OK) != 0) fault = errno;
  if (fault != 0) return refuse(fmt::format("cannot write into {}: {}", folder, std::generic_category().message(fault)));
  auto path = core::archive::unique_local_path(folder + "/" + name);
  if (!path) return refuse(path.error().message);
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) return refuse("no file URI");
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  outcome.path = *path;
  return TRUE;
}

// Comes before "finished"; a refusal above already said why, the cancel it made says less.
void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  ExportOutcome& outcome = outcome_of(download);
  if (outcome.error.empty()) outcome.error = error != nullptr && error->message != nullptr ? error->message : "the download failed";
}

void on_download_finished(WebKitDownload* download, gpointer shell) {
  const ExportOutcome& outcome = outcome_of(download);
  nlohmann::ordered_json told{{"name", outcome.name}};
  if (outcome.error.empty()) {
    utils::log::info("app", "download saved as {}", outcome.path);
    told["path"] = outcome.path;
  } else {
    utils::log::warn("app", "download {} not saved: {}", outcome.name, outcome.error);
    told["error"] = outcome.error;
  }
  static_cast<GtkShell*>(shell)->events().emit(kExportDoneEvent, std::move(told));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer shell) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), shell);
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkShell& shell, WindowSpec spec) : shell_(shell), spec_(std::move(spec)) {}

GtkWindowImpl::~GtkWindowImpl() {
  if (maximize_timeout_ != 0) g_source_remove(maximize_timeout_);
  if (close_timeout_ != 0) g_source_remove(close_timeout_);
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (!destroyed_ && window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void GtkWindowImpl::open() {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, kBridgeWorld);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content_, "script-message-with-reply-received::norvik", G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(), "user-content-manager",
                                       content_, "is-controlled-by-automation", shell_.automation() ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, composited frames are drawn by Mesa's software rasteriser: its threads then
  // take most of the web process's CPU time and every frame holds the page's main thread, so a
  // flood of terminal output is parsed at a few hundred KB/s. Painting without GL costs the CPU
  // far less.
  if (software_gl()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_zoom_level(view_, 1.0);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec_.title.c_str());
  gtk_window_set_default_size(window, spec_.width, spec_.height);
  gtk_window_set_decorated(window, spec_.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, spec_.resizable ? TRUE : FALSE);
  if (spec_.min_width || spec_.min_height) {
    GdkGeometry hints{};
    hints.min_width = spec_.min_width.value_or(1);
    hints.min_height = spec_.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (shell_.icon() != nullptr) gtk_window_set_icon(window, shell_.icon());
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, spec_.focus ? TRUE : FALSE);

  bool see_through = false;
  if (spec_.transparent) {
    // Only a composited screen shows what lies behind; elsewhere a transparent window is black.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window_, visual);
      gtk_widget_set_app_paintable(window_, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
      see_through = true;
    }
  }
  // The page rounds its window's corners; in an opaque window what lies outside them is the view's
  // own background, so the page is told before its first script runs and draws them square.
  if (!see_through) {
    WebKitUserScript* opaque = webkit_user_script_new(kOpaqueWindowScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, opaque);
    webkit_user_script_unref(opaque);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Every view shares the shell's one web context; its download handler keeps no window state,
  // only the shell that tells the pages how an export ended.
  WebKitWebContext* context = webkit_web_view_get_context(view_);
  if (g_object_get_data(G_OBJECT(context), "norvik-downloads") == nullptr) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell_);
    g_object_set_data(G_OBJECT(context), "norvik-downloads", &shell_);
  }
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  webkit_web_view_load_uri(view_, spec_.url.c_str());
  if (spec_.visible) gtk_widget_show_all(window_);
  else gtk_widget_realize(window_);
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<GtkWindowImpl*>(self)->handle_message(message, reply);
  return TRUE;  // we answer, maybe later
}

void GtkWindowImpl::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // released on the main thread: the worker that answered is often the last to let go
  auto pending = main_thread_shared(new PendingReply);
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = GRef<JSCContext>::adopt_new_ref(jsc_value_get_context(message));
  pending->window = weak_from_this();
  auto answer = [pending, main = shell_.main_poster()](IpcReply outcome) mutable {
    // Serialised where the answer was made (often a worker); only the hand-over needs the main thread.
    // The answer's own hold on the reply goes with the hand-over, so the main thread lets go last and
    // the release needs no second trip to the main loop. Not through the shell: a command may answer
    // after the shell has gone.
    main.post([pending = std::move(pending), text = outcome.text()] { deliver(pending, text); });
  };

  // What the bridge says of the sending frame, and the call the page made.
  std::string text;
  if (jsc_value_is_string(message)) {
    char* chars = jsc_value_to_string(message);
    if (chars != nullptr) text = chars;
    g_free(chars);
  }
  auto post = read_bridge_post(text);
  if (!post) return answer(IpcReply::failure(invalid_message_text(kNotFromBridgeReason)));
  if (!post->top) {
    utils::log::warn("app", "refused a call from a frame inside the page {} in window {}", post->page, spec_.label);
    return answer(IpcReply::failure(std::string(kRefusedFrameText)));
  }
  Router* router = shell_.router();
  if (router == nullptr) return answer(IpcReply::failure(std::string("the shell is not serving calls yet")));
  const bool ours = is_app_page(post->page, shell_.dev_server());
  if (!ours) {
    utils::log::warn("app", "refused a call from {} in window {}", post->page.empty() ? "(no page)" : post->page, spec_.label);
  }
  // The call's text in place of the whole post: the bridge's part is read.
  text.resize(post->call_end);
  text.erase(0, post->call_begin);
  router->handle(IpcPost{std::move(text), spec_.label, ours}, std::move(answer));
}

void GtkWindowImpl::emit(WindowEvent event) {
  // A listener may add listeners; iterate over a copy.
  auto listeners = listeners_;
  for (auto& listener : listeners) listener(event);
}

bool GtkWindowImpl::set_focus() {
  if (window_ == nullptr || destroyed_) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return false;
  guint32 time = GDK_CURRENT_TIME;
  if (GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gdk_window_focus(gdk, time);
  return true;
}

void GtkWindowImpl::show() {
  if (window_ != nullptr && !destroyed_) gtk_widget_show_all(window_);
}

void GtkWindowImpl::minimize() {
  if (window_ != nullptr && !destroyed_) gtk_window_iconify(gtk_window());
}

void GtkWindowImpl::toggle_maximize(std::function<void()> done) {
  if (window_ == nullptr || destroyed_) return done();
  maximize_waits_.push_back(std::move(done));
  if (maximize_timeout_ == 0) {
    // A window manager that ignores the request never answers; the page still gets its reply.
    maximize_timeout_ = g_timeout_add(kMaximizeGraceMs, +[](gpointer self) -> gboolean {
      auto* window = static_cast<GtkWindowImpl*>(self);
      window->maximize_timeout_ = 0;
      window->finish_maximize_waits();
      return G_SOURCE_REMOVE;
    }, this);
  }
  if (maximized_) gtk_window_unmaximize(gtk_window());
  else gtk_window_maximize(gtk_window());
}

void GtkWindowImpl::finish_maximize_waits() {
  if (maximize_timeout_ != 0) {
    g_source_remove(maximize_timeout_);
    maximize_timeout_ = 0;
  }
  auto waits = std::move(maximize_waits_);
  maximize_waits_.clear();
  for (auto& done : waits) done();
}

bool GtkWindowImpl::request_close() {
  if (closing_ || destroyed_) return false;
  closing_ = true;
  emit(WindowEvent::close_requested);
  if (destroyed_) return true;
  // The page gets its "beforeunload" (theme and tabs are stored there); WebKit then emits "close".
  close_timeout_ = g_timeout_add(kCloseGraceMs, +[](gpointer self) -> gboolean {
    auto* window = static_cast<GtkWindowImpl*>(self);
    window->close_timeout_ = 0;
    utils::log::warn("app", "window {} did not close in time; closing it now", window->spec_.label);
    window->destroy_now();
    return G_SOURCE_REMOVE;
  }, this);
  webkit_web_view_try_close(view_);
  return true;
}

void GtkWindowImpl::destroy_now() {
  if (destroyed_ || window_ == nullptr) return;
  gtk_widget_destroy(window_);  // "destroy" does the rest
}

void GtkWindowImpl::start_dragging() {
  if (!last_press_ || window_ == nullptr || destroyed_) return;
  gtk_window_begin_move_drag(gtk_window(), last_press_->button, last_press_->root_x, last_press_->root_y,
                             last_press_->time);
}

void GtkWindowImpl::run_script(std::string_view body, GVariant* arguments, std::function<void()> done) {
  if (destroyed_ || view_ == nullptr) {
    if (done) done();
    return;
  }
  // The page answers a promise while one of its terminals is still parsing output from the batch:
  // WebKit completes the call only once that settles, which is when the output counts as consumed.
  // Success or failure (a page that navigated away, a crashed web process), it completes once.
  auto* pending = done ? new std::function<void()>(std::move(done)) : nullptr;
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
      pending == nullptr ? nullptr
                         : +[](GObject* view, GAsyncResult* result, gpointer data) {
                             std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                             GError* error = nullptr;
                             if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(view), result, &error))
                               g_object_unref(value);
                             if (error != nullptr) g_error_free(error);
                             (*done)();
                           },
      pending);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->request_close();
  return TRUE;  // the page decides through "beforeunload"; "close" destroys the window
}

void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (!window->closing_) {
    // The page closed itself (window.close()): the same road as the close button.
    window->closing_ = true;
    window->emit(WindowEvent::close_requested);
  }
  window->destroy_now();
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->finish_maximize_waits();
  if (window->close_timeout_ != 0) {
    g_source_remove(window->close_timeout_);
    window->close_timeout_ = 0;
  }
  auto keep = window->shared_from_this();  // the shell drops its reference below
  window->emit(WindowEvent::destroyed);
  window->shell_.window_gone(window->spec_.label);
}

gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) window->finish_maximize_waits();
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing the page fetches becomes a download on disk; only its own exports do (above).
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_blob(target, window->shell_.dev_server())) {
    // An export our page made (a link to its own blob with a download name): saved, never shown.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  switch (judge_navigation(target, webkit_navigation_action_is_user_gesture(action), window->shell_.dev_server())) {
    case Navigation::allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No new views: our pages open windows through the shell, never through window.open.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    case Navigation::open_externally:
      webkit_policy_decision_ignore(decision);
      window->shell_.open_externally(target);
      return TRUE;
    case Navigation::refuse:
      break;
  }
  utils::log::warn("app", "window {} refused to navigate to {}", window->spec_.label, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkWindowImpl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // A page's "beforeunload" never keeps a window open: the close was asked for by the user.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  return FALSE;
}

std::optional<GdkWindowEdge> GtkWindowImpl::edge_at(double x, double y) const {
  if (spec_.decorations || !spec_.resizable || maximized_ || view_ == nullptr) return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean GtkWindowImpl::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  window->last_press_ = Press{static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                              static_cast<gint>(event->y_root), event->time};
  // A frameless window has no border from the window manager: its outer pixels resize it.
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = window->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(window->gtk_window(), *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  static constexpr const char* kCursors[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                             "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return FALSE;
  if (auto edge = window->edge_at(event->x, event->y)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), kCursors[*edge]);
    gdk_window_set_cursor(gdk, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    window->edge_cursor_ = true;
  } else if (window->edge_cursor_) {
    gdk_window_set_cursor(gdk, nullptr);
    window->edge_cursor_ = false;
  }
  return FALSE;
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  utils::log::error("app", "the page of window {} stopped (reason {})", window->spec_.label, static_cast<int>(reason));
}

}  // namespace shell::gtk
