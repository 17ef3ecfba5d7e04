/*
 * Checks that a failure built from text alone carries code zero.
 */
#include <gtest/gtest.h>

#include "utils/error.hpp"

TEST(Error, CarriesTextAndCode) {
  utils::Result<int> r = utils::fail("boom");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "boom");
  EXPECT_EQ(r.error().sqlite_code, 0);
}
