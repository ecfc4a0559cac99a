/*
 * Runs a child body when the arguments ask for one, otherwise the GoogleTest suite.
 */
#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (vornelix::testing::RunChildIfAsked(argc, argv, &exitCode)) {
    return exitCode;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
