// Stored sessions logging in for real: the commands driven through the dispatcher against the
// peers of tests/peers/, in an application started over a private home.
#include <gtest/gtest.h>

#include "integration/ssh/started_app.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ssh_test::StartedApp);
  return RUN_ALL_TESTS();
}
