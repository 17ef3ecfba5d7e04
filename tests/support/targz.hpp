#pragma once
// Hand-made .tar.gz archives for the tests of what unpacks archives from elsewhere: any member
// name, links, hard links and special files, as a hostile sender could write them.
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace test_support {

struct Member {
  std::string name;
  mode_t type = 0100000;  // a regular file
  mode_t perm = 0644;
  std::string data;
  std::string link;  // symlink target, or hard link target when `hard`
  bool hard = false;
  time_t mtime = 0;
};

Member file(std::string name, std::string data, mode_t perm = 0644, time_t mtime = 0);
Member symlink_to(std::string name, std::string target);
Member hard_link_to(std::string name, std::string target);
Member special(std::string name, mode_t type);

// Writes the members, in order, as a gzip-compressed GNU tar archive at `path`.
void make_targz(const std::string& path, const std::vector<Member>& members);

}  // namespace test_support
