// ZqWenk_VEZEV: whole datagram exchanges in a ladder program run by LogicHarness, with the driver's side
// of the control block played from the table of zqwenk_exchanges.py; the validation of operands, the
// error texts, the instance states and Replace through the exports themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/fbhost/cfb_library_list.h"
#include "control/fbhost/fb_library_interface.h"
#include "control/variables/variable.h"
#include "functionblocks/ZqWenk_VEZEV/tests/exchange_script.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_interface.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

const std::string kFiles = QZ_ZQWENK_FILES;
constexpr int32_t kMarker = static_cast<int32_t>(ZQWENK_MAPPED_MARKER);

class ZqWenkTest : public cfbtest::MessageBlockTest {
 protected:
  ZqWenkTest() : MessageBlockTest("ZqWenk_VEZEV", kFiles) {}
  void SetUp() override {
    MessageBlockTest::SetUp();
    ASSERT_EQ(configs_.size(), 6u);
  }

  // The operands of case "wr" of the program (a ZQDGR with a 24-element control block).
  static std::vector<std::string> Wr() {
    return {"wr_CTRL", "wr_DEV", "wr_HPRTY", "wr_LEN", "wr_DG", "wr_STAT", "wr_RLEN", "wr_REP"};
  }
};

// Every case of the table: the STAT sequence, the power out, the request words the block posts and the
// reply it unpacks, scan by scan.
TEST_F(ZqWenkTest, ExchangesFollowTheTable) {
  const std::vector<cfbtest::ExchangeCase> cases = cfbtest::ReadExchanges(kFiles + "/exchanges.txt");
  ASSERT_GE(cases.size(), 20u);
  for (const cfbtest::ExchangeCase& c : cases) cfbtest::PlayExchange(harness_, c, kMarker);
}

// ZQDGR and ZQDG are one function at two ordinals, also found by their names.
TEST_F(ZqWenkTest, BothInstructionsRunOneFunction) {
  const auto zqdg = library_.Ordinal<CfbExecuteFn>(CFB_ORDINAL_EXECUTE_BASE + 1);
  EXPECT_EQ(execute_, zqdg);
  EXPECT_EQ(library_.Named<CfbExecuteFn>("ExecuteZQDGR"), execute_);
  EXPECT_EQ(library_.Named<CfbExecuteFn>("ExecuteZQDG"), execute_);
  const auto setPlatform = library_.Ordinal<CfbSetPlatformFn>(CFB_ORDINAL_SET_PLATFORM);
  ASSERT_NE(setPlatform, nullptr);
  for (int32_t id : {0, 3, 6, 7, 10, 11}) EXPECT_EQ(setPlatform(0, id), id == 6 || id == 10 ? 0 : 1) << id;

  using DetailExFn = int32_t (*)(int32_t, int32_t, ZqParamDetailEx*);
  const auto detailEx = library_.Ordinal<DetailExFn>(CFB_ORDINAL_GET_PARAM_DETAIL_EX);
  ASSERT_NE(detailEx, nullptr);
  ZqParamDetailEx records[9];
  for (ZqParamDetailEx& r : records) r = ZqParamDetailEx{ZQ_PARAM_DETAIL_EX_SIZE, 9, 9, nullptr};
  ASSERT_EQ(detailEx(0, 8, records), 0);
  const uint32_t kinds[] = {0, 2, 2, 2, 2, 0, 2, 2}, arrays[] = {1, 0, 0, 0, 1, 0, 0, 1};
  const int32_t limits[] = {72, 0, 0, 0, 75, 0, 0, 75};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(records[p].kind, kinds[p]) << p;
    EXPECT_EQ(records[p].array, arrays[p]) << p;
    EXPECT_EQ(records[p].limit != nullptr ? *records[p].limit : 0, limits[p]) << p;
  }
  EXPECT_EQ(detailEx(1, 9, records), 3);
  EXPECT_EQ(LastText(3), "[3] Invalid param ID (8) for instruction ID (1) passed to function.");
}

struct ValidCase {
  const char* what;
  int32_t index;
  const char* config;
  // Type and count of each parameter (8 of them; ZQDG uses the first six).
  std::vector<std::pair<uint32_t, uint32_t>> params;
  int32_t code;
  const char* text;
};

constexpr uint32_t B = CFB_TYPE_BOOL, D = CFB_TYPE_DINT, DA = CFB_TYPE_DINT_ARRAY, N = CFB_TYPE_NONE;

