#pragma once
// The process-wide cache of raw directory listings, keyed by (saved session id, directory key).
// At most 1000 listings, the least recently used given up first; a listing expires 12 h after it
// was stored or 1 h after it was last read or stored. A hit hands out a copy.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ssh/sftp/codec.hpp"

namespace tty::sftp_manager {

using Listing = std::vector<core::ssh::sftp::DirEntry>;

// "" gives "/"; a path is the key when it ends in "/", else "/" is appended. Nothing else is
// normalised, so /srv and /srv/ share a key and /srv// has its own.
std::string directory_key(std::string_view path);

class ListingCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    std::size_t capacity = 1000;
    std::chrono::seconds time_to_live{43200};
    std::chrono::seconds time_to_idle{3600};
  };

  explicit ListingCache(Clock clock = std::chrono::steady_clock::now);
  ListingCache(Clock clock, Limits limits);

  std::optional<Listing> get(const std::string& session, const std::string& dir_key);
  void insert(const std::string& session, const std::string& dir_key, Listing listing);
  // Drops what a change of `path` made stale for `session`: the listing of the directory that
  // holds it, its own and every listing beneath it (a directory key equal to the path, or starting
  // with its own key). Never fails.
  void remove_cached_listing(const std::string& session, std::string_view path);
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    Listing listing;
    std::chrono::steady_clock::time_point stored;
    std::chrono::steady_clock::time_point used;
    std::list<Key>::iterator order;  // position in the use order, most recent at the front
  };
  bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;
  void erase(std::map<Key, Entry>::iterator it);

  Clock clock_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::list<Key> use_order_;
};

// The one cache of the process.
ListingCache& listing_cache();

}  // namespace tty::sftp_manager
