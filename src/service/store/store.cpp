#include "service/store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "build_settings.hpp"
#include "utils/app_handle.hpp"
#include "utils/dirs.hpp"
#include "utils/json/writer.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace service::store {
namespace {

std::string errno_text(const char* what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary file, sync, rename, sync the directory: readers see the old or the new file.
utils::Result<void> replace_file(const std::filesystem::path& file, std::string_view content) {
  const auto dir = file.parent_path();
  if (auto made = utils::dirs::create_private_dirs(dir); !made) return made;
  std::string pattern = (dir / (file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return utils::fail(errno_text("cannot create a temporary file beside", file));
  const std::filesystem::path temp(pattern);
  auto discard = [&](std::string text) {
    ::unlink(temp.c_str());
    return utils::fail(std::move(text));
  };
  if (::fchmod(fd.get(), 0600) != 0) return discard(errno_text("cannot restrict", temp));
  if (!write_all(fd.get(), content)) return discard(errno_text("cannot write", temp));
  if (::fsync(fd.get()) != 0) return discard(errno_text("cannot sync", temp));
  if (::close(fd.release()) != 0) return discard(errno_text("cannot close", temp));
  if (::rename(temp.c_str(), file.c_str()) != 0) return discard(errno_text("cannot replace", file));
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) (void)::fsync(dir_fd.get());
  return {};
}

Json load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    utils::log::error("app", "the store {} cannot be read; starting empty", file.string());
    return Json::object();
  }
  std::ostringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    utils::log::error("app", "the store {} holds no JSON object; starting empty", file.string());
    return Json::object();
  }
  return parsed;
}

}  // namespace

struct Store::Timer {
  explicit Timer(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
  std::mutex mutex;
  boost::asio::steady_timer timer;
};

Store::Store(std::filesystem::path file, boost::asio::any_io_executor executor, Options options)
    : file_(std::move(file)), options_(options), timer_(std::make_unique<Timer>(std::move(executor))) {}

Store::~Store() = default;

std::shared_ptr<Store> Store::open(std::filesystem::path file, boost::asio::any_io_executor executor, Options options) {
  auto store = std::shared_ptr<Store>(new Store(std::move(file), std::move(executor), options));
  store->data_ = load(store->file_);
  return store;
}

std::shared_ptr<Store> Store::open(std::filesystem::path file) {
  return open(std::move(file), utils::runtime::executor(), Options{});
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void Store::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    ++generation_;
  }
  changed();
}

bool Store::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (data_.erase(key) == 0) return false;
    ++generation_;
  }
  changed();
  return true;
}

void Store::clear() {
  {
    std::lock_guard lock(mutex_);
    if (data_.empty()) return;
    data_ = Json::object();
    ++generation_;
  }
  changed();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

std::size_t Store::size() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

std::uint64_t Store::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void Store::changed() {
  // Re-arming cancels the pending wait (its handler sees operation_aborted), so a burst of changes
  // ends in one write. A handler already on its way writes once more; that costs a write, never a
  // change.
  std::lock_guard lock(timer_->mutex);
  timer_->timer.expires_after(options_.autosave_delay);
  timer_->timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void Store::on_timer() {
  if (auto written = write_now(); !written) utils::log::error("app", "{}", written.error().message);
}

utils::Result<void> Store::flush() { return write_now(); }

utils::Result<void> Store::write_now() {
  std::lock_guard writing(write_mutex_);
  std::string text;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (generation_ == saved_generation_) return {};
    generation = generation_;
    utils::json::TextWriter writer(text);
    writer.value(data_);
  }
  if (auto replaced = replace_file(file_, text); !replaced) return replaced;
  std::lock_guard lock(mutex_);
  saved_generation_ = generation;
  ++writes_;
  return {};
}

utils::Result<std::filesystem::path> app_store_path() {
  auto handle = utils::app_handle_cell().get();
  auto data = handle ? handle->path().data_dir() : utils::dirs::roaming_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / build_settings::kAppIdentifier / "app_data.json";
}

bool adopt_former_store(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return false;
  const auto former = path.parent_path().parent_path() / kFormerAppIdentifier / path.filename();
  if (!std::filesystem::is_regular_file(former, ec)) return false;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!ec) std::filesystem::copy_file(former, path, ec);
  if (!ec) ::chmod(path.c_str(), 0600);
  if (ec) {
    utils::log::warn("app", "the former store {} could not be taken over: {}", former.string(), ec.message());
    return false;
  }
  utils::log::info("app", "the store of {} was taken over from {}", path.string(), former.string());
  return true;
}

namespace {
std::mutex app_store_mutex;
std::shared_ptr<Store> app_store_instance;
}  // namespace

std::shared_ptr<Store> app_store() {
  std::lock_guard lock(app_store_mutex);
  if (!app_store_instance) {
    auto path = app_store_path();
    if (!path) {
      utils::log::error("app", "the store has no place: {}", path.error().message);
      return nullptr;
    }
    adopt_former_store(*path);
    app_store_instance = Store::open(*path);
  }
  return app_store_instance;
}

void flush_app_store() {
  std::shared_ptr<Store> store;
  {
    std::lock_guard lock(app_store_mutex);
    store = app_store_instance;
  }
  if (!store) return;
  if (auto flushed = store->flush(); !flushed) utils::log::error("app", "{}", flushed.error().message);
}

}  // namespace service::store
