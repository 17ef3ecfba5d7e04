// The actor loop: one thread per connection polls the session, runs queued work, services every
// channel and keeps the one global request slot and the keepalive.
#include <libssh/server.h>

#include <algorithm>

#include "core/ssh/connection/internal.hpp"

namespace core::ssh::detail {

namespace {
// How many more polls a loop turn may make while each of libssh's reads comes back full (about
// 256 KiB in all).
constexpr int kReadAheadPolls = 63;
}  // namespace

int ConnectionCore::next_timeout_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  if (settings.keepalive_interval && settings.keepalive_interval->count() > 0) next = next_keepalive;
  auto consider = [&](const std::optional<Deadline>& d) {
    if (d && (!next || *d < *next)) next = *d;
  };
  for (const auto& r : retries) consider(r.deadline);
  for (const auto& op : global_queue) consider(op.deadline);
  if (global_in_flight) consider(global_in_flight->deadline);
  if (!next) return -1;
  if (*next <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

void ConnectionCore::loop() {
  std::string reason;
  bool again = false;
  for (;;) {
    int timeout = again ? 0 : next_timeout_ms(Clock::now());
    {
      std::lock_guard lock(mutex);
      if (!tasks.empty() || !incoming_retries.empty() || !incoming_global.empty()) timeout = 0;
    }
    if (in_state(State::Stopping)) break;
    std::uint64_t polled = socket_counter.in_bytes;
    bool failed = ssh_event_dopoll(event, timeout) == SSH_ERROR && !ssh_is_connected(session);
    // libssh reading the network itself found more than it takes in one read: a stream has begun,
    // and the relay takes the rest of it in large pieces.
    if (!failed && relay && relay->direct && socket_counter.in_bytes - polled == kLibsshRead) relay->engage(event);
    // libssh reads at most kLibsshRead bytes of the socket per poll. A read that filled it most
    // likely left more behind: that is taken too, up to a bound, before the channels are served,
    // so a stream's packets reach its pump together and leave in one write.
    for (int more = 0; !failed && more < kReadAheadPolls && socket_counter.in_bytes - polled == kLibsshRead; ++more) {
      polled = socket_counter.in_bytes;
      failed = ssh_event_dopoll(event, 0) == SSH_ERROR && !ssh_is_connected(session);
    }
    if (failed) {
      reason = session_error(session);
      break;
    }
    if (relay) relay->update(event);
    if (in_state(State::Stopping)) break;
    if (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
      reason = session_error(session);
      break;
    }
    std::uint64_t before = socket_counter.in_bytes;

    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
      for (auto& r : incoming_retries) retries.push_back(std::move(r));
      incoming_retries.clear();
      for (auto& op : incoming_global) global_queue.push_back(std::move(op));
      incoming_global.clear();
    }
    for (auto& task : batch) task.run(session);

    auto now = Clock::now();
    for (std::size_t i = 0; i < retries.size();) {
      bool done = retries[i].step(session);
      if (!done && retries[i].deadline && *retries[i].deadline <= now) {
        retries[i].fail("timed out");
        done = true;
      }
      if (done) {
        retries.erase(retries.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }

    for (std::size_t i = 0; i < channels.size(); ++i) {
      auto ch = channels[i];
      if (ch->in_state(ChannelCore::State::Closing)) {
        release_channel(*ch);
        continue;
      }
      if (!ch->in_state(ChannelCore::State::Open)) continue;
      if (ch->pump) {
        service_pump(*ch);
      } else {
        drain_channel(*ch);
        flush_channel(*ch);
        grow_window(*ch);
      }
    }
    std::erase_if(channels, [](const auto& ch) { return ch->channel == nullptr; });

    run_global_gate(now);
    run_keepalive(now);
    if (relay) {
      relay->pass_on(socket_counter.out_bytes);
      relay->settle(event);
      relay->update(event);
    }
    if (in_state(State::Closed)) {
      reason = closed_reason;
      break;
    }
    again = socket_counter.in_bytes != before;
  }
  if (reason.empty()) reason = in_state(State::Stopping) ? "connection closed" : "connection lost";
  teardown(reason);
}

void ConnectionCore::run_global_gate(Clock::time_point now) {
  // libssh 0.10 keeps one global-request state per session: a reply still pending is taken by
  // the next global request, which then returns without sending its own. So only one global
  // request is ever in flight, and a keepalive is collected with a harmless cancel before the
  // next request goes out (the cancel sends nothing while a reply is pending).
  for (int guard = 0; guard < 4; ++guard) {
    if (global_state == GlobalState::KeepalivePending) {
      int rc = ssh_channel_cancel_forward(session, "", 0);
      if (rc == SSH_AGAIN) return;
      global_state = GlobalState::Idle;
    }
    if (global_state == GlobalState::OpPending) {
      auto& op = *global_in_flight;
      int bound = 0;
      int rc = op.listen ? ssh_channel_listen_forward(session, op.address.c_str(), op.port, &bound)
                         : ssh_channel_cancel_forward(session, op.address.c_str(), op.port);
      if (rc == SSH_AGAIN) {
        if (op.deadline && *op.deadline <= now) {
          op.done(utils::fail("timed out"));
          op.done = [](utils::Result<int>) {};
          // The request stays in flight in libssh; collect it like a keepalive.
          global_in_flight.reset();
          global_state = GlobalState::KeepalivePending;
        }
        return;
      }
      global_state = GlobalState::Idle;
      if (rc == SSH_OK) {
        op.done(op.port);
      } else {
        op.done(utils::fail(session_error(session)));
      }
      global_in_flight.reset();
    }
    if (global_queue.empty()) return;
    GlobalOp op = std::move(global_queue.front());
    global_queue.pop_front();
    int bound = 0;
    int rc = op.listen ? ssh_channel_listen_forward(session, op.address.c_str(), op.port, &bound)
                       : ssh_channel_cancel_forward(session, op.address.c_str(), op.port);
    if (rc == SSH_AGAIN) {
      global_in_flight = std::move(op);
      global_state = GlobalState::OpPending;
      return;
    }
    if (rc == SSH_OK) {
      op.done(op.port != 0 ? op.port : bound);
    } else {
      op.done(utils::fail(session_error(session)));
    }
  }
}

void ConnectionCore::run_keepalive(Clock::time_point now) {
  if (!settings.keepalive_interval || settings.keepalive_interval->count() <= 0) return;
  if (now < next_keepalive) return;
  next_keepalive = now + *settings.keepalive_interval;
  if (socket_counter.in_bytes == keepalive_seen_bytes) {
    ++keepalive_missed;
    if (keepalive_missed > settings.keepalive_max) {
      advance(State::Closed, "keepalive timeout");
      return;
    }
  } else {
    keepalive_missed = 0;
    keepalive_seen_bytes = socket_counter.in_bytes;
  }
  if (global_state != GlobalState::Idle || !global_queue.empty()) return;
  ssh_send_keepalive(session);
  // Whatever state the keepalive left (normally pending), the collector settles it: it sends
  // nothing while a reply is pending and answers SSH_AGAIN exactly while one is.
  global_state = GlobalState::KeepalivePending;
  int rc = ssh_channel_cancel_forward(session, "", 0);
  if (rc != SSH_AGAIN) global_state = GlobalState::Idle;
}

}  // namespace core::ssh::detail

