#pragma once
// A pool of shared connections by key, with reference counts.
//
// The map's lock is held only for lookups, count changes, insertion and removal, never across a
// connect or a disconnect. A release decrements, tests for zero and removes the entry in one hold
// of the lock, so an acquire either counts itself on a live entry or finds none: no connection
// that is being ended is ever handed out, and no counted entry is ever missing from the map.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tty {

template <class Client>
struct ConnectionEntry {
  ConnectionEntry(std::string k, std::shared_ptr<Client> c) : key(std::move(k)), client(std::move(c)) {}

  std::string key;
  std::shared_ptr<Client> client;
  std::atomic<std::size_t> ref_count{0};
  std::atomic<std::int64_t> last_used_ns{0};

  std::size_t add_ref() {
    touch();
    return ref_count.fetch_add(1, std::memory_order_seq_cst) + 1;
  }
  // Never below zero.
  std::size_t release_ref() {
    std::size_t n = ref_count.load(std::memory_order_seq_cst);
    while (n > 0 && !ref_count.compare_exchange_weak(n, n - 1, std::memory_order_seq_cst)) {
    }
    return n > 0 ? n - 1 : 0;
  }
  void touch() {
    last_used_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  }
  std::chrono::steady_clock::time_point last_used() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_used_ns.load()));
  }
};

template <class Client>
class ConnectionPool {
 public:
  using Entry = ConnectionEntry<Client>;

  // Counts one more user on the entry under `key`, if there is one.
  std::shared_ptr<Entry> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second->add_ref();
    return it->second;
  }

  // Inserts `client` under `key` with count 1, or, when another user inserted first, counts on
  // that entry instead (the caller then drops its own client). Gives the entry in use and whether
  // `client` went in.
  std::pair<std::shared_ptr<Entry>, bool> insert_or_join(const std::string& key, std::shared_ptr<Client> client) {
    auto fresh = std::make_shared<Entry>(key, std::move(client));
    std::lock_guard lock(mutex_);
    auto [it, inserted] = map_.try_emplace(key, fresh);
    it->second->add_ref();
    return {it->second, inserted};
  }

  // Gives one count back; the entry that reached zero is removed and returned (to be ended by the
  // caller, outside the lock).
  std::shared_ptr<Entry> release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    if (it->second->release_ref() > 0) return nullptr;
    auto ended = std::move(it->second);
    map_.erase(it);
    return ended;
  }

  // The entry's client without counting (the Docker commands' lookup).
  std::shared_ptr<Client> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second->touch();
    return it->second->client;
  }

  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return map_.count(key) != 0;
  }

  std::size_t ref_count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second->ref_count.load();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> map_;
};

}  // namespace tty
