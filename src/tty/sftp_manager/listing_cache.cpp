#include "tty/sftp_manager/listing_cache.hpp"

namespace tty::sftp_manager {

std::string directory_key(std::string_view path) {
  std::string key(path);
  if (key.empty() || key.back() != '/') key.push_back('/');
  return key;
}

ListingCache::ListingCache(Clock clock) : ListingCache(std::move(clock), Limits{}) {}
ListingCache::ListingCache(Clock clock, Limits limits) : clock_(std::move(clock)), limits_(limits) {}

bool ListingCache::expired(const Entry& entry, std::chrono::steady_clock::time_point now) const {
  return now - entry.stored >= limits_.time_to_live || now - entry.used >= limits_.time_to_idle;
}

void ListingCache::erase(std::map<Key, Entry>::iterator it) {
  use_order_.erase(it->second.order);
  entries_.erase(it);
}

std::optional<Listing> ListingCache::get(const std::string& session, const std::string& dir_key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key{session, dir_key});
  if (it == entries_.end()) return std::nullopt;
  if (expired(it->second, now)) {
    erase(it);
    return std::nullopt;
  }
  it->second.used = now;
  use_order_.splice(use_order_.begin(), use_order_, it->second.order);
  return it->second.listing;
}

void ListingCache::insert(const std::string& session, const std::string& dir_key, Listing listing) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  Key key{session, dir_key};
  if (auto it = entries_.find(key); it != entries_.end()) erase(it);
  while (!use_order_.empty() && entries_.size() >= limits_.capacity) erase(entries_.find(use_order_.back()));
  use_order_.push_front(key);
  entries_.emplace(std::move(key), Entry{std::move(listing), now, now, use_order_.begin()});
}

void ListingCache::remove_cached_listing(const std::string& session, std::string_view path) {
  std::optional<std::string> parent;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
    parent = slash == 0 ? std::string("/") : directory_key(path.substr(0, slash));
  }
  const std::string own = directory_key(path);

  std::lock_guard lock(mutex_);
  if (parent) {
    if (auto it = entries_.find(Key{session, *parent}); it != entries_.end()) erase(it);
  }
  // Keys of one session are contiguous in the map, ordered by directory key.
  for (auto it = entries_.lower_bound(Key{session, std::string()}); it != entries_.end() && it->first.first == session;) {
    const std::string& dir = it->first.second;
    if (dir == path || dir.starts_with(own)) {
      auto next = std::next(it);
      erase(it);
      it = next;
    } else {
      ++it;
    }
  }
}

std::size_t ListingCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

}  // namespace tty::sftp_manager
