// DnetMsg_VEZEV: whole explicit-message exchanges in a ladder program run by LogicHarness, with the
// driver's side of the control block played from the table of dnetmsg_exchanges.py; the configured
// fall-backs, the validation, the error texts and the instance's first run through the exports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "control/driverhost/io_driver.h"
#include "control/fbhost/fb_library_interface.h"
#include "control/variables/variable.h"
#include "functionblocks/DnetMsg_VEZEV/dnetmsg_interface.h"
#include "functionblocks/ZqWenk_VEZEV/tests/exchange_script.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

const std::string kFiles = QZ_DNETMSG_FILES;

class DnetMsgTest : public cfbtest::MessageBlockTest {
 protected:
  DnetMsgTest() : MessageBlockTest("DnetMsg_VEZEV", kFiles) {}
  void SetUp() override {
    MessageBlockTest::SetUp();
    ASSERT_EQ(configs_.size(), 2u);
  }

  // The operands of case "attr" (a 16-element control block, a 2-element In and Out).
  static std::vector<std::string> Attr() {
    return {"attr_MSG", "attr_SVC", "attr_CLS", "attr_INST", "attr_ATTR",
            "attr_IN",  "attr_LEN", "attr_OUT", "attr_RD",   "attr_STATUS"};
  }
};

// Every case of the table: the Status sequence, the power out, the request words and the response.
TEST_F(DnetMsgTest, ExchangesFollowTheTable) {
  const std::vector<cfbtest::ExchangeCase> cases = cfbtest::ReadExchanges(kFiles + "/exchanges.txt");
  ASSERT_GE(cases.size(), 15u);
  for (const cfbtest::ExchangeCase& c : cases) cfbtest::PlayExchange(harness_, c, 0);
}

// The runtime hands work data over as it finds it: state 0 clears it, so the first execution posts even
// when the memory held a set latch and pending flag.
TEST_F(DnetMsgTest, FirstRunStartsFromClearedWorkData) {
  cfbtest::TestOperands block(harness_, Attr(), configs_.at("none"));
  block.FillWork(0xFF);
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, block.get()), 0);
  EXPECT_EQ(execute_(1, block.get()), 0);
  EXPECT_EQ(harness_.Element("attr_MSG", DN_CTRL_REQUEST), 1);
  EXPECT_EQ(harness_.DInt("attr_STATUS"), DN_STATUS_POSTED);
  // States 1 to 3 leave the work data alone: the request stays pending.
  for (int32_t state : {CFB_STATE_STARTED, CFB_STATE_STOPPED, CFB_STATE_DESTROYED})
    EXPECT_EQ(state_(0, state, block.get()), 0);
  harness_.SetElement("attr_MSG", DN_CTRL_PROGRESS, DN_PROGRESS_WAITING);
  EXPECT_EQ(execute_(1, block.get()), 0);
  EXPECT_EQ(harness_.DInt("attr_STATUS"), DN_STATUS_WAITING);
}

// The driver takes a request as soon as element 0 says so: a post writes element 0 last, after the
// progress and error elements that the driver writes while it works on the request.
struct WriteLog {
  RtVariable* block = nullptr;
  std::vector<std::pair<uint32_t, int32_t>> writes;
  RtWriteElementFn forward = nullptr;
};
WriteLog g_writeLog;

int32_t LoggedWriteElement(RtVariable* variable, uint32_t index, ...) {
  va_list args;
  va_start(args, index);
  const int32_t value = va_arg(args, int32_t);
  va_end(args);
  if (variable == g_writeLog.block) g_writeLog.writes.emplace_back(index, value);
  return g_writeLog.forward(variable, index, value);
}

