#include "plugin/dispatcher.hpp"
#include "plugin/system_plugin.hpp"
#include "plugin/utils_plugin.hpp"
#include "unit/dispatch/command_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

bool listed(std::string_view name, const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Every plugin that is built adds its commands here.
void register_all(plugin::Dispatcher& dispatcher) {
  plugin::system_plugin::register_commands(dispatcher);
  plugin::utils_plugin::register_commands(dispatcher);
}

TEST(CommandNames, TheListHoldsEachNameOnce) {
  std::set<std::string_view> unique(norvik_test::kCommandNames.begin(), norvik_test::kCommandNames.end());
  EXPECT_EQ(unique.size(), norvik_test::kCommandNames.size());
}

TEST(CommandNames, EveryRegisteredCommandIsOnTheListWithItsMode) {
  plugin::Dispatcher dispatcher;
  register_all(dispatcher);
  for (auto name : dispatcher.names()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(listed(name, norvik_test::kCommandNames));
    const auto mode = dispatcher.mode_of(name);
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode == plugin::Mode::synchronous, listed(name, norvik_test::kSynchronousCommands));
    EXPECT_EQ(*mode == plugin::Mode::channel_ordered, listed(name, norvik_test::kChannelOrderedCommands));
  }
  // The six commands of this area are all there.
  for (const char* name : {"system_font_list", "system_get_platform", "utils_measure_latency_by_address",
                           "utils_native_qr", "utils_open_dir", "utils_read_file"}) {
    EXPECT_TRUE(dispatcher.mode_of(name)) << name;
  }
}

}  // namespace
