// The listing cache: keys, expiry, eviction, and what a change drops.
#include <gtest/gtest.h>

#include <chrono>

#include "tty/sftp_manager/listing_cache.hpp"

namespace {

using namespace std::chrono_literals;
using tty::sftp_manager::Listing;
using tty::sftp_manager::ListingCache;
using tty::sftp_manager::directory_key;

// Time that the test moves by hand. The returned function reads now through this, so the object
// must stay in place and outlive the cache; declaring it before the cache ensures that.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ListingCache::Clock clock() {
    return [this] { return now; };
  }
};

Listing one_entry(const std::string& name) {
  Listing listing(1);
  listing[0].name = name;
  return listing;
}

TEST(DirectoryKey, AppendsOneSlashAndNormalisesNothingElse) {
  // An empty path counts as the root. A path that ends in a slash is left as it is, so "/srv/" and
  // "/srv//" are different keys, and ".." is not resolved.
  for (auto [path, key] : std::vector<std::pair<std::string, std::string>>{
           {"", "/"}, {"/", "/"}, {"/srv", "/srv/"}, {"/srv/", "/srv/"}, {"/srv//", "/srv//"}, {"a/../b", "a/../b/"}}) {
    EXPECT_EQ(directory_key(path), key) << path;
  }
}

TEST(ListingCache, ExpiresAfterAnHourIdleOrTwelveHoursStored) {
  FakeClock time;
  ListingCache cache(time.clock());
  cache.insert("s", "/idle/", one_entry("a"));
  cache.insert("s", "/busy/", one_entry("b"));
  // Used every 50 minutes the busy listing stays until 12 h after it was stored.
  for (int i = 1; i <= 14; ++i) {
    // Each hit restarts the idle time, so gaps of 50 minutes never reach the hour. The last step
    // of the loop is at 14 × 50 = 700 minutes, 20 short of twelve hours.
    time.now += 50min;
    EXPECT_TRUE(cache.get("s", "/busy/")) << i;
    // The idle listing is looked up just this once: a hit at 50 minutes would have restarted its
    // hour and spoiled the check.
    if (i == 2) {
      EXPECT_FALSE(cache.get("s", "/idle/")) << "idle for 100 minutes";
    }
  }
  time.now += 50min;  // 12 h 30 min after the insert
  // The listing has been idle for only 50 minutes here, so it is its age since the insert that
  // drops it.
  EXPECT_FALSE(cache.get("s", "/busy/"));
}

TEST(ListingCache, SessionAndKeyBothCount) {
  ListingCache cache;
  cache.insert("s", directory_key("/srv"), one_entry("x"));
  EXPECT_TRUE(cache.get("s", directory_key("/srv/")));
  EXPECT_FALSE(cache.get("s", directory_key("/srv//")));
  EXPECT_FALSE(cache.get("other", directory_key("/srv")));
}

TEST(ListingCache, KeepsAThousandGivingUpTheLeastRecentlyUsed) {
  ListingCache cache;
  for (int i = 0; i < 1000; ++i) cache.insert("s", "/d" + std::to_string(i) + "/", one_entry("x"));
  // The lookup moves the oldest insert to the recent end, leaving "/d1/" as the least recently
  // used and so the one the next insert pushes out.
  ASSERT_TRUE(cache.get("s", "/d0/"));  // now the most recent
  cache.insert("s", "/new/", one_entry("x"));
  EXPECT_EQ(cache.size(), 1000u);
  EXPECT_TRUE(cache.get("s", "/d0/"));
  EXPECT_FALSE(cache.get("s", "/d1/"));
  EXPECT_TRUE(cache.get("s", "/new/"));
}

TEST(ListingCache, AHitIsACopy) {
  ListingCache cache;
  cache.insert("s", "/", one_entry("kept"));
  auto hit = cache.get("s", "/");
  ASSERT_TRUE(hit);
  (*hit)[0].name = "changed";
  // Both the entry and the list are changed, so the next lookup would show it if the hit shared
  // either with the cache.
  hit->clear();
  EXPECT_EQ(cache.get("s", "/")->at(0).name, "kept");
}

TEST(ListingCache, AChangeDropsItsParentItselfAndEverythingBelow) {
  // "/srv/application/" and "/srv/a/" share leading text with "/srv/app" without lying on its
  // path. They catch a comparison by bare prefix instead of by whole components.
  const std::vector<std::string> keys = {"/",          "/srv/",       "/srv/app/",       "/srv/app/log/",
                                         "/srv/app/log/x/", "/srv/application/", "/srv/a/", "/srv/a/b/",
                                         "notes/",     "notes/x/",    "/etc/"};
  struct Case {
    std::string path;
    std::vector<std::string> dropped;
  };
  // The parent is what stands before the last slash. "/srv/a/" therefore drops itself and what is
  // below but leaves "/srv/", while "/etc" drops "/" as its parent. "notes" has no slash and so no
  // parent key.
  const std::vector<Case> cases = {
      {"/srv/app/log", {"/srv/app/", "/srv/app/log/", "/srv/app/log/x/"}},
      {"/srv/app", {"/srv/", "/srv/app/", "/srv/app/log/", "/srv/app/log/x/"}},
      {"/srv/a/", {"/srv/a/", "/srv/a/b/"}},
      {"notes", {"notes/", "notes/x/"}},
      {"/etc", {"/", "/etc/"}},
      // Every absolute listing of the session; a relative key is no directory below "/".
      {"/", {"/", "/srv/", "/srv/app/", "/srv/app/log/", "/srv/app/log/x/", "/srv/application/", "/srv/a/",
             "/srv/a/b/", "/etc/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case starts with a full cache, as lookups and drops of an earlier one would affect it.
    // The second session holds the same keys to show that a change stays within its own session.
    ListingCache cache;
    for (const auto& key : keys) {
      cache.insert("s", key, one_entry("x"));
      cache.insert("other", key, one_entry("x"));
    }
    cache.remove_cached_listing("s", c.path);
    for (const auto& key : keys) {
      const bool dropped = std::find(c.dropped.begin(), c.dropped.end(), key) != c.dropped.end();
      EXPECT_EQ(!cache.get("s", key), dropped) << key;
      EXPECT_TRUE(cache.get("other", key)) << key;
    }
  }
}

}  // namespace