TEST_F(DnetMsgTest, PostWritesTheRequestFlagLast) {
  RuntimeCallbacks table{};
  control::FillFunctionBlockCallbacks(&table);
  g_writeLog = WriteLog{harness_.Find("attr_MSG"), {}, table.WriteElement};
  table.WriteElement = &LoggedWriteElement;
  const auto setup = library_.Ordinal<CfbSetupCallbacksFn>(CFB_ORDINAL_SETUP_CALLBACKS);
  setup(&table, CFB_DM_SIGNATURE);
  cfbtest::TestOperands block(harness_, Attr(), configs_.at("none"));
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, block.get()), 0);
  harness_.SetElement("attr_MSG", DN_CTRL_PROGRESS, 3);
  harness_.SetElement("attr_MSG", DN_CTRL_ERROR, 9);
  EXPECT_EQ(execute_(1, block.get()), 0);
  library_.Setup();
  ASSERT_FALSE(g_writeLog.writes.empty());
  EXPECT_EQ(g_writeLog.writes.back(), std::make_pair(uint32_t{DN_CTRL_REQUEST}, 1));
  EXPECT_EQ(harness_.Element("attr_MSG", DN_CTRL_PROGRESS), 0);
  EXPECT_EQ(harness_.Element("attr_MSG", DN_CTRL_ERROR), 0);
}

// Service, class, instance and attribute come from the configuration when their parameters are blank.
TEST_F(DnetMsgTest, BlankParametersTakeTheConfiguredValues) {
  std::vector<std::string> names = Attr();
  for (int p : {1, 2, 3, 4}) names[static_cast<size_t>(p)].clear();
  cfbtest::TestOperands block(harness_, names, configs_.at("defaults"));
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, block.get()), 0);
  harness_.SetDInt("attr_LEN", 3);
  EXPECT_EQ(execute_(1, block.get()), 0);
  std::vector<int32_t> words;
  for (uint32_t i = 0; i < 9; ++i) words.push_back(harness_.Element("attr_MSG", i));
  const std::vector<int32_t> want = {1, 0, 0, 3 + 2, 0x0E, 0x0102, 3, static_cast<int32_t>(0xFEEF0123u),
                                     harness_.Element("attr_IN", 0)};
  EXPECT_EQ(words, want);
  // A blank Len cannot be read: Status 6, nothing posted.
  names[6].clear();
  harness_.SetElement("attr_MSG", DN_CTRL_REQUEST, 0);
  cfbtest::TestOperands noLength(harness_, names, configs_.at("defaults"));
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, noLength.get()), 0);
  EXPECT_EQ(execute_(1, noLength.get()), 0);
  EXPECT_EQ(harness_.DInt("attr_STATUS"), DN_STATUS_LEN_UNREADABLE);
  EXPECT_EQ(harness_.Element("attr_MSG", DN_CTRL_REQUEST), 0);
}

