/*
 * Gives the shell tests scratch files, a way to wait for values from other threads, and a desktop
 * that lives in memory. The fake platform hands out a shell the test already holds, the shell owns
 * the fake windows, and they write to one optional journal, so a test can check the order of calls
 * across them. The journal is borrowed and has to outlive them. Callbacks run inside the call that
 * receives them, apart from those the fakes keep for the test to fire, so there is no event loop
 * to wait for.
 */
#pragma once
// Helpers of the shell tests: scratch directories, environment changes undone at scope exit, and a
// fake desktop (application, windows, toolkit) that records what the shell asks of it.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "support/scratch.hpp"

namespace shell_test {

using norvik_test::EnvGuard;

// Named after the shell tests, so a left-over directory says whose it was.
class TempDir : public norvik_test::TempDir {
 public:
  TempDir() : norvik_test::TempDir("norvik-shell") {}
};

// A file that is missing or cannot be opened reads as an empty string, so callers cannot tell it
// from an empty file; the store's reader thread counts on getting no exception.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first and overwrites in place. The stream closes on return, so the
// content can be read right after.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A value that arrives from another thread.
template <class T>
class Mailbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }
  // Hands out values in the order they were put, or nothing once the timeout passes, so a lost
  // answer fails a test instead of hanging it.
  std::optional<T> take(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting and after each wake-up, so a value put earlier is
    // found at once and a spurious wake-up does no harm.
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  // Mutable because `size` is const and still has to lock.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label, std::vector<std::string>* journal = nullptr)
      : label_(std::move(label)), journal_(journal) {}
  const std::string& label() const override { return label_; }
  // The attempt is noted even when `focusable` is false, so a test can see that focus was tried
  // and failed.
  bool set_focus() override {
    note("focus " + label_);
    return focusable;
  }
  void show() override { note("show " + label_); }
  void minimize() override {
    minimized = true;
    note("minimize " + label_);
  }
  // The state flips before `done` runs, so the callback sees the new value. With
  // `answer_toggle_later` the callback is parked in `pending_toggle` for the test to call; a
  // second toggle replaces the parked one.
  void toggle_maximize(std::function<void()> done) override {
    maximized = !maximized;
    note("toggle_maximize " + label_);
    if (answer_toggle_later) pending_toggle = std::move(done);
    else done();
  }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool request_close() override {
    if (closing) return false;
    // Set before the listeners run: one that asks for closing again gets false instead of starting
    // another round.
    closing = true;
    note("close " + label_);
    // Goes through a copy, so a listener may register another one without upsetting the loop.
    for (auto& l : std::vector(listeners)) l(shell::WindowEvent::close_requested);
    return true;
  }
  void start_dragging() override { note("drag " + label_); }
  void on_event(Listener listener) override { listeners.push_back(std::move(listener)); }

  bool focusable = true;
  bool maximized = false;
  bool minimized = false;
  bool closing = false;
  bool answer_toggle_later = false;
  std::function<void()> pending_toggle;
  std::vector<Listener> listeners;

 private:
  void note(const std::string& what) {
    if (journal_) journal_->push_back(what);
  }
  std::string label_;
  // Null means that nothing is recorded.
  std::vector<std::string>* journal_;
};

class FakeShell final : public shell::Shell {
 public:
  explicit FakeShell(std::vector<std::string>* journal = nullptr) : journal_(journal) {}

  const utils::PathResolver& path() const override { return resolver_; }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<shell::Window>> windows() override {
    // Builds a new list because a vector of fake window pointers does not convert to one of base
    // pointers; the windows themselves are shared.
    return std::vector<std::shared_ptr<shell::Window>>(windows_.begin(), windows_.end());
  }
  utils::Result<void> create_window(const shell::WindowRequest& request) override {
    // Checked before anything is recorded, so `created` holds only requests that led to a window.
    if (window(request.label)) return utils::fail(shell::duplicate_label_text(request.label));
    created.push_back(request);
    add_window(request.label);
    return {};
  }
  // Skips the duplicate check and `created`, and returns the fake type so that a test can set its
  // flags.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, journal_);
    windows_.push_back(w);
    return w;
  }
  plugin::EventSink& events() override { return events_; }
  shell::Clipboard& clipboard() override { return clipboard_; }
  shell::FileDialog& file_dialog() override { return dialog_; }
  // Runs the task before returning, on the caller's thread.
  void post(std::function<void()> task) override { task(); }
  void exit(int code) override {
    // Only records the code: `run` goes on to its end and returns it, 0 if nobody called this.
    exit_code = code;
    if (journal_) journal_->push_back("exit " + std::to_string(code));
  }
  void restart() override {
    if (journal_) journal_->push_back("restart");
  }
  void serve(std::shared_ptr<shell::Router> router) override { this->router = std::move(router); }
  // Nothing polls the descriptor; a test calls the stored handler itself. Registering the same
  // descriptor again replaces the handler.
  void watch_readable(int fd, std::function<void()> readable) override { watched[fd] = std::move(readable); }
  void before_restart(std::function<void()> hook) override { restart_hooks.push_back(std::move(hook)); }
  // Plays a whole application life in one call: setup, the main window, ready, the test's own
  // step, exit. `setup` may be empty, but `on_event` is called without a check.
  int run(std::function<void(shell::App&)> setup, std::function<void(shell::App&, shell::RunEvent)> on_event) override {
    if (journal_) journal_->push_back("run");
    if (setup) setup(*this);
    if (journal_) journal_->push_back("windows");
    // Comes after setup, so code run there does not find the main window yet.
    add_window("Norvik");
    on_event(*this, shell::RunEvent::ready);
    // The place for a test to act while the application counts as running, between ready and exit.
    if (on_running) on_running(*this);
    on_event(*this, shell::RunEvent::exit);
    return exit_code;
  }

  struct FakeClipboard final : shell::Clipboard {
    std::optional<std::string> text;
    // With no text set it answers with an error, not with an empty string.
    void read_text(std::function<void(utils::Result<std::string>)> done) override {
      if (text) done(*text);
      else done(utils::fail("the clipboard holds no text"));
    }
    void write_text(const std::string& t) override { text = t; }
  };
  struct FakeDialog final : shell::FileDialog {
    shell::Json answer;
    std::string caller;
    shell::OpenDialogOptions options;
    // Answers at once with the prepared value and keeps the caller and options for the test to
    // inspect.
    void open(const std::string& c, const shell::OpenDialogOptions& o, std::function<void(shell::Json)> done) override {
      caller = c;
      options = o;
      done(answer);
    }
  };

  plugin::RecordingEventSink events_;
  FakeClipboard clipboard_;
  FakeDialog dialog_;
  std::shared_ptr<shell::Router> router;
  std::map<int, std::function<void()>> watched;
  std::vector<std::function<void()>> restart_hooks;
  std::vector<shell::WindowRequest> created;
  std::function<void(shell::App&)> on_running;
  int exit_code = 0;

 private:
  std::vector<std::string>* journal_;
  utils::XdgPathResolver resolver_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

class FakePlatform final : public shell::Platform {
 public:
  explicit FakePlatform(std::shared_ptr<FakeShell> shell) : shell_(std::move(shell)) {}
  utils::Result<std::shared_ptr<shell::Shell>> create(const shell::Context&) override {
    // Set by a test to play a desktop that cannot start; otherwise each call returns the same
    // shell.
    if (fail_with) return utils::fail(*fail_with);
    return std::shared_ptr<shell::Shell>(shell_);
  }
  std::optional<std::string> fail_with;

 private:
  std::shared_ptr<FakeShell> shell_;
};

}  // namespace shell_test
