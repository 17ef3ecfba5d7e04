#pragma once
// Objects the commands share (the managers, the application handle), looked up by their type. The
// builder fills the registry before the first call; commands only read it.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace plugin {

class StateRegistry {
 public:
  // Keeps `object` for the life of the registry. One object per type: a second one is refused
  // (false) and the first stays.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::unique_lock lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The object managed for T, or null.
  template <class T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace plugin
