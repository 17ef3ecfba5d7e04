// A channel's own state, without a server: it only moves forward, and closing it wakes whoever
// waits to write.
#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <limits>
#include <mutex>

#include "core/ssh/connection_core.hpp"

namespace {

using core::ssh::detail::ChannelCore;
using core::ssh::detail::ConnectionCore;
using State = ChannelCore::State;

bool fd_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(ChannelState, ClosingWakesABlockedWriterAndALateConfirmationDoesNotReopen) {
  auto core = std::make_shared<ChannelCore>();
  core->confirm();
  ASSERT_TRUE(core->in_state(State::Open));
  {
    std::lock_guard lock(core->mutex);
    core->out_bytes = core->out_capacity;  // no room: a writer waits
    core->sync_write_fd_locked();
  }
  // No connection behind the handle: nothing here may reach an actor.
  auto handle = ConnectionCore::make_handle(core, nullptr);
  ASSERT_FALSE(fd_readable(handle.writable_fd()));
  auto writer = std::async(std::launch::async, [&] { return handle.write("x"); });
  ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  EXPECT_TRUE(core->advance(State::Closing));
  auto written = writer.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, core::ssh::kNotRunningText);
  EXPECT_TRUE(fd_readable(handle.writable_fd()));  // a poller looks again, and sees it closed
  EXPECT_TRUE(handle.is_closed());

  // The server's answer arriving after the close is recorded, but the channel stays closed.
  core->confirm();
  EXPECT_TRUE(core->confirmed);
  for (State back : {State::Opening, State::Open, State::Closing}) EXPECT_FALSE(core->advance(back));
  EXPECT_TRUE(core->in_state(State::Closing));
  EXPECT_FALSE(handle.try_write("y"));

  EXPECT_TRUE(core->advance(State::Closed));
  EXPECT_FALSE(core->advance(State::Closing));
  std::lock_guard lock(core->mutex);
  EXPECT_EQ(core->out_bytes, 0u);  // what was waiting to go is dropped
}

}  // namespace

namespace {

core::ssh::ChannelEvent data_event(std::size_t size) {
  core::ssh::ChannelEvent ev;
  ev.kind = core::ssh::ChannelEvent::Kind::Data;
  ev.data.assign(size, 'y');
  return ev;
}

}  // namespace

// A reader that stops taking leaves at most the byte bound queued (plus the chunk that crossed
// it), however small the chunks and however many events the queue would take; a read-mode
// channel is bound by its event count alone. Taking one event from a full queue says so, which
// is what wakes the actor to move what libssh still holds.
TEST(ChannelState, TheQueueHoldsAtMostItsByteBoundOfDataForAStoppedReader) {
  struct Case {
    const char* name;
    std::size_t chunk;
    bool read_mode;
    std::size_t queued_when_full;
  };
  const std::size_t bound = ChannelCore().byte_capacity;
  for (const Case& c : {Case{"small chunks", 4096, false, bound}, Case{"uneven chunks", 5000, false, 53 * 5000},
                        Case{"read mode", 64 * 1024, true, 1024 * 64 * 1024}}) {
    SCOPED_TRACE(c.name);
    auto core = std::make_shared<ChannelCore>();
    core->capacity = 1024;
    if (c.read_mode) core->byte_capacity = std::numeric_limits<std::size_t>::max();
    core->confirm();
    std::size_t queued = 0;
    while (core->has_room()) {
      core->push(data_event(c.chunk), false);
      queued += c.chunk;
    }
    EXPECT_EQ(queued, c.queued_when_full);
    EXPECT_EQ(core->queued_bytes, queued);

    bool made_room = false;
    auto first = core->pop(std::nullopt, false, made_room);
    ASSERT_TRUE(first);
    EXPECT_TRUE(made_room);
    EXPECT_TRUE(core->has_room());
    auto second = core->pop(std::nullopt, false, made_room);
    ASSERT_TRUE(second);
    EXPECT_FALSE(made_room);
    EXPECT_EQ(core->queued_bytes, queued - 2 * c.chunk);
  }
}
