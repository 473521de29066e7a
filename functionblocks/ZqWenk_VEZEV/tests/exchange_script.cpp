/*
 * Turns text tables into driver writes and checks on a running ladder program, and prepares the
 * operands and entry points for calling a library directly. ReadExchanges only sorts lines into
 * cases and keeps assignments as text; PlayExchange has them parsed when they are used, because
 * the marker value arrives only there. Writes and expectations share one parser, so both accept
 * the same forms. MessageBlockTest::SetUp must have run before a test uses the bound exports or
 * LastText.
 */
#include "functionblocks/ZqWenk_VEZEV/tests/exchange_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "control/variables/variable.h"
#include "platform/text/utf.h"

namespace cfbtest {
namespace {

struct Assignment {
  std::string name;
  bool element = false;
  uint32_t first = 0;
  std::vector<int32_t> values;
};

// With marker 7, "A[3]=1,M" gives name "A", element true, first 3 and values {1, 7}; "A=5" leaves
// element false. Text without "=" or without a value after it returns false, while a value that is
// not a number throws from the standard conversion.
bool Parse(const std::string& text, int32_t marker, Assignment* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  std::string left = text.substr(0, eq);
  const size_t bracket = left.find('[');
  if (bracket != std::string::npos) {
    out->element = true;
    // The conversion stops at the closing bracket, so that needs no stripping.
    out->first = static_cast<uint32_t>(std::stoul(left.substr(bracket + 1)));
    left.resize(bracket);
  }
  out->name = left;
  std::stringstream values(text.substr(eq + 1));
  for (std::string v; std::getline(values, v, ',');) {
    // Parsing in 64 bits lets a table give a word in unsigned form: 4294967295 is stored as -1.
    out->values.push_back(v == "M" ? marker : static_cast<int32_t>(std::stoll(v)));
  }
  return !out->values.empty();
}

// Empty parts are dropped, so repeated spaces or a trailing separator yield no blank token.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Assignments are applied from left to right, so a later one to the same variable or element wins.
void Write(Harness& h, const std::string& assignments, int32_t marker, const std::string& where) {
  if (assignments == "-") return;
  for (const std::string& text : Split(assignments, ';')) {
    Assignment a;
    ASSERT_TRUE(Parse(text, marker, &a)) << where << ": " << text;
    if (!a.element) {
      h.SetDInt(a.name, a.values[0]);
      continue;
    }
    for (size_t i = 0; i < a.values.size(); ++i) h.SetElement(a.name, a.first + static_cast<uint32_t>(i), a.values[i]);
  }
}

}  // namespace

// Init and step lines belong to the latest case line above them. Blank lines are skipped, but
// still counted so that reported line numbers match the table.
std::vector<ExchangeCase> ReadExchanges(const std::string& file) {
  std::vector<ExchangeCase> cases;
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::vector<std::string> tokens = Split(line, ' ');
    if (tokens.empty()) continue;
    if (tokens[0] == "case" && tokens.size() == 3) {
      cases.push_back(ExchangeCase{tokens[1], tokens[2], {}, {}});
    } else if (tokens[0] == "init" && tokens.size() == 2 && !cases.empty()) {
      cases.back().init.push_back(tokens[1]);
    } else if (tokens[0] == "step" && tokens.size() >= 3 && !cases.empty()) {
      ExchangeStep step;
      step.power = std::stoi(tokens[1]);
      step.writes = tokens[2];
      // A step with only three tokens is valid: it runs a scan and checks nothing.
      step.expects.assign(tokens.begin() + 3, tokens.end());
      step.line = number;
      cases.back().steps.push_back(step);
    } else {
      ADD_FAILURE() << file << " line " << number << ": " << line;
    }
  }
  return cases;
}

