#pragma once
// Ends the threads of the runtime's pool and of the command pool once every test of the executable
// has run, before the process exits. OpenSSL frees a thread's own state (its random generator, its
// error queue) when that thread ends; pool threads still running at exit take it with them, and
// LeakSanitizer reports it. Include this from one .cpp of each test executable whose tests use
// OpenSSL on the runtime or in commands. Processes a test starts again for a fresh start-up run
// the same registration.
#include <gtest/gtest.h>

#include "plugin/dispatcher.hpp"
#include "plugin/worker_pool.hpp"
#include "utils/runtime.hpp"

namespace norvik_test {

class RuntimeAtExit final : public ::testing::Environment {
 public:
  void TearDown() override {
    // Nothing waits on the runtime any more; handlers still queued are dropped with the pool.
    // Commands run on their own pool, which may still wait on the runtime: it ends first.
    plugin::command_pool().stop();
    plugin::command_pool().join();
    utils::runtime::pool().stop();
    utils::runtime::pool().join();
  }
};

// gtest owns registered environments, hence the bare new.
inline ::testing::Environment* const runtime_at_exit = ::testing::AddGlobalTestEnvironment(new RuntimeAtExit);

}  // namespace norvik_test
