#include "core/ssh/exec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "core/proxy/http_connect.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/unicode.hpp"

namespace core::ssh {

namespace {

constexpr std::string_view kTarget = "Norvik::core::ssh";

std::atomic<std::chrono::milliseconds::rep> exec_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kExecDefaultLimit).count()};

bool shown_as_escape(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF;
}

// Decodes one code point of well-formed UTF-8 (the text comes from decode_utf8_lossy).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = b(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

int permission_digit(const std::vector<std::string>& words) {
  auto has = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  return (has("read") ? 4 : 0) + (has("write") ? 2 : 0) + (has("exec") ? 1 : 0);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_as_escape(cp)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
}

std::string escaped_line(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

std::string optional_text_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  append_escaped(out, *text);
  out += "\")";
  return out;
}

std::chrono::milliseconds exec_default_limit() { return std::chrono::milliseconds(exec_limit_ms.load()); }

void set_exec_default_limit_for_tests(std::chrono::milliseconds limit) { exec_limit_ms.store(limit.count()); }

void RunStop::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (!channel_) return;
  // The signal goes out before the close, so the server ends the command while its channel is
  // still there to name it.
  if (auto sent = channel_->send_signal("TERM"); !sent) {
    utils::log::debug(kTarget, "stop signal not sent: {}", escaped_line(sent.error().message));
  }
  channel_->close();
}

bool RunStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool RunStop::attach(SshChannel& channel) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  channel_ = &channel;
  return true;
}

void RunStop::detach() {
  std::lock_guard lock(mutex_);
  channel_ = nullptr;
}

