/*
 * Runs the application's GTK main loop and keeps the list of open windows. The loop's first
 * callback runs the caller's setup, then creates the shared web context and opens the configured
 * windows; pages get their assets through a scheme handler that answers inline or by way of a
 * worker. Events queued elsewhere wake the loop, which hands one batch to the open windows.
 * Closing goes through exit(), which asks the windows to close and lets the loop end once the list
 * is empty. The window list, the exit flags and the loop are used without locks, so they belong to
 * the main thread.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>

#include "shell/assets/asset_table.hpp"
#include "shell/gtk/gtk_internal.hpp"
#include "shell/origin.hpp"
#include "shell/app_config.hpp"
#include "utils/dirs.hpp"
#include "utils/log.hpp"

namespace shell::gtk {
namespace {

// Decompressing a large script takes a few milliseconds: those go to a worker so the page's
// other requests keep flowing.
constexpr std::size_t kInlineDecompressLimit = 64 * 1024;
// Counted from the moment exit() has asked the windows to close. Each window starts a timer of the
// same length a little earlier, so this one normally only catches what those left behind.
constexpr guint kExitGraceMs = 5000;

struct SchemeJob {
  const assets::AssetRecord* record;
};

// The main thread's last step for both the inline and the worker path. The bytes are taken by
// value so that they can be moved into the response without a copy.
void finish_with_bytes(WebKitURISchemeRequest* request, const assets::AssetRecord& record,
                       std::vector<std::uint8_t> bytes, const std::string& policy) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  // The GBytes borrows the vector's storage, so the vector must live on the heap until the last
  // reference goes; the free function deletes it then.
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  const gint64 length = static_cast<gint64>(g_bytes_get_size(data));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
  // The stream holds a reference of its own, so the bytes last as long as WebKit reads from it.
  g_bytes_unref(data);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(record.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Called on the main thread for each load of our scheme. A request is finished exactly once: here
// for an error or a small asset, otherwise in the task's completion callback.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view path = assets::uri_path(uri != nullptr ? uri : "");
  const auto resolved = assets::resolve(*shell->context().assets, path);
  // An unknown path normally falls back to another record, so null means that there was nothing to
  // fall back to.
  if (resolved.record == nullptr) return finish_with_error(request, "the application has no entry page");
  if (resolved.fell_back) {
    utils::log::debug("app", "{} is not an asset; serving {}", path, resolved.record->key);
  }
  const assets::AssetRecord* record = resolved.record;
  // The limit itself is still inline: a record of 65536 bytes is handled here, one of 65537 goes
  // to the worker.
  if (record->size <= kInlineDecompressLimit) {
    auto bytes = assets::decompress(*record);
    if (!bytes) return finish_with_error(request, bytes.error().message);
    return finish_with_bytes(request, *record, std::move(*bytes), shell->content_policy());
  }
  struct Pending {
    WebKitURISchemeRequest* request;
    const std::string* policy;  // the shell's, which outlives every request
  };
  // GTask calls this back on the main loop, where the task was created, so WebKit is never touched
  // from the worker. The request and policy travel as callback data, the record as task data.
  GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto* req = pending->request;
    GTask* done = G_TASK(result);
    auto* record = static_cast<const assets::AssetRecord*>(g_task_get_task_data(done));
    GError* error = nullptr;
    // Propagating hands the vector to us. The move below only empties it, so the vector object
    // itself still has to be deleted.
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(g_task_propagate_pointer(done, &error));
    if (bytes == nullptr) {
      finish_with_error(req, error != nullptr ? error->message : "the asset cannot be read");
      if (error != nullptr) g_error_free(error);
    } else {
      finish_with_bytes(req, *record, std::move(*bytes), *pending->policy);
      delete bytes;
    }
    // Matches the g_object_ref made when Pending was filled; without that reference the request
    // could go away while the worker is busy.
    g_object_unref(req);
    delete pending;
  }, new Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), &shell->content_policy()});
  // No destroy function: the record belongs to the asset table and is only borrowed.
  g_task_set_task_data(task, const_cast<assets::AssetRecord*>(record), nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto bytes = assets::decompress(*static_cast<const assets::AssetRecord*>(data));
    if (!bytes) {
      // The message goes through "%s" because this function takes a format string, and a percent
      // sign in the message would otherwise be read as a directive.
      g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().message.c_str());
      return;
    }
    // The deleter runs only if the result is never propagated; in the normal course the callback
    // above takes the vector.
    g_task_return_pointer(t, new std::vector<std::uint8_t>(std::move(*bytes)),
                          [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  });
  // The running thread keeps its own reference to the task, so ours can go before the work is
  // done.
  g_object_unref(task);
}

// A WebDriver session is given the existing main window's view instead of a new one, or null when
// that window is not open.
GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto main = shell->find(kMainWindowLabel);
  return main ? GTK_WIDGET(main->view()) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Norvik");
  webkit_application_info_set_version(info, 2, 0, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// The source stays installed, so a second signal during the close still lands here, where exit()
// ignores it.
gboolean on_stop_signal(gpointer self) {
  static_cast<GtkShell*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

// For the idle source that stands in for an early signal. An idle source that continued would run
// again on every turn of the loop.
gboolean on_stop_signal_once(gpointer self) {
  static_cast<GtkShell*>(self)->exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---- GtkPlatform ----

GtkPlatform::GtkPlatform(PlatformOptions options) : options_(std::move(options)) {}

utils::Result<std::shared_ptr<Shell>> GtkPlatform::create(const Context& context) {
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process, so the
  // caller gets an error to report.
  if (!gtk_init_check(nullptr, nullptr)) return utils::fail("cannot open display");
  return std::shared_ptr<Shell>(
      std::make_shared<GtkShell>(context, options_.argv, options_.automation, options_.dev_server, options_.stopped_early));
}

// ---- GtkShell ----

GtkShell::GtkShell(const Context& context, std::vector<std::string> argv, bool automation, bool dev_server,
                   std::function<bool()> stopped_early)
    : context_(context),
      content_policy_(content_security_policy(
          context.assets != nullptr ? context.assets->script_hashes : std::span<const std::string_view>(),
          context.config != nullptr ? std::string_view(context.config->qr_host) : std::string_view())),
      argv_(std::move(argv)),
      automation_(automation),
      dev_server_(dev_server),
      stopped_early_(std::move(stopped_early)),
      events_([this] {
        // Sources may be added from any thread, so this is how an event emitted on a worker
        // reaches the main loop. It removes itself after one drain, and the default priority puts
        // it ahead of ordinary idle work.
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->drain_events();
          return G_SOURCE_REMOVE;
        }, this, nullptr);
      }),
      clipboard_(make_clipboard()) {
  file_dialog_ = make_file_dialog(*this);
  if (!context_.icon_png.empty()) {
    GRef<GInputStream> stream(g_memory_input_stream_new_from_data(context_.icon_png.data(),
                                                                  static_cast<gssize>(context_.icon_png.size()), nullptr));
    // The stream borrows the PNG bytes from context_ and is read to its end here. An image that
    // cannot be decoded leaves icon_ null, and the windows then open without one.
    icon_ = GRef<GdkPixbuf>(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
  }
}

GtkShell::~GtkShell() {
  // Windows go first: they hold a reference to this shell, and their views use the web context
  // released next.
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void GtkShell::make_web_context() {
  auto data = utils::dirs::app_data_dir(app_config().identifier);
  auto cache = utils::dirs::app_cache_dir(app_config().identifier);
  // Local storage lives here and must survive restarts.
  const std::string data_dir = data ? (*data / "webview").string() : std::string();
  const std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  // The result is dropped on purpose: a directory that cannot be made does not stop the start-up.
  if (data) (void)utils::dirs::create_private_dirs(*data / "webview");
  if (cache) (void)utils::dirs::create_private_dirs(*cache / "webview");
  WebKitWebsiteDataManager* manager =
      data_dir.empty() ? webkit_website_data_manager_new(nullptr)
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Has to happen before the first view loads an app URL. The handler receives a bare pointer to
  // this shell, so the shell must outlive the loads.
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), on_scheme_request, this, nullptr);
  // Secure: the page gets navigator.clipboard and crypto.subtle. CORS-enabled: module scripts
  // carry `crossorigin`, and recent WebKit routes a top-level load of a plain custom scheme past
  // its handler.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

std::shared_ptr<GtkWindowImpl> GtkShell::find(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) { return find(label); }

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
  return std::vector<std::shared_ptr<Window>>(windows_.begin(), windows_.end());
}

void GtkShell::open_window(WindowSpec spec) {
  auto window = std::make_shared<GtkWindowImpl>(*this, std::move(spec));
  // Listed before open(), so that find() and window_gone() already know the window if a signal
  // arrives while it is opening. The shared_ptr must exist by then as well, since the window takes
  // weak and shared references to itself.
  windows_.push_back(window);
  window->open();
}

// Checks the request, then the label, then whether the application is closing; a refusal changes
// nothing. The minimum size and visibility are not set here and keep the defaults of WindowSpec.
utils::Result<void> GtkShell::create_window(const WindowRequest& request) {
  if (auto fault = window_request_fault(request)) return utils::fail(*fault);
  if (find(request.label)) return utils::fail(duplicate_label_text(request.label));
  if (exiting_) return utils::fail("the application is closing");
  WindowSpec spec;
  spec.label = request.label;
  spec.url = app_url(request.url);
  spec.title = request.title;
  spec.width = request.width;
  spec.height = request.height;
  spec.center = request.center;
  spec.resizable = request.resizable;
  spec.decorations = request.decorations;
  spec.transparent = request.transparent;
  spec.focus = request.focus;
  open_window(std::move(spec));
  return {};
}

// Called from the window's "destroy" handler, which holds a reference across the call: the erase
// may drop the list's last one, and label is a string inside that window. A label no longer listed
// is harmless, and the loop is still checked.
void GtkShell::window_gone(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
  if (it != windows_.end()) windows_.erase(it);
  quit_when_empty();
}

void GtkShell::quit_when_empty() {
  // Before run() there is no loop to quit; an exit() made that early is noticed by the start-up
  // callback through exiting_.
  if (windows_.empty() && loop_ != nullptr && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void GtkShell::open_externally(const std::string& uri) {
  if (auto opened = opener_.open(uri); !opened) utils::log::warn("app", "{}", opened.error().message);
}

void GtkShell::post(std::function<void()> task) { main_queue_.post(std::move(task)); }

namespace {

// The batch as the one string argument of EventQueue::kDeliverBody, sharing the batch's text
// rather than copying it; null when the text is no valid UTF-8, which a string argument must be.
GVariant* batch_arguments(std::string&& events) {
  // Given a length, the check also rejects an embedded NUL. The text is moved only after it
  // passes, so on null the caller still has its batch and can fall back to a script.
  if (!g_utf8_validate(events.data(), static_cast<gssize>(events.size()), nullptr)) return nullptr;
  // The text moves to the heap because the variant points into it and deletes it when freed. The
  // TRUE below tells GLib not to validate the string a second time.
  auto* text = new std::string(std::move(events));
  // A GVariant string is its bytes with the terminating NUL, which std::string keeps after them.
  GVariant* value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                            +[](gpointer data) { delete static_cast<std::string*>(data); }, text);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", EventQueue::kArgument, value);
  // A new variant is floating, and the first call to use it would consume it. Sinking it gives a
  // full reference that serves all the windows and that drain_events() releases.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

void GtkShell::drain_events() {
  auto batch = events_.drain();
  if (batch.events.empty()) return;
  // Every window gets the same batch, in creation order. The batch's paced events count as
  // consumed once every window has completed its call (a window without their terminal at once).
  auto targets = windows_;
  std::function<void()> done;
  if (!batch.consumed.empty()) {
    struct Waiting {
      std::size_t windows_left;
      std::vector<plugin::EventSink::Consumed> consumed;
    };
    // One counter shared by all the calls. With two windows it goes 2, 1, 0, and only the second
    // completion runs the callbacks. run_script() calls done for a destroyed window or a failed
    // call too, so the count does get to zero.
    auto waiting = std::make_shared<Waiting>(Waiting{targets.size(), std::move(batch.consumed)});
    done = [waiting] {
      if (--waiting->windows_left != 0) return;
      for (auto& consumed : waiting->consumed) consumed();
    };
    if (targets.empty()) {
      // With no window nobody would call done. The count is set to 1 so that the direct call
      // brings it to 0; from 0 the unsigned counter would wrap round and the events would never
      // count as consumed.
      waiting->windows_left = 1;
      done();
      return;
    }
  }
  // Never as script source: see EventQueue. Each window's call reads the arguments before it returns.
  std::string fallback;
  GVariant* arguments = batch_arguments(std::move(batch.events));
  if (arguments == nullptr) fallback = event_script(batch.events);
  for (const auto& w : targets) {
    if (arguments != nullptr) w->run_script(EventQueue::kDeliverBody, arguments, done);
    else w->run_script(fallback, nullptr, done);
  }
  if (arguments != nullptr) g_variant_unref(arguments);
}

void GtkShell::watch_readable(int fd, std::function<void()> readable) {
  auto callback = std::make_shared<std::function<void()>>(std::move(readable));
  // The list owns the callback and GLib gets the bare pointer. Holding it by shared_ptr keeps that
  // address valid when the vector grows.
  fd_watches_.push_back(callback);
  g_unix_fd_add(fd, G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    // The watch stays for the life of the loop. It fires as long as data is waiting, so the
    // callback must read from the descriptor or it is called again at once.
    return G_SOURCE_CONTINUE;
  }, callback.get());
}

void GtkShell::exit(int code) {
  // The first call decides the exit code: exit(0) followed by exit(3) ends with 0.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (windows_.empty()) return quit_when_empty();
  // Every window closes as if its close button was pressed, so each page stores its state.
  for (const auto& w : std::vector(windows_)) w->request_close();
  force_timeout_ = g_timeout_add(kExitGraceMs, +[](gpointer self) -> gboolean {
    auto* shell = static_cast<GtkShell*>(self);
    // This source ends with its return, so the id is cleared first; run() would otherwise try to
    // remove a source that is gone.
    shell->force_timeout_ = 0;
    shell->force_quit();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkShell::force_quit() {
  // A copy again: each destroy_now() leads back to window_gone(), which erases from windows_.
  for (const auto& w : std::vector(windows_)) w->destroy_now();
  windows_.clear();
  quit_when_empty();
  if (loop_ != nullptr && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void GtkShell::restart() {
  // run() reads the flag only after the loop has ended, so a restart asked for during a close
  // already under way still happens.
  restarting_ = true;
  exit(0);
}

int GtkShell::run(std::function<void(App&)> setup, std::function<void(App&, RunEvent)> on_event) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, on_stop_signal, this);
  g_unix_signal_add(SIGTERM, on_stop_signal, this);
  // The entry blocked these before any thread existed; with the handlers in place the main
  // thread takes them now (one that came early is delivered here), workers never do.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  // Runs at idle priority, after the start-up callback below. It was queued before the ready
  // callback of equal priority, so exiting_ is set by then and no ready event is sent.
  if (stopped_early_ && stopped_early_()) g_idle_add(on_stop_signal_once, this);

  struct Start {
    GtkShell* shell;
    std::function<void(App&)> setup;
    std::function<void(App&, RunEvent)> on_event;
  };
  // setup is moved, but on_event is copied, since the exit event further down still needs it.
  auto* start = new Start{this, std::move(setup), on_event};
  // High priority puts the start-up ahead of other work on the loop. Start has no destroy function
  // here because it is passed on to the ready callback, which deletes it; the early return deletes
  // it itself.
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
    auto* s = static_cast<Start*>(data);
    GtkShell* shell = s->shell;
    // The loop waits for the start-up sequence: no page exists yet, so no call can reach the
    // database before it is open.
    if (s->setup) s->setup(*shell);
    if (shell->exiting_) {
      // Asked to stop while starting: no window, no ready event, straight to the exit.
      delete s;
      // exit() may have quit the loop already, as no window was open during setup.
      if (g_main_loop_is_running(shell->loop_)) g_main_loop_quit(shell->loop_);
      return G_SOURCE_REMOVE;
    }
    // Only now: the web context keeps its data beside the application's, and a start-up that
    // failed must leave nothing there.
    shell->make_web_context();
    for (const auto& config : shell->context_.config->windows) {
      // Such an entry is only a description; nothing is opened for it at start-up.
      if (!config.create) continue;
      WindowSpec spec;
      spec.label = config.label;
      // With the development server each window loads the one dev_url, whatever its own url says.
      spec.url = shell->dev_server_ ? shell->context_.config->dev_url : app_url(config.url);
      spec.title = config.title;
      spec.width = config.width;
      spec.height = config.height;
      spec.min_width = config.min_width;
      spec.min_height = config.min_height;
      spec.center = config.center;
      spec.resizable = config.resizable;
      spec.decorations = config.decorations;
      spec.transparent = config.transparent;
      spec.focus = config.focus;
      spec.visible = config.visible;
      shell->open_window(std::move(spec));
    }
    // Idle priority lets the work already waiting for the new windows go first.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
      auto* s = static_cast<Start*>(data);
      if (s->on_event && !s->shell->exiting_) s->on_event(*s->shell, RunEvent::ready);
      return G_SOURCE_REMOVE;
    }, s, [](gpointer data) { delete static_cast<Start*>(data); });
    return G_SOURCE_REMOVE;
  }, start, nullptr);

  g_main_loop_run(loop_);
  // Still set when the windows closed within the grace time; the timer must not outlive the loop
  // it was meant to end.
  if (force_timeout_ != 0) {
    g_source_remove(force_timeout_);
    force_timeout_ = 0;
  }
  windows_.clear();
  // Sent before the restart branch, because a successful execv never returns and no destructor
  // runs after it.
  if (on_event) on_event(*this, RunEvent::exit);

  if (restarting_) {
    for (auto& hook : restart_hooks_) hook();
    // In place: a new process would find our lock, only focus us and quit.
    std::vector<char*> args;
    // The pointers lead into argv_, which must stay untouched until execv. The list ends with a
    // null, so two arguments make three entries.
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    // Reached only when execv has failed; the process then ends with 1 instead of exit_code_.
    utils::log::error("app", "restart failed: cannot start the executable again");
    std::fputs("restart failed: cannot start the executable again\n", stderr);
    return 1;
  }
  return exit_code_;
}

}  // namespace shell::gtk
