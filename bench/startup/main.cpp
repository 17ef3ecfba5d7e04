// Start-up time: from exec to the first paint of the main window, norvik against a bare GTK +
// WebKitGTK window showing the same loading screen (bare_webview). "First paint" is the first
// XGetImage of the program's window, taken every 2 ms, that holds the primary colour
// rgb(24,144,255). One unmeasured run of each first (norvik migrates its home then), then
// alternating pairs; prints the medians and the spread.
//
//   bench_startup NORVIK BARE_WEBVIEW [PAIRS]      (DISPLAY names the X server to use)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../rounds.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRed = 24, kGreen = 144, kBlue = 255;
constexpr auto kPollEvery = 2ms;
constexpr auto kPaintDeadline = 60s;
constexpr auto kExitDeadline = 15s;

// A window may be unmapped or destroyed between our query and the image: such errors only mean
// "not yet" or "already gone".
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::optional<unsigned long> window_pid(Display* display, Window window) {
  static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The viewable windows of a process, searched two levels deep (a window manager reparents).
void windows_of(Display* display, Window parent, pid_t pid, int depth, std::vector<Window>& found) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    const Window w = children[i];
    if (auto owner = window_pid(display, w); owner && *owner == static_cast<unsigned long>(pid)) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable &&
          attributes.width > 1 && attributes.height > 1)
        found.push_back(w);
    } else if (depth > 0) {
      windows_of(display, w, pid, depth - 1, found);
    }
  }
  if (children != nullptr) XFree(children);
}

unsigned long channel(unsigned long mask, int value) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                         : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << shift) & mask;
}

bool holds_primary_colour(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
  const unsigned long wanted = channel(image->red_mask, kRed) | channel(image->green_mask, kGreen) |
                               channel(image->blue_mask, kBlue);
  bool hit = false;
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
    for (int y = 0; y < image->height && !hit; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        if ((row[x] & mask) == wanted) {
          hit = true;
          break;
        }
      }
    }
  } else {
    for (int y = 0; y < image->height && !hit; ++y)
      for (int x = 0; x < image->width && !hit; ++x) hit = (XGetPixel(image, x, y) & mask) == wanted;
  }
  XDestroyImage(image);
  return hit;
}

bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kExitDeadline;
  while (Clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(10ms);
  }
  std::fprintf(stderr, "startup: pid %d did not stop, killed\n", pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Milliseconds from exec to the first image with the primary colour, or nothing on failure.
std::optional<double> time_to_first_paint(Display* display, const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "startup: cannot start %s\n", program.c_str());
    return std::nullopt;
  }
  const Window root = DefaultRootWindow(display);
  std::optional<double> result;
  while (Clock::now() - started < kPaintDeadline) {
    std::vector<Window> windows;
    windows_of(display, root, pid, 2, windows);
    const bool painted = std::ranges::any_of(windows, [&](Window w) { return holds_primary_colour(display, w); });
    if (painted) {
      result = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    if (exited(pid)) {
      std::fprintf(stderr, "startup: %s ended before it painted\n", program.c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  if (!result) std::fprintf(stderr, "startup: %s painted nothing within 60 s\n", program.c_str());
  stop(pid);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NORVIK BARE_WEBVIEW [PAIRS]\n", argv[0]);
    return 2;
  }
  const std::string norvik = argv[1];
  const std::string bare = argv[2];
  const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : bench::rounds(10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);

  // Unmeasured: the first norvik creates and migrates its home; both warm the file cache.
  if (!time_to_first_paint(display, norvik) || !time_to_first_paint(display, bare)) return 1;

  bench::Samples samples;
  for (int i = 0; i < pairs; ++i) {
    auto a = time_to_first_paint(display, norvik);
    auto b = time_to_first_paint(display, bare);
    if (!a || !b) return 1;
    samples.norvik.push_back(*a);
    samples.reference.push_back(*b);
  }
  XCloseDisplay(display);
  bench::print("startup", "ms", samples, bench::Better::lower, 0);
  return 0;
}
