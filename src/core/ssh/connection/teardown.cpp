// Ending a connection: every channel, task and global request still waiting is told why.
#include <unistd.h>

#include "core/ssh/connection/internal.hpp"
#include "utils/log.hpp"

namespace core::ssh::detail {

void ConnectionCore::teardown(std::string reason) {
  std::deque<Task> pending_tasks;
  std::deque<Retry> pending_retries;
  std::deque<GlobalOp> pending_global;
  {
    std::lock_guard lock(mutex);
    advance_locked(State::Closed, reason);
    pending_tasks.swap(tasks);
    pending_retries.swap(incoming_retries);
    pending_global.swap(incoming_global);
  }
  for (auto& r : retries) pending_retries.push_back(std::move(r));
  retries.clear();
  for (auto& op : global_queue) pending_global.push_back(std::move(op));
  global_queue.clear();
  if (global_in_flight) pending_global.push_back(std::move(*global_in_flight));
  global_in_flight.reset();

  for (auto& ch : channels) {
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::ConnectionClosed;
    ev.data = reason;
    if (ch->pump && ch->pump->registered_any) ssh_event_remove_fd(event, ch->pump->fd.get());
    if (ch->channel) {
      if (ch->callbacks_set) ssh_remove_channel_callbacks(ch->channel, &ch->callbacks);
      ssh_channel_free(ch->channel);
      ch->channel = nullptr;
    }
    if (ch->pump) ch->pump->fail(reason.empty() ? std::string(kDisconnectedText) : reason);
    ch->pump.reset();
    ch->end_with(std::move(ev));
  }
  channels.clear();

  for (auto& t : pending_tasks) t.fail(kDisconnectedText);
  for (auto& r : pending_retries) r.fail(kDisconnectedText);
  for (auto& op : pending_global) op.done(utils::fail(std::string(kDisconnectedText)));

  socket_t disconnected_transport = SSH_INVALID_SOCKET;
  if (session) {
    if (ssh_is_connected(session)) {
      std::string message;
      {
        std::lock_guard lock(mutex);
        message = disconnect_message;
      }
      ssh_session_set_disconnect_message(session, message.c_str());
      // libssh never closes a socket it was handed (SSH_OPTIONS_FD) when it disconnects, and
      // forgets it there, so ssh_free does not close it either: it is closed below. Left open,
      // the server keeps the session, and a jump host's pump keeps its channel and so the jump
      // host's session too.
      disconnected_transport = ssh_get_fd(session);
      ssh_disconnect(session);
    }
    if (relay) {
      if (event) relay->detach(event);
      relay->finish();
    }
    if (event) {
      ssh_event_remove_fd(event, wake_fd.get());
      ssh_event_remove_session(event, session);
      ssh_event_free(event);
      event = nullptr;
    }
    session_owner.reset();
    session = nullptr;
  }
  if (disconnected_transport != SSH_INVALID_SOCKET) ::close(disconnected_transport);
  relay.reset();
  advance(State::Ended);
  // A jump hop ends after the connection that runs through it.
  transport_hold.reset();
  utils::log::debug(kTarget, "SSH connection {}:{} ended: {}", settings.host, settings.port, utils::log::one_line(reason));
}

}  // namespace core::ssh::detail