TEST_F(DnetMsgTest, ValidationChecksOperandsInOrder) {
  constexpr uint32_t D = CFB_TYPE_DINT, DA = CFB_TYPE_DINT_ARRAY, N = CFB_TYPE_NONE, B = CFB_TYPE_BOOL;
  constexpr uint32_t K = CFB_TYPE_CONSTANT_DINT;
  using Params = std::vector<std::pair<uint32_t, uint32_t>>;
  const Params good = {{DA, 11}, {D, 1}, {D, 1}, {D, 1}, {D, 1}, {DA, 2}, {D, 1}, {DA, 2}, {D, 1}, {D, 1}};
  auto with = [&](int p, uint32_t type, uint32_t count) {
    Params out = good;
    out[static_cast<size_t>(p)] = {type, count};
    return out;
  };
  struct Case {
    const char* what;
    Params params;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"good", good, 0, ""},
      {"constants and blanks", with(1, K, 0), 0, ""},
      {"attribute blank", with(4, N, 0), 0, ""},
      {"In blank", with(5, N, 0), 0, ""},
      {"short control block", with(0, DA, 10), 610, "DNMSGX control block must be a DINT array with at least 11 elements."},
      {"Service a BOOL", with(1, B, 1), 620, "Service ID must be a DINT or constant."},
      {"Class an array", with(2, DA, 2), 621, "Class ID must be a DINT or constant."},
      {"Inst a BOOL", with(3, B, 1), 622, "Instance (INST) must be a DINT or constant."},
      {"Attr a BOOL", with(4, B, 1), 623, "Attribute (ATTR) must be a DINT, constant or left blank."},
      {"In a DINT", with(5, D, 1), 624, "Input Data (IN) must be a DINT Array or left blank."},
      {"Len blank", with(6, N, 0), 625, "Input Length (LEN) must be a DINT or constant."},
      {"Out blank", with(7, N, 0), 626, "Output Data (OUT) must be a DINT Array."},
      {"RD blank", with(8, N, 0), 627, "Output Length (RD) must be a DINT."},
      {"Status a BOOL", with(9, B, 1), 628, "Status must be a DINT."},
  };
  control::Variable* status = harness_.Find("attr_STATUS");
  std::vector<uint8_t> config = configs_.at("none");
  for (const Case& c : cases) {
    std::vector<CfbParamDescriptor> d;
    for (auto [type, count] : c.params) d.push_back(CfbParamDescriptor{16, type, 0, count});
    std::vector<RtVariable*> handles(10, nullptr);
    handles[9] = status;
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, d.data(), handles.data(), config.data()};
    EXPECT_EQ(isValid_(0, &block), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(LastText(c.code), c.text) << c.what;
    }
    validity_(0);
  }
  // One Status variable on two instructions of a pass.
  std::vector<CfbParamDescriptor> d;
  for (auto [type, count] : good) d.push_back(CfbParamDescriptor{16, type, 0, count});
  std::vector<RtVariable*> handles(10, nullptr);
  handles[9] = status;
  CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, d.data(), handles.data(), config.data()};
  EXPECT_EQ(isValid_(0, &block), 0);
  EXPECT_EQ(isValid_(0, &block), 629);
  EXPECT_EQ(LastText(629), "The variable assigned to Status is in use on another WXXXX instruction.");
  validity_(0);
  EXPECT_EQ(isValid_(0, &block), 0);
  validity_(0);
  // The checks of the block and the index, and a foreign code.
  block.size = 20;
  EXPECT_EQ(isValid_(0, &block), 1);
  EXPECT_EQ(LastText(1), "Incorrect buffer size detected.");
  EXPECT_EQ(isValid_(1, &block), 2);
  EXPECT_EQ(LastText(2), "Invalid instruction ID (1) passed to function.");
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(errorString_(0, 1, buffer, 4), 1);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(errorString_(0, 2, buffer, 4), 0);
  EXPECT_EQ(std::u16string(buffer), u"Inv");
}

// The execute export refuses any block but a 20-byte one, and the state exports check theirs.
TEST_F(DnetMsgTest, ExportsCheckTheirBlocks) {
  cfbtest::TestOperands block(harness_, Attr(), configs_.at("none"));
  block.get()->size = 24;
  EXPECT_EQ(state_(0, CFB_STATE_CREATED, block.get()), 1);
  EXPECT_EQ(execute_(1, block.get()), 0);
  EXPECT_EQ(harness_.Element("attr_MSG", DN_CTRL_REQUEST), 0);
  block.get()->size = CFB_OPERANDS_SIZE;
  EXPECT_EQ(state_(1, CFB_STATE_CREATED, block.get()), 2);
  const auto replace = library_.Ordinal<CfbReplaceFn>(CFB_ORDINAL_REPLACE);
  cfbtest::TestOperands other(harness_, Attr(), configs_.at("none"));
  EXPECT_EQ(replace(0, other.get(), block.get()), 0);
  other.get()->size = 16;
  EXPECT_EQ(replace(0, block.get(), other.get()), 1);
  EXPECT_EQ(replace(1, block.get(), block.get()), 2);
  const auto setPlatform = library_.Ordinal<CfbSetPlatformFn>(CFB_ORDINAL_SET_PLATFORM);
  for (int32_t id : {0, 1, 3, 6, 7, 10, 11}) EXPECT_EQ(setPlatform(0, id), id == 1 || id == 11 ? 1 : 0) << id;
  EXPECT_NE(library_.Named<CfbGetErrorStringFn>("GetErrorStr"), nullptr);
  EXPECT_EQ(library_.Named<CfbGetErrorStringFn>("GetErrorString"), nullptr);
}

}  // namespace
