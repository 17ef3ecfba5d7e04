#pragma once
#include "support/scratch.hpp"

// A private directory below the system temporary directory, removed with everything in it.
class TempDir : public norvik_test::TempDir {
 public:
  TempDir() : norvik_test::TempDir("norvik-db") {}
};
