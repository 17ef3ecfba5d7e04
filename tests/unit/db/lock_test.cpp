/*
 * Drives the queue in front of one in-memory SQLite connection from several threads and checks who
 * is served next, how a wait ends, and what close() does to holder and waiters. Each locking test
 * builds its own Database, and most keep the connection busy on one thread while others ask for
 * it. They move on only once waiting_count() or is_closed() shows the other thread has reached the
 * expected state, so the order of events does not hang on sleeps. Helper threads are joined, or
 * their futures read, before the locals they refer to go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/sqlite/sqlite.hpp"

namespace {

using namespace std::chrono_literals;
using utils::sqlite::Connection;
using utils::sqlite::Database;

// Tests about giving up pass a short limit here, such as 80 ms; the rest keep the default, long
// enough that a wait in the test is not cut off by it.
std::unique_ptr<Database> memory_database(std::chrono::milliseconds limit = Database::default_acquire_limit) {
  auto c = Connection::open_in_memory();
  EXPECT_TRUE(c);
  return std::make_unique<Database>(std::move(*c), limit);
}

// Polls a condition the test cannot be told about directly (a thread having joined the queue).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline: a condition that turned true during the final sleep still
  // counts, and a limit of zero still tests it once.
  return condition();
}

TEST(DatabaseLock, WaitersAreServedInArrivalOrder) {
  auto db = memory_database();
  auto holder = db->acquire();
  ASSERT_TRUE(holder);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = db->acquire();
      ASSERT_TRUE(lease) << lease.error().message;
      // The lease is still held here, and the lock, declared after it, is let go first. So each
      // index is recorded before the next waiter can be served, and the vector shows the order of
      // service.
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Thread i must be in the queue before thread i + 1 starts, or the arrival order would be up
    // to the scheduler. The holder keeps the connection meanwhile, so the count only grows: for i
    // = 2 this waits for 3.
    ASSERT_TRUE(eventually([&] { return db->waiting_count() == static_cast<std::size_t>(i + 1); }));
  }
  holder->release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A request made while others wait joins the end of the line even when it arrives at the moment
// the connection is handed back.
TEST(DatabaseLock, NoOvertakingOnRelease) {
  auto db = memory_database();
  auto holder = db->acquire();
  ASSERT_TRUE(holder);
  std::atomic<bool> waiter_got{false};
  std::thread waiter([&] {
    auto lease = db->acquire();
    ASSERT_TRUE(lease);
    waiter_got = true;
    // Keeping the lease a little longer makes the late request below meet a busy connection.
    std::this_thread::sleep_for(20ms);
  });
  ASSERT_TRUE(eventually([&] { return db->waiting_count() == 1; }));
  holder->release();
  auto late = db->acquire();
  ASSERT_TRUE(late);
  // The flag is set while the waiter holds the lease. Had the late request been served first, it
  // would still be false here.
  EXPECT_TRUE(waiter_got.load());
  waiter.join();
}

TEST(DatabaseLock, TimedOutWaiterLeavesTheQueue) {
  auto db = memory_database(80ms);
  auto holder = db->acquire();
  ASSERT_TRUE(holder);

  auto started = std::chrono::steady_clock::now();
  // Another thread has to ask: this one holds the lease and would be refused at once as a re-entry
  // instead of timing out.
  auto waited = std::async(std::launch::async, [&] { return db->acquire(); }).get();
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, Database::timeout_text(80ms));
  EXPECT_GE(elapsed, 80ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(db->waiting_count(), 0u);

  // The connection comes back free: nobody who gave up was handed it.
  holder->release();
  // If the release had gone to the waiter that gave up, this request would run into its own 80 ms
  // limit and yield false.
  auto again = std::async(std::launch::async, [&] { return db->acquire().has_value(); });
  ASSERT_EQ(again.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(again.get());
}

TEST(DatabaseLock, TimeoutTextNamesTheLimit) {
  // The unit follows the value: the limit of 30 s is written in seconds, the one of 80 ms in
  // milliseconds.
  EXPECT_EQ(Database::timeout_text(30s), "timed out after 30 s waiting for the database connection");
  EXPECT_EQ(Database::timeout_text(80ms), "timed out after 80 ms waiting for the database connection");
}

TEST(DatabaseLock, SameThreadReacquireFailsAtOnce) {
  auto db = memory_database();  // the full 30 s limit: the failure must not wait for it
  auto lease = db->acquire();
  ASSERT_TRUE(lease);
  auto started = std::chrono::steady_clock::now();
  auto second = db->acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, Database::reentry_text());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  auto tx = db->begin();
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message, Database::reentry_text());

  // Closing from the holder would wait for itself; it fails the same way and closes nothing.
  auto closed = db->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, Database::reentry_text());
  EXPECT_FALSE(db->is_closed());
  EXPECT_TRUE((*lease)->exec("SELECT 1"));
}

TEST(DatabaseLock, TransactionHoldsTheConnectionUntilCommit) {
  auto db = memory_database();
  {
    // The inner scope gives the lease back before begin(), which would otherwise be refused as a
    // re-entry on this thread.
    auto lease = db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v integer)"));
  }
  auto tx = db->begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (1)"));

  auto other = std::async(std::launch::async, [&] {
    auto lease = db->acquire();
    // The negative results tell the failures apart: -1 means no lease, -2 a count that could not
    // be read.
    if (!lease) return std::int64_t{-1};
    auto st = (*lease)->prepare("SELECT count(*) FROM t");
    return st && st->step().value_or(false) ? st->column_int64(0) : std::int64_t{-2};
  });
  ASSERT_TRUE(eventually([&] { return db->waiting_count() == 1; }));
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(tx->commit());
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(other.get(), 1);
}

TEST(DatabaseLock, TransactionDroppedOnExceptionRollsBackAndReleases) {
  auto db = memory_database(2s);
  {
    auto lease = db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v integer)"));
  }
  auto write_then_throw = [&] {
    auto tx = db->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (1)"));
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(write_then_throw(), std::runtime_error);
  auto lease = db->acquire();
  ASSERT_TRUE(lease);
  // Unwinding destroyed the transaction object, which must both roll back and hand back the
  // connection. The table was created outside the transaction and stays; only the row is gone.
  EXPECT_FALSE((*lease)->in_transaction());
  auto st = (*lease)->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_int64(0), 0);
}

TEST(DatabaseClose, WaitsForTheHolderAndRefusesEveryoneElse) {
  auto db = memory_database();
  std::promise<void> let_go;
  std::promise<void> holding;
  std::thread holder([&] {
    auto lease = db->acquire();
    ASSERT_TRUE(lease);
    holding.set_value();
    let_go.get_future().wait();
    // The holder finishes its work on the connection after close() has begun.
    EXPECT_TRUE((*lease)->exec("SELECT 1"));
  });
  // The lease must be taken before the waiter starts, or the waiter could get the connection
  // itself.
  holding.get_future().wait();

  auto waiter = std::async(std::launch::async, [&] { return db->acquire(); });
  ASSERT_TRUE(eventually([&] { return db->waiting_count() == 1; }));

  // close() blocks until the holder is done, so it needs its own thread while this one checks what
  // others see in the meantime.
  auto closing = std::async(std::launch::async, [&] { return db->close(); });
  ASSERT_TRUE(eventually([&] { return db->is_closed(); }));

  // The waiter is turned away at once, not after the acquire limit.
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto refused = waiter.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, Database::closed_text());

  auto late = db->acquire();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, Database::closed_text());

  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  let_go.set_value();
  holder.join();
  ASSERT_EQ(closing.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(closing.get());

  // Closing again is reported as an error, not as a second success.
  auto second = db->close();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Disconnected");
}

}  // namespace
