#pragma once
// Shared by the system command tests: a private temporary directory, environment overrides that
// are undone, and the two plugins on one dispatcher.
#include "plugin/dispatcher.hpp"
#include "plugin/system_plugin.hpp"
#include "plugin/utils_plugin.hpp"
#include "unit/dispatch/calls.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvik_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, std::string_view content) const {
    auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The six commands as the application registers them.
inline plugin::Dispatcher& system_dispatcher() {
  static plugin::Dispatcher dispatcher;
  static const bool registered = [] {
    plugin::system_plugin::register_commands(dispatcher);
    plugin::utils_plugin::register_commands(dispatcher);
    dispatcher.freeze();
    return true;
  }();
  (void)registered;
  return dispatcher;
}

inline plugin::Json args(std::initializer_list<std::pair<const std::string, plugin::Json>> members) {
  plugin::Json out = plugin::Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

inline std::optional<Answer> call_system(const std::string& name, const plugin::Json& arguments,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return call(system_dispatcher(), name, plugin::JsonText{arguments.dump()}, limit);
}

}  // namespace norvik_test
