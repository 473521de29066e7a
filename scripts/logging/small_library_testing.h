// The fixture of the small script-function libraries' tests: the recording main window of Morvane's tests,
// with the library under test loaded from its file as a host loads it, and a scratch panel root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/test_support.h"
#include "scripts/Morvane/recording_main_window_testing.h"

namespace small_library_test {

using namespace morvane_functions_test;

class SmallLibraryTest : public MorvaneFunctionsTest {
 protected:
  explicit SmallLibraryTest(const char* library) : library_(library) {}
  void SetUp() override {
    MorvaneFunctionsTest::SetUp();
    std::string error;
    module_ = scriptlib::testing::LoadLibraryForHost(library_, qztest::binDir(), &error);
    ASSERT_TRUE(module_) << error;
  }
  // Calls a function and gives its result (the function must answer 1).
  double Result(const char* exportName, std::vector<ScriptArg> args) {
    double result = 0.0;
    EXPECT_EQ(Call(exportName, std::move(args), &result), 1) << exportName;
    return result;
  }
  // The table has `count` entries, and each entry's ordinal reaches an export.
  void ExpectEveryEntryExported(int32_t count) {
    auto index = module_.findOrdinal<XJFunctionIndexFn>(kOrdinalFunctionIndex);
    ASSERT_NE(index, nullptr);
    int32_t entries = 0;
    const char16_t* const* table = index(&entries);
    ASSERT_EQ(entries, count);
    for (int32_t i = 0; i < entries; ++i) {
      const std::u16string entry(table[i]);
      const uint32_t ordinal = std::stoul(platform::toUtf8(entry.substr(entry.rfind(u',') + 1)));
      EXPECT_NE(module_.findOrdinal<ScriptFunction>(ordinal), nullptr) << platform::toUtf8(entry);
    }
  }
  std::filesystem::path Host(const std::string& relative) const { return panel_.root() / relative; }
  void Make(const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  std::string Content(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  qztest::TempPanel panel_;
  const char* library_;
};

}  // namespace small_library_test