std::vector<std::pair<uint32_t, uint32_t>> Good() {
  return {{DA, 12}, {D, 1}, {B, 1}, {D, 1}, {DA, 4}, {D, 1}, {D, 1}, {DA, 2}};
}
std::vector<std::pair<uint32_t, uint32_t>> With(int p, uint32_t type, uint32_t count,
                                                std::vector<std::pair<uint32_t, uint32_t>> base = Good()) {
  base[static_cast<size_t>(p)] = {type, count};
  return base;
}

TEST_F(ZqWenkTest, ValidationChecksOperandsInOrder) {
  auto blankLen = With(3, N, 0, With(4, N, 0));
  auto blankRlen = With(6, N, 0, With(7, N, 0));
  const ValidCase cases[] = {
      {"good", 0, "reply", Good(), 0, ""},
      {"good ZQDG", 1, "noreply", Good(), 0, ""},
      {"unconfigured", 0, "unconfigured", Good(), 704, "[704] The instruction has not been configured."},
      {"unconfigured skips the lengths", 0, "unconfigured", blankLen, 704, ""},
      {"an error outranks the warning", 0, "unconfigured", With(1, B, 1), 600, "[600] DEV must be a DINT."},
      {"short control block", 0, "reply", With(0, DA, 11), 609,
       "[609] The control block must be assigned a DINT array of at least 12 elements."},
      {"control block not an array", 0, "reply", With(0, D, 1), 609, ""},
      {"DEV blank", 0, "reply", With(1, N, 0), 600, ""},
      {"HPRTY a DINT", 0, "reply", With(2, D, 1), 601, "[601] HPRTY must be a BOOL or left blank."},
      {"HPRTY blank", 0, "reply", With(2, N, 0), 0, ""},
      {"STAT blank", 0, "reply", With(5, N, 0), 605, "[605] STAT must be a DINT."},
      {"LEN a BOOL", 0, "reply", With(3, B, 1), 602, "[602] LEN must be a DINT or left blank."},
      {"LEN blank", 0, "reply", blankLen, 700,
       "[700] The Start (16#42) datagram requires input data so LEN should be assigned."},
      {"DG a DINT", 0, "reply", With(4, D, 1), 603, "[603] DG must be a DINT array or left blank."},
      {"DG without LEN", 0, "reply", With(3, N, 0), 604,
       "[604] LEN cannot be left blank if DG is assigned a variable."},
      {"DG short", 0, "reply", With(4, DA, 3), 701,
       "[701] The Start (16#42) datagram requires at least 4 byte(s) of data."},
      {"unknown datagram: no length warnings", 0, "unknown", With(4, DA, 1, With(7, DA, 2)), 0, ""},
      {"ZQDG stops before RLEN", 1, "noreply", With(6, B, 1, With(7, B, 1)), 0, ""},
      {"RLEN a BOOL", 0, "reply", With(6, B, 1), 607, "[607] RLEN must be a DINT or left blank."},
      {"RLEN blank", 0, "reply", blankRlen, 702,
       "[702] Start (16#42) generates a reply so RLEN should be assigned a variable."},
      {"REP a DINT", 0, "reply", With(7, D, 1), 608, "[608] REP must be a DINT array or left blank."},
      {"REP without RLEN", 0, "reply", With(6, N, 0), 610, "[610] RLEN cannot be blank if REP is assigned a variable."},
      {"REP short", 0, "reply", With(7, DA, 1), 703, "[703] Reply [Ack (16#63)] contains at least 2 byte(s) of data."},
      {"the first warning is the result", 0, "reply", With(4, DA, 3, With(7, DA, 1)), 701, ""},
      {"unknown instruction", 2, "reply", Good(), 2, "[2] Invalid instruction ID (2) passed to function."},
  };
  control::Variable* stat = harness_.Find("wr_STAT");
  for (const ValidCase& c : cases) {
    std::vector<CfbParamDescriptor> descriptors;
    std::vector<RtVariable*> handles;
    for (size_t p = 0; p < c.params.size(); ++p) {
      descriptors.push_back(CfbParamDescriptor{16, c.params[p].first, 0, c.params[p].second});
      handles.push_back(p == 5 && c.params[p].first != N ? stat : nullptr);
    }
    std::vector<uint8_t> config = configs_.at(c.config);
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, descriptors.data(), handles.data(), config.data()};
    EXPECT_EQ(isValid_(c.index, &block), c.code) << c.what;
    if (c.code != 0 && *c.text != 0) {
      EXPECT_EQ(LastText(c.code), c.text) << c.what;
    }
    validity_(0);
  }

  // One STAT variable on two instructions of one validation pass; ValidityState starts a new pass.
  std::vector<CfbParamDescriptor> descriptors;
  for (auto [type, count] : Good()) descriptors.push_back(CfbParamDescriptor{16, type, 0, count});
  std::vector<RtVariable*> handles(8, nullptr);
  handles[5] = stat;
  std::vector<uint8_t> config = configs_.at("reply");
  CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, descriptors.data(), handles.data(), config.data()};
  EXPECT_EQ(isValid_(0, &block), 0);
  EXPECT_EQ(isValid_(1, &block), 606);
  EXPECT_EQ(LastText(606), "[606] The variable assigned to STAT is in use on another ZQDG or ZQDGR instruction.");
  EXPECT_EQ(validity_(0), 0);
  EXPECT_EQ(isValid_(1, &block), 0);
  validity_(0);

  block.size = 15;
  EXPECT_EQ(isValid_(0, &block), 1);
  EXPECT_EQ(LastText(1), "[1] Incorrect buffer size detected.");
}

