/*
 * Keeps the process-wide map of running forwards and the signal that ends each one. A start
 * registers an entry carrying a shared CloseSignal; a stop gives that signal, which runs its hook
 * at most once. Lookups return copies made under the map's mutex, so callers use an entry unlocked
 * while sharing its signal and connection.
 */
#include "tty/shell_manager/forward/registry.hpp"

namespace tty::forward {

void CloseSignal::give() {
  std::lock_guard lock(mutex_);
  if (given_) return;
  given_ = true;
  // Runs with mutex_ held, so the hook must not call back into this signal: std::mutex is not
  // recursive.
  if (hook_) hook_();
}

bool CloseSignal::given() const {
  std::lock_guard lock(mutex_);
  return given_;
}

bool CloseSignal::unless_given(const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  if (given_) return false;
  fn();
  return true;
}

void CloseSignal::on_give(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

PortForwardRegistry& PortForwardRegistry::instance() {
  static PortForwardRegistry registry;
  return registry;
}

std::string PortForwardRegistry::register_entry(PortForwardEntry entry) {
  std::lock_guard lock(mutex_);
  // Copied before the move below, since the id is both key and return value.
  std::string id = entry.id;
  entries_.insert_or_assign(id, std::move(entry));
  return id;
}

std::optional<PortForwardEntry> PortForwardRegistry::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<PortForwardEntry> PortForwardRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  PortForwardEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void PortForwardRegistry::remove_if_own(const std::string& id, const std::shared_ptr<CloseSignal>& signal) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Pointer identity, not the id, tells two runs of one rule apart.
  if (it != entries_.end() && it->second.close_signal == signal) entries_.erase(it);
}

std::vector<PortForwardEntry> PortForwardRegistry::list() const {
  std::lock_guard lock(mutex_);
  std::vector<PortForwardEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry);
  return out;
}

}  // namespace tty::forward
