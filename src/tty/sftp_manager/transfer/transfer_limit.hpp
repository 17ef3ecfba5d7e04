#pragma once
// At most four transfers of one panel hold sessions at once: the server allows only so many
// sessions per connection (OpenSSH's MaxSessions is 10), and a transfer past it would fail. The
// others wait, first come first served.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tty::sftp_manager {

class TransferLimit {
 public:
  static constexpr std::size_t kPlaces = 4;

  // Holds one place from construction to destruction.
  class Place {
   public:
    explicit Place(TransferLimit& limit);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    TransferLimit& limit_;
  };

  // Transfers waiting for a place.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_admitted_ = 0;
  std::size_t active_ = 0;
};

}  // namespace tty::sftp_manager