// GetErrorString answers only the last code, cut to the caller's buffer and terminated; a foreign code
// gives 1 and leaves the buffer alone.
TEST_F(ZqWenkTest, ErrorStringAnswersOnlyTheLastCode) {
  const auto detail = library_.Ordinal<CfbGetInstrDetailFn>(CFB_ORDINAL_GET_INSTR_DETAIL);
  InstrDetail record{31, nullptr, 0, nullptr, 0, 0, 0, 0};
  EXPECT_EQ(detail(0, &record), 1);
  record.size = CFB_INSTR_DETAIL_SIZE;
  EXPECT_EQ(detail(5, &record), 2);
  char16_t buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(errorString_(0, 1, buffer, 12), 1);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(errorString_(0, 2, buffer, 12), 0);
  EXPECT_EQ(std::u16string(buffer), u"[2] Invalid");
  EXPECT_EQ(LastText(2), "[2] Invalid instruction ID (5) passed to function.");
  // A code without a text.
  const auto paramDetail = library_.Ordinal<CfbGetParamDetailFn>(CFB_ORDINAL_GET_PARAM_DETAIL);
  ParamDetail details[7] = {};
  EXPECT_EQ(paramDetail(1, 7, details), 3);
  EXPECT_EQ(LastText(3), "[3] Invalid param ID (6) for instruction ID (1) passed to function.");
}

// Destroying an instance with its request in flight marks the request abandoned; a Replace that changes
// the datagram abandons the old request and starts the new instance afresh, one that keeps it carries
// the exchange on.
TEST_F(ZqWenkTest, DestroyAndReplaceAbandonRequestsInFlight) {
  harness_.SetElement("wr_CTRL", ZQ_CTRL_MAPPED, kMarker);
  cfbtest::TestOperands old(harness_, Wr(), configs_.at("reply"));
  old.FillWork(0xA5);
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, old.get()), 0);
  EXPECT_EQ((old.FirstWord() & 0xFF), 0u);
  EXPECT_EQ(execute_(1, old.get()), 0);
  ASSERT_EQ((old.FirstWord() & 0xFF), 2u);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_REQUEST), 1);

  // Same datagram: the copied work data carries on.
  cfbtest::TestOperands same(harness_, Wr(), configs_.at("reply"));
  std::memcpy(same.get()->state, old.get()->state, 12);
  EXPECT_EQ(replace_(0, same.get(), old.get()), 0);
  EXPECT_EQ((same.FirstWord() & 0xFF), 2u);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_ABANDONED), 0);

  // Another datagram code: the old request is abandoned, the new instance idle.
  cfbtest::TestOperands other(harness_, Wr(), configs_.at("othercode"));
  std::memcpy(other.get()->state, same.get()->state, 12);
  EXPECT_EQ(replace_(0, other.get(), same.get()), 0);
  EXPECT_EQ((other.FirstWord() & 0xFF), 0u);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_ABANDONED), 1);

  // Destroyed in state 2: abandoned; in state 4: nothing written.
  harness_.SetElement("wr_CTRL", ZQ_CTRL_ABANDONED, 0);
  EXPECT_EQ(state_(0, CFB_STATE_DESTROYED, same.get()), 0);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_ABANDONED), 1);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_ABANDONED, 0);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_PROGRESS, ZQ_PROGRESS_COMPLETE);
  EXPECT_EQ(execute_(1, same.get()), 1);
  EXPECT_EQ((same.FirstWord() & 0xFF), 4u);
  EXPECT_EQ(state_(0, CFB_STATE_DESTROYED, same.get()), 0);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_ABANDONED), 0);

  // The checks of both exports.
  EXPECT_EQ(state_(2, CFB_STATE_CREATED, old.get()), 2);
  old.get()->size = 19;
  EXPECT_EQ(state_(0, CFB_STATE_CREATED, old.get()), 1);
  EXPECT_EQ(replace_(0, same.get(), old.get()), 1);
  EXPECT_EQ(replace_(2, same.get(), same.get()), 2);
  EXPECT_EQ(execute_(1, old.get()), 0);
}

