#pragma once
// The application's key-value store: one JSON object kept in a file (`app_data.json`), read once
// and written back shortly after the last change. Start-up keeps the command catalogue's version
// here; the page never reaches it.
//
// Writes are debounced: every change re-arms a 100 ms timer on the runtime and the file is written
// once the changes stop, off the caller's thread. A write goes to a temporary file in the same
// directory, is synced and renamed over the old file, so a crash leaves the old or the new
// content, never a mix. The file is 0600 in a 0700 directory: it may hold account data.
#include <nlohmann/json.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace service::store {

using Json = nlohmann::ordered_json;

class Store : public std::enable_shared_from_this<Store> {
 public:
  struct Options {
    std::chrono::milliseconds autosave_delay{100};
  };

  // Reads `file` when it exists. A file that cannot be read or holds no JSON object is logged on
  // "app" and the store starts empty (the next write replaces it). Nothing is created here.
  static std::shared_ptr<Store> open(std::filesystem::path file, boost::asio::any_io_executor executor,
                                     Options options);
  static std::shared_ptr<Store> open(std::filesystem::path file);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  // True when the key was there.
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  std::size_t size() const;

  // Writes pending changes now, on the calling thread (exit).
  utils::Result<void> flush();

  const std::filesystem::path& file() const { return file_; }
  // How many times the file was written; for tests of the debounce.
  std::uint64_t writes() const;

 private:
  struct Timer;
  Store(std::filesystem::path file, boost::asio::any_io_executor executor, Options options);
  void changed();                 // caller holds no lock
  void on_timer();
  utils::Result<void> write_now();

  const std::filesystem::path file_;
  const Options options_;
  std::unique_ptr<Timer> timer_;

  mutable std::mutex mutex_;
  Json data_ = Json::object();
  std::uint64_t generation_ = 0;  // bumped by every change
  std::uint64_t saved_generation_ = 0;
  std::uint64_t writes_ = 0;
  std::mutex write_mutex_;  // one writer at a time: the timer and flush may meet
};

// Where the application's store lives: `<roaming data>/<application identifier>/app_data.json`,
// portable mode too.
utils::Result<std::filesystem::path> app_store_path();

// The identifier earlier builds kept the store under.
inline constexpr std::string_view kFormerAppIdentifier = "com.norvik.app";

// A store that is not at `path` yet but at the former identifier's place beside it is copied there,
// so an installation keeps what it stored before the identifier changed. True when it was copied.
bool adopt_former_store(const std::filesystem::path& path);

// The process's store, opened on first use at app_store_path() (adopting the former one); null
// when that path is unknown.
std::shared_ptr<Store> app_store();

// Writes the process's store if it was opened and has pending changes (exit).
void flush_app_store();

}  // namespace service::store
