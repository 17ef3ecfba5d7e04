// The file manager integration tests run with a private application home (its known_hosts included)
// and a private temporary directory, so the tests can see what the transfers leave there.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "integration/ssh/peers.hpp"

int main(int argc, char** argv) {
  // Set before any thread exists: the environment must not change while others may read it. The
  // test user reaches its own server folders below it, so others may pass through.
  std::string temp = (std::filesystem::temp_directory_path() / "norvik-fm-tmp-XXXXXX").string();
  if (::mkdtemp(temp.data()) == nullptr || ::chmod(temp.c_str(), 0711) != 0) {
    std::perror("private temporary directory");
    return 1;
  }
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ssh_test::PrivateHome);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(temp, ignored);
  return status;
}
