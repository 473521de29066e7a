// The fuzz target's seeds, and texts that once went wrong, run clean through its entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

// libFuzzer's entry point for one input, declared here by hand so that the test can call the
// linked fuzz target as a plain function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(ScriptHostFuzzEntry, SeedsAndCornerTextsRunClean) {
  std::vector<std::string> texts = {"",        "(",          "Vantor.Beep(", "throw null",
                                    "throw 1", "Vantor = 1", "Vantor()",     "x = '\n\n'"};
  // A missing seed directory makes the iterator throw, so the test fails instead of passing on the
  // fixed texts alone.
  for (const auto& entry : std::filesystem::directory_iterator(
           qztest::sourceDir() / "scripts/scripthost/fuzz_corpus/fuzz_script_host"))
    texts.push_back(qztest::readFile(entry.path()));
  for (const std::string& text : texts) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0) << text;
  }
}

}  // namespace
