#pragma once
// What the rest of the program sees of the desktop shell: the running application, its windows
// and the few desktop services the pages use. The GTK implementation lives in gtk/; tests use
// fakes. Every member is called on the main thread unless it says otherwise.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/event_sink.hpp"
#include "utils/app_handle.hpp"
#include "utils/error.hpp"

namespace shell {

using Json = nlohmann::ordered_json;

enum class WindowEvent {
  close_requested,  // by the window manager or the page; the window closes afterwards
  destroyed,
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // Asks for the keyboard focus. False when the window cannot take it (not shown yet).
  virtual bool set_focus() = 0;
  virtual void show() = 0;
  virtual void minimize() = 0;
  // `done` runs once the window reports its new state, or after a short grace period when the
  // window manager never answers.
  virtual void toggle_maximize(std::function<void()> done) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  // Closes as the window manager's close button would: listeners see close_requested and the
  // page gets its "beforeunload" before the window goes. False when it is already closing.
  virtual bool request_close() = 0;
  // Moves the window with the pointer, from the last press the window saw.
  virtual void start_dragging() = 0;

  using Listener = std::function<void(WindowEvent)>;
  virtual void on_event(Listener listener) = 0;
};

// A window the page asks for (the editor windows).
struct WindowRequest {
  std::string label;
  std::string url;  // an application route, starting with "/"
  std::string title;
  int width = 800;
  int height = 600;
  bool transparent = false;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool focus = true;
  bool shadow = true;                // meaningless for undecorated X11 windows
  std::optional<std::string> theme;  // accepted; GTK 3 has no per-window colour preference
};

// Checks what the page sent before any window is made; the text of the first fault.
std::optional<std::string> window_request_fault(const WindowRequest& request);
std::string duplicate_label_text(std::string_view label);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The text on the clipboard, or a failure when it holds none.
  virtual void read_text(std::function<void(utils::Result<std::string>)> done) = 0;
  virtual void write_text(const std::string& text) = 0;
};

// A named set of file extensions the chooser offers ("JSON": json).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // null when cancelled, a path, or with `multiple` a list of paths.
  virtual void open(const std::string& caller, const OpenDialogOptions& options, std::function<void(Json)> done) = 0;
};

// The running application, also the handle through which back-end code reaches it.
class App : public utils::AppHandle {
 public:
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual utils::Result<void> create_window(const WindowRequest& request) = 0;

  // Every event goes to every window. Any thread, never blocks.
  virtual plugin::EventSink& events() = 0;

  virtual Clipboard& clipboard() = 0;
  virtual FileDialog& file_dialog() = 0;

  // Runs `task` on the main thread soon. Any thread.
  virtual void post(std::function<void()> task) = 0;

  // The normal exit: every window closes, the exit event runs, the process ends with `code`.
  virtual void exit(int code) = 0;
  // The normal exit, then the executable starts again in place of this process.
  virtual void restart() = 0;
};

}  // namespace shell
