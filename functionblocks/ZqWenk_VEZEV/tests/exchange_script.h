// The driver side of a message block's control block, played from a table between the scans of a
// LogicHarness run: the tables (written by a Python script from the block's rules) give, scan by scan,
// the rung's power, what the driver writes into the control block before the scan, and the values
// expected after it.
//
//   case NAME ENABLE           a case: ENABLE is the Bool that feeds the block's rung
//   init ASSIGNMENTS           written once before the case's first scan
//   step POWER ASSIGNMENTS EXPECT...
//
// ASSIGNMENTS is "-" or VAR=V;VAR[I]=V,V,... (array elements from I on); EXPECT the same forms, one per
// token. A value "M" stands for the marker the table cannot know (the library's constant).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "control/fbhost/fb_library_interface.h"

#include "functionblocks/common/testing/fb_testing.h"

namespace cfbtest {

struct ExchangeStep {
  int32_t power = 0;
  std::string writes;
  std::vector<std::string> expects;
  int line = 0;
};

struct ExchangeCase {
  std::string name;
  std::string enable;
  std::vector<std::string> init;
  std::vector<ExchangeStep> steps;
};

// The cases of a table file; an unreadable file or line fails the calling test.
std::vector<ExchangeCase> ReadExchanges(const std::string& file);

// Plays one case on a loaded harness, scan by scan, and reports every value that differs (with the case
// and the table line) as a test failure.
void PlayExchange(Harness& harness, const ExchangeCase& exchange, int32_t marker);

// Named configuration bytes from a file of "NAME HEX" lines.
std::map<std::string, std::vector<uint8_t>> ReadConfigs(const std::string& file);

// An operand block of a test's own over variables of the harness's program (an empty name: blank), with
// work data of its own, for calling a library's exports directly.
class TestOperands {
 public:
  TestOperands(Harness& h, const std::vector<std::string>& names, std::vector<uint8_t> config);
  TestOperands(const TestOperands&) = delete;
  TestOperands& operator=(const TestOperands&) = delete;
  CfbOperands* get() { return &block_; }
  // The first word of the work data.
  uint32_t FirstWord() const;
  void FillWork(uint8_t byte);

 private:
  std::vector<uint8_t> config_;
  std::vector<CfbParamDescriptor> descriptors_;
  std::vector<RtVariable*> handles_;
  alignas(8) uint8_t work_[16] = {};
  CfbOperands block_{};
};

// The fixture of a message-block library's tests: the program of its exchange table loaded (`files`
// holds project/qzControl.run and configs.txt), the library opened directly and its exports bound.
class MessageBlockTest : public ::testing::Test {
 protected:
  MessageBlockTest(const char* deliverable, std::string files) : files_(std::move(files)), library_(deliverable) {}
  void SetUp() override;
  // The text GetErrorString gives for `code`, or "(none)".
  std::string LastText(int32_t code) const;

  const std::string files_;
  Harness harness_;
  DirectLibrary library_;
  std::map<std::string, std::vector<uint8_t>> configs_;
  CfbExecuteFn execute_ = nullptr;
  CfbInstructionStateFn state_ = nullptr;
  CfbReplaceFn replace_ = nullptr;
  CfbIsValidFn isValid_ = nullptr;
  CfbValidityStateFn validity_ = nullptr;
  CfbGetErrorStringFn errorString_ = nullptr;
};

}  // namespace cfbtest
