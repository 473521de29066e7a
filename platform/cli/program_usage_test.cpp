/*
 * Checks the text argumentsText makes from no argument, one and several.
 */
#include "platform/cli/program_usage.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ArgumentsTextTest, JoinsTheArgumentsAfterTheProgramsName) {
  const char* none[] = {"prog"};
  EXPECT_EQ(argumentsText(1, none), "");
  const char* one[] = {"prog", "Global\\lock"};
  EXPECT_EQ(argumentsText(2, one), "Global\\lock");
  // The empty argument still gets its separator, hence two blanks after "two".
  const char* several[] = {"prog", "two", "", "words  here"};
  EXPECT_EQ(argumentsText(4, several), "two  words  here");
}

}  // namespace
}  // namespace platform
