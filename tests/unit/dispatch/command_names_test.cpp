/*
 * Holds the application's real dispatcher table against the shared command list and the two mode
 * lists. The list is read from the source tree at run time, so each test first makes sure it is
 * not empty; otherwise an unreadable file would pass for a list without duplicates.
 */
#include "main/entry/run_app.hpp"
#include "plugin/dispatcher.hpp"
#include "unit/dispatch/command_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

bool listed(std::string_view name, const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); }

TEST(CommandNames, TheListHoldsEachNameOnce) {
  const auto& names = norvik_test::command_names();
  ASSERT_FALSE(names.empty()) << "the command list could not be read";
  // A set drops repeats, so a name listed twice makes it smaller than the list.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
}

TEST(CommandNames, EveryRegisteredCommandIsOnTheListWithItsMode) {
  // The application's own table, so a slip in any plugin's names is caught here.
  const auto table = entry::make_dispatcher();
  const plugin::Dispatcher& dispatcher = *table;
  ASSERT_FALSE(norvik_test::command_names().empty()) << "the command list could not be read";
  for (auto name : dispatcher.names()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(listed(name, norvik_test::command_names()));
    const auto mode = dispatcher.mode_of(name);
    ASSERT_TRUE(mode);
    // Comparing the two truth values checks both directions: a synchronous command must be listed
    // as such, and a listed one must be synchronous.
    EXPECT_EQ(*mode == plugin::Mode::synchronous, listed(name, norvik_test::kSynchronousCommands));
    EXPECT_EQ(*mode == plugin::Mode::channel_ordered, listed(name, norvik_test::kChannelOrderedCommands));
  }
  // The six system and utility commands are all there.
  for (const char* name : {"system_font_list", "system_get_platform", "utils_measure_latency_by_address",
                           "utils_native_qr", "utils_open_dir", "utils_read_file"}) {
    EXPECT_TRUE(dispatcher.mode_of(name)) << name;
  }
}

}  // namespace
