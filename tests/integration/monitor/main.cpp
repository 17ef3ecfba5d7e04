// The monitor integration tests run with a private application home (its known_hosts included).
#include <gtest/gtest.h>

#include "integration/ssh/peers.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ssh_test::PrivateHome);
  return RUN_ALL_TESTS();
}