// Each step applies the driver's writes and the rung's power first, then scans, then compares, so
// the expectations describe what that very scan left behind.
void PlayExchange(Harness& h, const ExchangeCase& exchange, int32_t marker) {
  for (const std::string& init : exchange.init) Write(h, init, marker, exchange.name + " init");
  int scan = 0;
  for (const ExchangeStep& step : exchange.steps) {
    ++scan;
    const std::string where = "case " + exchange.name + ", scan " + std::to_string(scan) + " (table line " +
                              std::to_string(step.line) + ")";
    Write(h, step.writes, marker, where);
    h.SetDInt(exchange.enable, step.power);
    ASSERT_EQ(h.Scan(10), 0u) << where;
    for (const std::string& text : step.expects) {
      Assignment want;
      ASSERT_TRUE(Parse(text, marker, &want)) << where << ": " << text;
      std::vector<int32_t> got;
      for (size_t i = 0; i < want.values.size(); ++i) {
        got.push_back(want.element ? h.Element(want.name, want.first + static_cast<uint32_t>(i)) : h.DInt(want.name));
      }
      // A mismatch does not stop the case, so one run shows the later differences too.
      EXPECT_EQ(got, want.values) << where << ": " << text;
    }
  }
  // The rung goes false, so that the block is idle before the next case.
  h.SetDInt(exchange.enable, 0);
  h.Scan(10);
}

// Digits are taken in pairs, so "0A1F" becomes the bytes 10 and 31. A repeated name replaces the
// earlier entry.
std::map<std::string, std::vector<uint8_t>> ReadConfigs(const std::string& file) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::string name, hex;
  while (in >> name >> hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    out[name] = bytes;
  }
  return out;
}

// A name the program lacks fails the test and is then treated as a blank operand.
TestOperands::TestOperands(Harness& h, const std::vector<std::string>& names, std::vector<uint8_t> config)
    : config_(std::move(config)) {
  for (const std::string& name : names) {
    control::Variable* v = name.empty() ? nullptr : h.Find(name);
    EXPECT_TRUE(name.empty() || v != nullptr) << name;
    descriptors_.push_back(v == nullptr ? CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, CFB_TYPE_NONE, 0, 0}
                                        : CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, v->GetType(), 0,
                                                             v->GetElementCount()});
    handles_.push_back(v);
  }
  // Filled last, because growing the vectors can move their storage and the block keeps raw
  // pointers into them.
  block_ = CfbOperands{CFB_OPERANDS_SIZE, descriptors_.data(), handles_.data(), config_.data(), work_};
}

uint32_t TestOperands::FirstWord() const {
  uint32_t word = 0;
  std::memcpy(&word, work_, sizeof word);
  return word;
}

void TestOperands::FillWork(uint8_t byte) { std::memset(work_, byte, sizeof work_); }

void MessageBlockTest::SetUp() {
  ASSERT_TRUE(harness_.Load(files_ + "/project/qzControl.run")) << harness_.ErrorText();
  ASSERT_TRUE(library_.loaded()) << library_.error();
  configs_ = ReadConfigs(files_ + "/configs.txt");
  execute_ = library_.Ordinal<CfbExecuteFn>(CFB_ORDINAL_EXECUTE_BASE);
  state_ = library_.Ordinal<CfbInstructionStateFn>(CFB_ORDINAL_INSTRUCTION_STATE);
  replace_ = library_.Ordinal<CfbReplaceFn>(CFB_ORDINAL_REPLACE);
  isValid_ = library_.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  validity_ = library_.Ordinal<CfbValidityStateFn>(CFB_ORDINAL_VALIDITY_STATE);
  errorString_ = library_.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(execute_ && state_ && replace_ && isValid_ && validity_ && errorString_);
}

// The buffer starts zeroed, and a nonzero return from the export is reported as "(none)".
std::string MessageBlockTest::LastText(int32_t code) const {
  char16_t buffer[CFB_ERROR_TEXT_SIZE] = {};
  if (errorString_(0, code, buffer, CFB_ERROR_TEXT_SIZE) != 0) return "(none)";
  return platform::toUtf8(buffer);
}

}  // namespace cfbtest