namespace {

// Keeps a run reachable by its stop while it uses the channel.
class Attached {
 public:
  Attached(RunStop* stop, SshChannel& channel) : stop_(stop), ok_(!stop || stop->attach(channel)) {}
  ~Attached() {
    if (stop_ && ok_) stop_->detach();
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  bool ok() const { return ok_; }
  bool stopped() const { return stop_ && stop_->stopped(); }

 private:
  RunStop* stop_;
  bool ok_;
};

}  // namespace

utils::Result<std::optional<std::string>> exec_remote_command_bytes(SshChannel& channel, std::string_view command,
                                                                    std::optional<Deadline> given,
                                                                    std::size_t output_limit, RunStop* stop) {
  const bool unlimited = given == kNoDeadline;
  const Deadline request_deadline =
      unlimited ? Clock::now() + exec_default_limit() : given.value_or(Clock::now() + exec_default_limit());
  const std::optional<Deadline> deadline = unlimited ? std::nullopt : std::optional<Deadline>(request_deadline);
  Attached attached(stop, channel);
  if (!attached.ok()) {
    channel.close();
    return utils::fail(std::string(kStoppedText));
  }
  std::optional<std::string> bytes;
  std::optional<int> status;
  if (auto sent = channel.request_exec(command, request_deadline); !sent) {
    if (attached.stopped()) {
      channel.close();
      return utils::fail(std::string(kStoppedText));
    }
    auto connection = channel.connection();
    if (!connection || connection->is_closed() || Clock::now() >= request_deadline) {
      channel.close();
      return std::unexpected(sent.error());
    }
    // The server refused the command: nothing ran, so there is no status and no output.
    channel.close();
    return utils::fail(fmt::format("Command exited with status: None errMsg: None"));
  }
  for (;;) {
    auto ev = channel.next(deadline);
    if (attached.stopped()) {
      channel.close();
      return utils::fail(std::string(kStoppedText));
    }
    if (!ev) {
      channel.close();
      return utils::fail("command timed out");
    }
    if (ev->kind == ChannelEvent::Kind::Data) {
      // Collected as bytes: a character split between two chunks is decoded whole at the end.
      if (!bytes) bytes.emplace();
      if (ev->data.size() > output_limit - bytes->size()) {
        channel.close();
        return utils::fail(fmt::format("command output exceeds the limit of {} bytes", output_limit));
      }
      *bytes += ev->data;
    } else if (ev->kind == ChannelEvent::Kind::ExitStatus) {
      status = ev->exit_status;
    } else if (ev->kind == ChannelEvent::Kind::ConnectionClosed) {
      channel.close();
      return utils::fail(ev->data.empty() ? std::string(kDisconnectedText) : ev->data);
    } else if (ev->kind == ChannelEvent::Kind::Close) {
      break;
    }
  }
  channel.close();
  if (status && *status == 0) return bytes;
  std::optional<std::string> output;
  if (bytes) output = proxy::decode_utf8_lossy(*bytes);
  return utils::fail(fmt::format("Command exited with status: {} errMsg: {}",
                                 status ? fmt::format("Some({})", static_cast<std::uint32_t>(*status)) : "None",
                                 optional_text_form(output)));
}

utils::Result<std::optional<std::string>> exec_remote_command(SshChannel& channel, std::string_view command,
                                                              std::optional<Deadline> deadline,
                                                              std::size_t output_limit, RunStop* stop) {
  auto bytes = exec_remote_command_bytes(channel, command, deadline, output_limit, stop);
  if (!bytes || !*bytes) return bytes;
  return std::optional<std::string>(proxy::decode_utf8_lossy(**bytes));
}

utils::Result<std::optional<std::string>> exec_on(SshConnection& connection, std::string_view command,
                                                  std::optional<Deadline> deadline, std::size_t output_limit,
                                                  RunStop* stop) {
  const Deadline limit = deadline.value_or(Clock::now() + exec_default_limit());
  auto channel = connection.open_session_channel({}, limit);
  if (!channel) return std::unexpected(channel.error());
  return exec_remote_command(*channel, command, limit, output_limit, stop);
}

utils::Result<bool> remote_path_exists(SshChannel& channel, std::string_view path, bool is_dir,
                                       std::optional<Deadline> deadline) {
  std::string command = fmt::format("test {}   {} && echo exists || echo not exists", is_dir ? "-d" : "-f",
                                    utils::shell_quote_path(path));
  auto out = exec_remote_command(channel, command, deadline);
  if (!out) return std::unexpected(out.error());
  if (!*out) return utils::fail("文件是否存在命令执行失败");
  return utils::trim_unicode_space(**out) == "exists";
}

utils::Result<void> remote_extract_tar_gz(SshConnection& connection, std::string_view archive,
                                          std::string_view target_dir, std::optional<std::string> transform,
                                          const std::vector<std::string>& members, std::optional<Deadline> deadline,
                                          RunStop* stop) {
  utils::log::info(kTarget, "remote_path [{}]", escaped_line(archive));
  utils::log::info(kTarget, "extract_to [{}]", escaped_line(target_dir));
  const Deadline limit = deadline.value_or(Clock::now() + kExtractDefaultLimit);
  auto channel = connection.open_session_channel({}, limit);
  if (!channel) return std::unexpected(channel.error());
  std::string command =
      fmt::format("tar xzf {} -C {}", utils::shell_quote_path(archive), utils::shell_quote_path(target_dir));
  if (transform) command += " --transform=" + utils::shell_quote(*transform);
  // After "--" a member is only ever a name, whatever it starts with.
  if (!members.empty()) command += " --";
  for (const auto& member : members) command += " " + utils::shell_quote(member);
  utils::log::debug(kTarget, "{}", escaped_line(command));
  auto out = exec_remote_command(*channel, command, limit, kExecOutputLimit, stop);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::string build_chmod_command(const std::vector<std::string>& owner, const std::vector<std::string>& group,
                                const std::vector<std::string>& other, bool recursive, std::string_view path) {
  return fmt::format("chmod {}{}{}{} {}", recursive ? "-R " : "", permission_digit(owner), permission_digit(group),
                     permission_digit(other), utils::shell_quote_path(path));
}

}  // namespace core::ssh
