#pragma once
// Managed state that lets several users share one live connection: the SSH pool (terminals) and
// the Docker pool (Docker commands). Acquire counts up, release counts down, and the release that
// reaches zero ends the connection and removes its entry.
//
// An area that needs a pooled connection of its own (a terminal tab, for one) takes a lease, which
// gives its share back exactly once, when it ends:
//
//   auto lease = manager.lease(tty::ssh_connection_key(param), param);   // counts 1
//   ... lease->client()->get()->open_session_channel() ...
//                                        // destroyed or release(): counts 0, "Bey bey"
//
// get_or_connect (counts one) and disconnect_session (gives one back) are the counting underneath;
// code that holds a share keeps a lease rather than pairing them by hand.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/ssh/connection.hpp"
#include "core/ssh/shared_client.hpp"
#include "module/dto/ssh_param.hpp"
#include "tty/manager/connection_key.hpp"
#include "tty/manager/connection_pool.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace tty {

inline constexpr std::string_view kManagerLogTarget = "Norvik::tty::manager";

template <class Connection>
class SshConnectionPool;

// One share of a pooled connection, given back once: when the lease is destroyed or on release().
// Move-only; release() is not safe against a concurrent release() of the same lease. A lease on a
// connection made without reuse counts nothing and gives nothing back. The lease keeps the pool's
// count table alive, so it may outlive the pool itself (a terminal's worker thread can end after
// its manager): the share is then still given back and the connection still ended at zero.
template <class Connection>
class BasicConnectionLease {
 public:
  using Client = core::ssh::BasicSharedClient<Connection>;

  BasicConnectionLease() = default;
  BasicConnectionLease(BasicConnectionLease&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), key_(std::move(other.key_)), client_(std::move(other.client_)) {}
  BasicConnectionLease& operator=(BasicConnectionLease&& other) noexcept {
    if (this != &other) {
      release();
      pool_ = std::exchange(other.pool_, nullptr);
      key_ = std::move(other.key_);
      client_ = std::move(other.client_);
    }
    return *this;
  }
  BasicConnectionLease(const BasicConnectionLease&) = delete;
  BasicConnectionLease& operator=(const BasicConnectionLease&) = delete;
  ~BasicConnectionLease() { release(); }

  const std::shared_ptr<Client>& client() const { return client_; }
  const std::string& key() const { return key_; }
  void release() {
    if (auto pool = std::exchange(pool_, nullptr)) SshConnectionPool<Connection>::give_back(*pool, key_);
  }

 private:
  friend class SshConnectionPool<Connection>;
  BasicConnectionLease(std::shared_ptr<ConnectionPool<Client>> pool, std::string key, std::shared_ptr<Client> client)
      : pool_(std::move(pool)), key_(std::move(key)), client_(std::move(client)) {}

  std::shared_ptr<ConnectionPool<Client>> pool_;  // null when nothing is counted
  std::string key_;
  std::shared_ptr<Client> client_;
};

// The SSH pool over any connection type with is_closed() and disconnect(), so the pool's rules are
// tested without a server.
template <class Connection>
class SshConnectionPool {
 public:
  using Client = core::ssh::BasicSharedClient<Connection>;
  using Connector = std::function<utils::Result<std::shared_ptr<Connection>>(const module::SshParam&)>;

  explicit SshConnectionPool(Connector connector) : connector_(std::move(connector)) {}

  // A live connection for `key`: the pooled one, reconnected in place when it has closed, or a new
  // one. Without reuse a private connection is made and nothing is counted (do not release it).
  utils::Result<std::shared_ptr<Client>> get_or_connect(const std::string& key, const module::SshParam& param) {
    if (!param.reuse_session) {
      auto fresh = connector_(param);
      if (!fresh) return std::unexpected(fresh.error());
      return std::make_shared<Client>(std::move(*fresh));
    }
    if (auto entry = pool_->acquire(key)) {
      auto current = entry->client->get();
      if (current && !current->is_closed()) return entry->client;
      utils::log::info(kManagerLogTarget, "SSH Session {} is closed, reconnecting...", key);
      auto fresh = connector_(param);
      if (!fresh) {
        disconnect_session(key);  // gives back the count taken above
        return std::unexpected(fresh.error());
      }
      auto in_use = entry->client->replace_if_closed(*fresh);
      if (in_use != *fresh) (*fresh)->disconnect();  // another user reconnected first
      return entry->client;
    }
    auto fresh = connector_(param);
    if (!fresh) return std::unexpected(fresh.error());
    auto connection = *fresh;
    auto [entry, inserted] = pool_->insert_or_join(key, std::make_shared<Client>(connection));
    if (!inserted) connection->disconnect();  // another user connected first
    return entry->client;
  }