// ZQDG has no RLEN and REP: an instance of it configured as a datagram with reply completes without
// touching what lies behind its six operands (here the reply variables of another instance).
TEST_F(ZqWenkTest, ZqdgWithAReplyConfigurationKeepsToItsSixOperands) {
  harness_.SetElement("wr_CTRL", ZQ_CTRL_MAPPED, kMarker);
  harness_.SetDInt("wr_RLEN", 77);
  cfbtest::TestOperands zqdg(harness_, Wr(), configs_.at("reply"));
  ASSERT_EQ(state_(1, CFB_STATE_CREATED, zqdg.get()), 0);
  EXPECT_EQ(execute_(1, zqdg.get()), 0);
  ASSERT_EQ((zqdg.FirstWord() & 0xFF), 2u);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_LENGTH, 3);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_DATA, 0x030201);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_PROGRESS, ZQ_PROGRESS_COMPLETE);
  EXPECT_EQ(execute_(1, zqdg.get()), 1);
  EXPECT_EQ(harness_.DInt("wr_STAT"), 4);
  EXPECT_EQ(harness_.DInt("wr_RLEN"), 77);
  EXPECT_EQ(harness_.Element("wr_REP", 0), 0);

  // The same exchange as a ZQDGR delivers the reply.
  cfbtest::TestOperands zqdgr(harness_, Wr(), configs_.at("reply"));
  ASSERT_EQ(state_(0, CFB_STATE_CREATED, zqdgr.get()), 0);
  EXPECT_EQ(execute_(1, zqdgr.get()), 0);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_LENGTH, 3);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_DATA, 0x030201);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_PROGRESS, ZQ_PROGRESS_COMPLETE);
  EXPECT_EQ(execute_(1, zqdgr.get()), 1);
  EXPECT_EQ(harness_.DInt("wr_RLEN"), 3);
  EXPECT_EQ(harness_.Element("wr_REP", 2), 3);
}

// A run-mode edit through the host: the host copies the work data of the running call into its
// replacement and calls Replace. The exchange in flight carries on in a ZQDGR that replaces a ZQDGR, and
// a ZQDG that replaces a ZQDGR (the same unit id, the same datagram codes) completes it without reaching
// for the reply operands the ZQDG does not have.
TEST_F(ZqWenkTest, RunModeEditsCarryTheExchangeOn) {
  cfbtest::Host host;
  harness_.SetElement("wr_CTRL", ZQ_CTRL_MAPPED, kMarker);
  std::vector<control::CodeWord> words;
  for (const std::string& name : Wr()) words.push_back(reinterpret_cast<control::CodeWord>(harness_.Find(name)));
  auto load = [&](uint16_t index) {
    control::CfbCall* call = host.Load("ZqWenk", 1, index, configs_.at("reply"), 7, 1);
    EXPECT_NE(call, nullptr) << host.LogText();
    if (call == nullptr) return call;
    EXPECT_TRUE(call->BindParameters(index == 0 ? 8 : 6, words.data()));
    return call;
  };
  control::CfbCall* running = load(0);
  ASSERT_NE(running, nullptr);
  ASSERT_EQ(running->SetPhase(CFB_STATE_CREATED), 0);
  EXPECT_EQ(running->Execute(1), 0);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_REQUEST), 1);

  control::CfbCall* same = load(0);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->CopyResults(*running), 0);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_PROGRESS, ZQ_PROGRESS_REPLY_PENDING);
  EXPECT_EQ(same->Execute(1), 0);
  EXPECT_EQ(harness_.DInt("wr_STAT"), 3);

  control::CfbCall* zqdg = load(1);
  ASSERT_NE(zqdg, nullptr);
  EXPECT_EQ(zqdg->CopyResults(*same), 0);
  harness_.SetDInt("wr_RLEN", 55);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_LENGTH, 2);
  harness_.SetElement("wr_CTRL", ZQ_CTRL_PROGRESS, ZQ_PROGRESS_COMPLETE);
  EXPECT_EQ(zqdg->Execute(1), 1);
  EXPECT_EQ(harness_.DInt("wr_STAT"), 4);
  EXPECT_EQ(harness_.DInt("wr_RLEN"), 55);
  EXPECT_EQ(harness_.Element("wr_CTRL", ZQ_CTRL_REQUEST), 0);
  EXPECT_EQ(host.LogText(), "");
}

}  // namespace
