/*
 * Runs a child role if argv names one, otherwise the GoogleTest tests.
 */
#include <gtest/gtest.h>

namespace qztest {
int runRoleIfAsked(int argc, char** argv);
}

int main(int argc, char** argv) {
  int role = qztest::runRoleIfAsked(argc, argv);
  if (role >= 0) return role;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
