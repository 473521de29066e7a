// What a test of the ActiveX host does first: the test control's library copied with the registration
// program into the scratch panel root's "Windows" folder and registered, as an installation registers a
// control.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hmi/objects/testing/activex_test_control.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"

namespace gaugetest {

inline ::testing::AssertionResult RegisterGauge(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "Windows");
  for (const char* file : {"regsvr32", kGaugeLibraryFile})
    fs::copy_file(qztest::binDir() / file, root / "Windows" / file, fs::copy_options::overwrite_existing);
  std::string error;
  const std::string program = platform::resolveProgram("\\Windows\\regsvr32.exe", &error).string();
  if (program.empty()) return ::testing::AssertionFailure() << error;
  const qztest::ProgramRun registered =
      qztest::runProgram(program, {"/s", std::string("\\Windows\\") + kGaugeLibrary});
  if (registered.code != 0) return ::testing::AssertionFailure() << registered.err;
  return ::testing::AssertionSuccess();
}

}  // namespace gaugetest
