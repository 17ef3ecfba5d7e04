// Every SSH integration test runs with a private application home and stops its peers at the end.
#include <gtest/gtest.h>

#include "integration/ssh/peers.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ssh_test::PrivateHome);
  return RUN_ALL_TESTS();
}