  // get_or_connect whose share is held by the lease it returns.
  utils::Result<BasicConnectionLease<Connection>> lease(const std::string& key, const module::SshParam& param) {
    auto client = get_or_connect(key, param);
    if (!client) return std::unexpected(client.error());
    return BasicConnectionLease<Connection>(param.reuse_session ? pool_ : nullptr, key, std::move(*client));
  }

  // A share of the pooled connection under `key` while it is live, or nothing; never connects (the
  // caller holds no secrets for a new connection).
  std::optional<BasicConnectionLease<Connection>> lease_live(const std::string& key) {
    auto entry = pool_->acquire(key);
    if (!entry) return std::nullopt;
    auto current = entry->client->get();
    if (current && !current->is_closed()) return BasicConnectionLease<Connection>(pool_, key, entry->client);
    give_back(*pool_, key);
    return std::nullopt;
  }

  // Whether the key has an entry (its connection's state is not looked at).
  bool has_connection(const std::string& key) const { return pool_->contains(key); }

  // Whether the key's pooled connection is open now, so a new user can join it without secrets. An
  // entry whose connection has closed (a network drop) does not count: joining it reconnects, and
  // that login needs what the user types.
  bool has_live_connection(const std::string& key) const {
    auto client = pool_->get(key);
    if (!client) return false;
    auto current = client->get();
    return current && !current->is_closed();
  }

  // Gives one count back; at zero the connection is told "Bey bey" and the entry goes.
  void disconnect_session(const std::string& key) { give_back(*pool_, key); }

  ConnectionPool<Client>& pool() { return *pool_; }

 private:
  friend class BasicConnectionLease<Connection>;

  static void give_back(ConnectionPool<Client>& pool, const std::string& key) {
    auto ended = pool.release(key);
    if (!ended) return;
    if (auto connection = ended->client->get()) connection->disconnect();  // failures are ignored
    utils::log::info(kManagerLogTarget, "SSH会话 {} 引用计数为0，可以清理", key);
  }

  Connector connector_;
  // Shared with the leases, which may outlive the pool.
  std::shared_ptr<ConnectionPool<Client>> pool_ = std::make_shared<ConnectionPool<Client>>();
};

// What the Docker pool holds; the Docker area implements it.
class PooledDockerConnection {
 public:
  virtual ~PooledDockerConnection() = default;
  // Stops the connection's tunnel task, when it has one.
  virtual void stop_tunnel() = 0;
};

template <class Value>
class DockerConnectionPool {
 public:
  // The pooled value, without counting.
  std::shared_ptr<Value> connection_manager_get(const std::string& key) const { return pool_.get(key); }

  // Counts on the entry under `key`, or builds one with `make` (outside the lock) and inserts it.
  template <class Make>
  utils::Result<std::shared_ptr<Value>> acquire_or_insert(const std::string& key, Make make) {
    if (auto entry = pool_.acquire(key)) return entry->client;
    utils::Result<std::shared_ptr<Value>> built = make();
    if (!built) return built;
    auto [entry, inserted] = pool_.insert_or_join(key, *built);
    if (!inserted) (*built)->stop_tunnel();
    return entry->client;
  }

  void release_docker_connection(const std::string& key) {
    auto ended = pool_.release(key);
    if (!ended) return;
    ended->client->stop_tunnel();
    utils::log::info(kManagerLogTarget, "SSH会话 {} 引用计数为0，可以清理", key);
  }

  ConnectionPool<Value>& pool() { return pool_; }

 private:
  ConnectionPool<Value> pool_;
};

using ConnectionLease = BasicConnectionLease<core::ssh::SshConnection>;

class DockerConnection;  // tty/manager/docker_connection.hpp

class ConnectionManager {
 public:
  // The real connector: the terminal profile.
  ConnectionManager();
  explicit ConnectionManager(SshConnectionPool<core::ssh::SshConnection>::Connector connector);

  SshConnectionPool<core::ssh::SshConnection> ssh_connections;
  DockerConnectionPool<DockerConnection> docker_connections;
};

}  // namespace tty
