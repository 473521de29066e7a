// Serlink in a ladder program (serlink_cases.py writes the project and the expected results; the run-file
// generator makes the run file at build time; the real function-block host loads the library):
//  - MSGWR and MSGRD cases, each a rung of its own, checked against results worked out in Python;
//  - MSGTX and MSGRX exchanges, scan by scan, against a scripted driver side that serves the control
//    blocks between scans as the serial-port driver does;
//  - MSGRD's compiled lists across Replace and the ends of instances, through the host's calls;
//  - the validation of operands, the checks of records and indexes, and the default configurations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/logic/logic_context.h"
#include "control/variables/variable.h"
#include "functionblocks/Serlink/serlink_interface.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

using serlink::kCtrlDone;
using serlink::kCtrlError;
using serlink::kCtrlPost;
using serlink::kCtrlWorking;

std::string Files() { return QZ_SERLINK_FILES; }

class SerlinkProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.Load(Files() + "/project/qzControl.run")) << h_.ErrorText(); }

  // A STRING variable's characters as Windows-1252 bytes.
  std::string Text(const std::string& name) {
    char16_t buffer[300] = {};
    control::TextRecord record{300, 0, buffer};
    control::Variable* v = h_.Find(name);
    if (v == nullptr) return "<no variable>";
    v->GetValueLocked(&record);
    return platform::toCodePage(std::u16string_view(buffer, record.length));
  }
  // The characters of `length` bytes packed into a DINT array from element `first` on.
  std::string Unpacked(const std::string& name, uint32_t first, uint32_t length) {
    std::string out;
    for (uint32_t k = 0; k < length; ++k) {
      const uint32_t word = static_cast<uint32_t>(h_.Element(name, first + k / 4));
      out.push_back(static_cast<char>(word >> (8 * (k % 4))));
    }
    return out;
  }
  void Pack(const std::string& name, uint32_t first, const std::string& bytes) {
    for (size_t k = 0; k < bytes.size(); k += 4) {
      uint32_t word = 0;
      for (size_t b = 0; b < 4 && k + b < bytes.size(); ++b) word |= uint32_t(uint8_t(bytes[k + b])) << (8 * b);
      h_.SetElement(name, first + static_cast<uint32_t>(k / 4), static_cast<int32_t>(word));
    }
  }

  cfbtest::Harness h_;
};

// ---- MSGWR and MSGRD ----

// Every case rung runs once (its contact Go is on from the start); the results are those serlink_cases.py
// worked out: bytes packed four to an element, POS's element keeping its bytes before POS, the
// conversion fed with IN's value in its own type, and formats that break the rule writing nothing but
// LEN 0.
TEST_F(SerlinkProgram, FormatAndParseCasesMatchThePythonResults) {
  ASSERT_EQ(h_.Scan(10), 0u);
  std::ifstream expected(Files() + "/expected.txt");
  ASSERT_TRUE(expected.good());
  std::string line;
  int checks = 0;
  while (std::getline(expected, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    if (kind.empty()) continue;
    ++checks;
    if (kind == "dint") {
      int32_t value = 0;
      words >> value;
      EXPECT_EQ(h_.DInt(name), value) << line;
    } else if (kind == "elem") {
      uint32_t index = 0;
      int32_t value = 0;
      words >> index >> value;
      EXPECT_EQ(h_.Element(name, index), value) << line;
    } else if (kind == "real") {
      double value = 0;
      words >> value;
      EXPECT_DOUBLE_EQ(h_.LReal(name), value) << line;
    } else if (kind == "text") {
      std::string hex;
      words >> hex;
      std::string bytes;
      for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      EXPECT_EQ(Text(name), bytes) << line;
    } else {
      ADD_FAILURE() << "unknown check " << line;
    }
  }
  EXPECT_GT(checks, 100);
}

// The two cases the format rules are about, once more in plain words.
TEST_F(SerlinkProgram, PositionFiveAndTheTemperatureMessage) {
  h_.Scan(10);
  // "%d" of 42 at POS 5: element 1 keeps byte 0, then "4", "2" and a 0.
  EXPECT_EQ(static_cast<uint32_t>(h_.Element("WPos5Out", 1)), 0x00323422u);
  EXPECT_EQ(h_.DInt("WPos5Len"), 7);
  EXPECT_EQ(h_.Element("WPos5Out", 0), 0x11111111);
  // "T=%d" on "T=25\r": 25, no error, the next position after "T=25".
  EXPECT_EQ(h_.DInt("RTempOut"), 25);
  EXPECT_EQ(h_.DInt("RTempErr"), 0);
  EXPECT_EQ(h_.DInt("RTempNxt"), 4);
  // "T=%d" on "X=25": the first item fails.
  EXPECT_EQ(h_.DInt("RMissErr"), 1);
  EXPECT_EQ(h_.DInt("RMissOut"), 0);
}

// MSGWR and MSGRD follow their inputs scan by scan; without power they write nothing.
TEST_F(SerlinkProgram, FormatAndParseFollowTheirInputs) {
  h_.Scan(10);
  h_.SetDInt("WTempIn", -7);
  h_.Scan(10);
  EXPECT_EQ(Unpacked("WTempOut", 0, 4), "T=-7");
  EXPECT_EQ(h_.DInt("WTempLen"), 4);
  Pack("RTempIn", 0, "T=301\r\n\0");
  h_.SetDInt("RTempLen", 7);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RTempOut"), 301);
  EXPECT_EQ(h_.DInt("RTempNxt"), 5);
  // POS at or beyond LEN parses nothing and passes no power.
  h_.SetDInt("RTempPos", 7);
  h_.SetDInt("RTempOut", -1);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RTempOut"), -1);
  h_.SetDInt("Go", 0);
  h_.SetDInt("WTempIn", 99);
  h_.Scan(10);
  EXPECT_EQ(Unpacked("WTempOut", 0, 4), "T=-7");
}

// ---- MSGTX and MSGRX against the driver side ----

// The serial-port driver's side of one control block, as the test drives it between scans.
class ScriptedDriver {
 public:
  ScriptedDriver(cfbtest::Harness& h, std::string ctrl) : h_(h), ctrl_(std::move(ctrl)) {}
  int32_t Flags() const { return h_.Element(ctrl_, 0); }
  int32_t Word(uint32_t i) const { return h_.Element(ctrl_, i); }
  // Acts as the script says: "" nothing, "work" the driver took the request, "done" it completed,
  // "error" it failed with code 0x123, "recv:N" a receive of N characters completed.
  void Act(const std::string& action) {
    if (action.empty()) return;
    if (action == "work") {
      Set(0, Flags() | kCtrlWorking);
    } else if (action == "done") {
      Set(0, (Flags() & ~kCtrlWorking) | kCtrlDone);
    } else if (action == "error") {
      Set(0, (Flags() & ~kCtrlWorking) | kCtrlDone | kCtrlError | (0x123 << 16));
    } else if (action.rfind("recv:", 0) == 0) {
      Receive(std::stoi(action.substr(5)));
    } else {
      ADD_FAILURE() << "unknown action " << action;
    }
  }
  // A received message of `length` characters ('a' + k mod 26): CTRL 2 and the elements that CTRL
  // holds from element 4 on.
  void Receive(int32_t length) {
    Set(2, length);
    control::Variable* ctrl = h_.Find(ctrl_);
    const uint32_t elements = ctrl->GetElementCount();
    for (uint32_t e = 4; e < elements; ++e) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 4; ++b) word |= uint32_t(Message(4 * (e - 4) + b)) << (8 * b);
      Set(e, static_cast<int32_t>(word));
    }
    Set(0, (Flags() & ~kCtrlWorking) | kCtrlDone);
  }
  static uint8_t Message(uint32_t k) { return static_cast<uint8_t>('a' + k % 26); }

 private:
  void Set(uint32_t i, int32_t v) { h_.SetElement(ctrl_, i, v); }
  cfbtest::Harness& h_;
  std::string ctrl_;
};

struct ExchangeRow {
  const char* driver;  // what the driver does before the scan
  int32_t power;
  int32_t stat;
  int32_t out;    // the power out (TxDone / RxDone)
  int32_t flags;  // CTRL element 0 after the scan
};

// MSGTX, whole exchanges: posted (1), working (2), done (3) with the power out held until the rung goes
// false; the rung dropped while the driver works (STAT 0, then the completion acknowledged with STAT 3 and
// no power out); a driver error; LEN 0 done at once without a request.
TEST_F(SerlinkProgram, TransmitExchanges) {
  ScriptedDriver driver(h_, "TxCtrl");
  const ExchangeRow rows[] = {
      // A whole exchange.
      {"", 1, 1, 0, kCtrlPost},
      {"work", 1, 2, 0, kCtrlPost | kCtrlWorking},
      {"", 1, 2, 0, kCtrlPost | kCtrlWorking},
      {"done", 1, 3, 1, kCtrlDone},
      {"", 1, 3, 1, kCtrlDone},  // latched: no new request while the rung stays true
      {"", 0, 0, 0, kCtrlDone},
      // The rung dropped mid-exchange.
      {"", 1, 1, 0, kCtrlPost},
      {"work", 1, 2, 0, kCtrlPost | kCtrlWorking},
      {"", 0, 0, 0, kCtrlPost | kCtrlWorking},
      {"done", 0, 3, 0, kCtrlDone},
      {"", 0, 0, 0, kCtrlDone},
      // A driver error: its code in STAT.
      {"", 1, 1, 0, kCtrlPost},
      {"error", 1, 0x123, 1, kCtrlDone | kCtrlError | (0x123 << 16)},
      {"", 0, 0, 0, kCtrlDone | kCtrlError | (0x123 << 16)},
  };
  int scan = 0;
  for (const ExchangeRow& r : rows) {
    ++scan;
    driver.Act(r.driver);
    h_.SetDInt("TxGo", r.power);
    ASSERT_EQ(h_.Scan(10), 0u);
    EXPECT_EQ(h_.DInt("TxStat"), r.stat) << "scan " << scan;
    EXPECT_EQ(h_.DInt("TxDone"), r.out) << "scan " << scan;
    EXPECT_EQ(driver.Flags(), r.flags) << "scan " << scan;
    if (scan == 1) {
      // The request: transmit, LEN, the configured timeout and the message from element 4 on.
      EXPECT_EQ(driver.Word(1), serlink::kRequestTransmit);
      EXPECT_EQ(driver.Word(2), 13);
      EXPECT_EQ(driver.Word(3), 750);
      EXPECT_EQ(Unpacked("TxCtrl", 4, 13), "HELLO, PORT\r\n");
      EXPECT_EQ(driver.Word(8), 0) << "the fifth element is not part of the message";
    }
  }

  // LEN 0: done at once, power out, no request posted.
  h_.SetElement("TxCtrl", 0, 0);
  h_.SetElement("TxCtrl", 1, -5);
  h_.SetDInt("TxLen", 0);
  h_.SetDInt("TxGo", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("TxStat"), 3);
  EXPECT_EQ(h_.DInt("TxDone"), 1);
  EXPECT_EQ(driver.Flags(), 0);
  EXPECT_EQ(driver.Word(1), -5);

  // LEN longer than IN (4 elements) or than CTRL can carry: 650, no request.
  for (int32_t length : {17, -1}) {
    h_.SetDInt("TxGo", 0);
    h_.Scan(10);
    h_.SetDInt("TxLen", length);
    h_.SetDInt("TxGo", 1);
    h_.Scan(10);
    EXPECT_EQ(h_.DInt("TxStat"), 650) << length;
    EXPECT_EQ(h_.DInt("TxDone"), 0) << length;
    EXPECT_EQ(driver.Flags(), 0) << length;
  }
}

// A STRING IN goes into CTRL as Windows-1252 bytes, four to an element, the rest of the last element 0.
TEST_F(SerlinkProgram, TransmitFromAString) {
  h_.SetDInt("TxsGo", 1);
  h_.Scan(10);
  ScriptedDriver driver(h_, "TxsCtrl");
  EXPECT_EQ(h_.DInt("TxsStat"), 1);
  EXPECT_EQ(driver.Word(2), 5);
  EXPECT_EQ(driver.Word(3), 1000) << "the default timeout";
  EXPECT_EQ(Unpacked("TxsCtrl", 4, 8), std::string("Gr\xFC\xDF" "e\0\0\0", 8));
}

// MSGRX posts a receive up to the end-of-line characters and hands the whole message to OUT when it
// completes: a message of 256 characters fills 64 elements (not "256 mod 256" = none).
TEST_F(SerlinkProgram, ReceiveExchangeDeliversTheWholeMessage) {
  ScriptedDriver driver(h_, "RxCtrl");
  h_.SetDInt("RxGo", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxStat"), 1);
  EXPECT_EQ(driver.Flags(), kCtrlPost);
  EXPECT_EQ(static_cast<uint32_t>(driver.Word(1)), 0x10002u + (2u << 24));
  EXPECT_EQ(driver.Word(2), 256);
  EXPECT_EQ(driver.Word(3), 500);
  EXPECT_EQ(driver.Word(4), '\r' | ('\n' << 8));

  driver.Act("work");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxStat"), 2);
  driver.Act("recv:256");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxStat"), 3);
  EXPECT_EQ(h_.DInt("RxRd"), 256);
  EXPECT_EQ(h_.DInt("RxDone"), 1);
  EXPECT_EQ(driver.Flags(), kCtrlDone);
  std::string want;
  for (uint32_t k = 0; k < 256; ++k) want.push_back(static_cast<char>(ScriptedDriver::Message(k)));
  EXPECT_EQ(Unpacked("RxOut", 0, 256), want);

  // A message of 6: two elements, the rest of OUT zero-filled.
  h_.SetDInt("RxGo", 0);
  h_.Scan(10);
  h_.SetDInt("RxGo", 1);
  h_.Scan(10);
  driver.Act("recv:6");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxRd"), 6);
  EXPECT_EQ(Unpacked("RxOut", 0, 8), "abcdefgh") << "whole elements from CTRL";
  for (uint32_t e = 2; e < 64; ++e) EXPECT_EQ(h_.Element("RxOut", e), 0) << e;
}

// What OUT receives is bounded by what CTRL holds after element 4 and by OUT: a reported length beyond
// CTRL gives CTRL's 264 characters, more than OUT's 64 elements take, which is 650 with OUT filled; a
// CTRL of 8 elements carries 16 characters of a 40-character fixed-length message.
TEST_F(SerlinkProgram, ReceivedMessageBoundedByControlBlockAndOutput) {
  ScriptedDriver driver(h_, "RxCtrl");
  h_.SetDInt("RxGo", 1);
  h_.Scan(10);
  driver.Act("recv:300");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxStat"), 650);
  EXPECT_EQ(h_.DInt("RxDone"), 0);
  EXPECT_EQ(h_.DInt("RxRd"), 264);
  EXPECT_EQ(Unpacked("RxOut", 0, 4), "abcd");
  EXPECT_EQ(static_cast<uint8_t>(Unpacked("RxOut", 63, 4)[3]), ScriptedDriver::Message(255));
  EXPECT_EQ(driver.Flags(), kCtrlDone) << "the exchange is acknowledged";

  ScriptedDriver fixed(h_, "RxfCtrl");
  h_.SetDInt("RxfGo", 1);
  h_.Scan(10);
  EXPECT_EQ(fixed.Word(1), serlink::kRequestFixed);
  EXPECT_EQ(fixed.Word(2), 40);
  EXPECT_EQ(fixed.Word(3), 250);
  fixed.Act("recv:40");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxfStat"), 3);
  EXPECT_EQ(h_.DInt("RxfRd"), 16);
  EXPECT_EQ(Unpacked("RxfOut", 0, 16), "abcdefghijklmnop");
  for (uint32_t e = 4; e < 64; ++e) EXPECT_EQ(h_.Element("RxfOut", e), 0) << e;

  // A STRING OUT takes at most its maximum length; RD says what it took.
  ScriptedDriver text(h_, "RxsCtrl");
  h_.SetDInt("RxsGo", 1);
  h_.Scan(10);
  EXPECT_EQ(static_cast<uint32_t>(text.Word(1)), 0x10002u + (1u << 24));
  EXPECT_EQ(text.Word(4), '\n');
  text.Act("recv:20");
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("RxsStat"), 3);
  EXPECT_EQ(h_.DInt("RxsRd"), 10);
  EXPECT_EQ(Text("RxsOut"), "abcdefghij");
}

// The rung dropped while a receive is pending: STAT 0; the completion is acknowledged and delivered, with
// no power out; an error is reported as its code also then.
TEST_F(SerlinkProgram, ReceiveRungDroppedMidExchange) {
  ScriptedDriver driver(h_, "RxfCtrl");
  const ExchangeRow rows[] = {
      {"", 1, 1, 0, kCtrlPost},
      {"work", 0, 0, 0, kCtrlPost | kCtrlWorking},
      {"recv:8", 0, 3, 0, kCtrlDone},
      {"", 1, 1, 0, kCtrlPost},
      {"", 0, 0, 0, kCtrlPost},
      {"error", 0, 0x123, 0, kCtrlDone | kCtrlError | (0x123 << 16)},
  };
  int scan = 0;
  for (const ExchangeRow& r : rows) {
    ++scan;
    driver.Act(r.driver);
    h_.SetDInt("RxfGo", r.power);
    h_.Scan(10);
    EXPECT_EQ(h_.DInt("RxfStat"), r.stat) << "scan " << scan;
    EXPECT_EQ(driver.Flags(), r.flags) << "scan " << scan;
    if (scan == 3) {
      EXPECT_EQ(h_.DInt("RxfRd"), 8) << "delivered with the rung false";
    }
  }
  // The failed request's CTRL 2 still holds the posted 40, bounded by CTRL's 16.
  EXPECT_EQ(h_.DInt("RxfRd"), 16);
}

// A LEN the block cannot read as a DINT (here bound to an array, which only a run file that skipped the
// validation can do): STAT 653, no request. A message longer than CTRL can carry after element 4 (IN
// holds 256 characters, CTRL 32): 650, no request, rather than a request whose message the driver would
// find cut.
TEST_F(SerlinkProgram, TransmitRefusals) {
  cfbtest::Host host;
  control::CfbCall* call = host.Load("Serlink", 1, 2, {0xE8, 0x03, 0, 0}, 40);
  ASSERT_NE(call, nullptr) << host.LogText();
  auto word = [&](const char* name) { return reinterpret_cast<control::CodeWord>(h_.Find(name)); };
  const control::CodeWord operands[] = {word("TxCtrl"), word("TxMsg"), word("TxMsg"), word("TxStat")};
  ASSERT_TRUE(call->BindParameters(4, operands));
  ASSERT_EQ(call->SetPhase(0), 0);
  EXPECT_EQ(call->Execute(1), 0);
  EXPECT_EQ(h_.DInt("TxStat"), 653);
  EXPECT_EQ(h_.Element("TxCtrl", 0), 0);

  control::CfbCall* wide = host.Load("Serlink", 1, 2, {0xE8, 0x03, 0, 0}, 41);
  ASSERT_NE(wide, nullptr);
  const control::CodeWord wideOperands[] = {word("TxCtrl"), word("RxOut"), word("TxLen"), word("TxStat")};
  ASSERT_TRUE(wide->BindParameters(4, wideOperands));
  ASSERT_EQ(wide->SetPhase(0), 0);
  h_.SetDInt("TxLen", 33);
  EXPECT_EQ(wide->Execute(1), 0);
  EXPECT_EQ(h_.DInt("TxStat"), 650);
  EXPECT_EQ(h_.Element("TxCtrl", 0), 0);
  h_.SetDInt("TxLen", 32);
  EXPECT_EQ(wide->Execute(1), 0);
  EXPECT_EQ(h_.DInt("TxStat"), 1) << "32 characters fit elements 4 to 11";
  EXPECT_EQ(h_.Element("TxCtrl", 0), 1);
}

// ---- MSGRD's compiled lists across Replace ----

class ParseListHandOver : public SerlinkProgram {
 protected:
  control::CfbCall* Load(uint16_t unit, uint16_t replaceFlag, const char* text = "T=%d") {
    std::vector<uint8_t> config(260, 0);
    std::memcpy(config.data(), text, std::strlen(text));
    control::CfbCall* call = host_.Load("Serlink", 1, 1, config, unit, replaceFlag);
    if (call == nullptr) return nullptr;
    auto word = [&](const char* name) { return reinterpret_cast<control::CodeWord>(h_.Find(name)); };
    const control::CodeWord operands[] = {word("RTempIn"), word("RTempLen"), word("RTempPos"),
                                          word("RTempOut"), word("RTempErr"), word("RTempNxt")};
    return call->BindParameters(6, operands) ? call : nullptr;
  }
  // Executes a call on "T=25\r" and answers OUT.
  int32_t Parsed(control::CfbCall* call) {
    h_.SetDInt("RTempOut", -1);
    call->Execute(1);
    return h_.DInt("RTempOut");
  }
  cfbtest::Host host_;
};

// A run-mode edit: the replacing call gets the old work data and Replace; it takes over the old call's
// list, and the old call's end (state 3) frees nothing that the new call uses. Once as a rung edit does it
// (the new call has no state 0) and once as a reload does (both calls compiled their own list).
TEST_F(ParseListHandOver, ReplaceHandsTheListToTheNewInstance) {
  for (bool reload : {false, true}) {
    control::CfbCall* old = Load(30, 0);
    ASSERT_NE(old, nullptr) << host_.LogText();
    ASSERT_EQ(old->SetPhase(0), 0);
    EXPECT_EQ(Parsed(old), 25);
    control::CfbCall* next = Load(30, 1);
    ASSERT_NE(next, nullptr);
    if (reload) {
      ASSERT_EQ(next->SetPhase(0), 0);
    }
    ASSERT_EQ(next->CopyResults(*old), 0);
    EXPECT_EQ(old->SetPhase(3), 0);
    EXPECT_EQ(Parsed(next), 25) << (reload ? "reload" : "rung edit");
    EXPECT_EQ(Parsed(old), -1) << "the old call parses nothing any more";
    EXPECT_EQ(next->SetPhase(3), 0);
    EXPECT_EQ(Parsed(next), -1);
  }
}

// Work data is handed in without clearing and copied by the host: a word naming another call's list
// never reaches it. A call that never got state 0 ends without freeing the list its word names; a
// reloaded call whose old work data came over without Replace still uses its own list.
TEST_F(ParseListHandOver, CopiedOrStaleWorkWordsNeverReachAnotherList) {
  control::CfbCall* first = Load(31, 0);
  control::CfbCall* stray = Load(32, 0);
  ASSERT_TRUE(first != nullptr && stray != nullptr);
  ASSERT_EQ(first->SetPhase(0), 0);
  std::memcpy(stray->GetOperands()->state, first->GetOperands()->state, 4);
  EXPECT_EQ(Parsed(stray), -1) << "no list of its own";
  EXPECT_EQ(stray->SetPhase(3), 0);
  EXPECT_EQ(Parsed(first), 25);

  control::CfbCall* reloaded = Load(31, 0, "T=%x");
  ASSERT_NE(reloaded, nullptr);
  ASSERT_EQ(reloaded->SetPhase(0), 0);
  ASSERT_EQ(reloaded->CopyResults(*first), 0) << "replace flag 0: the work data only";
  EXPECT_EQ(Parsed(reloaded), 0x25) << "its own list";
  EXPECT_EQ(first->SetPhase(3), 0);
  EXPECT_EQ(Parsed(reloaded), 0x25);
  EXPECT_EQ(reloaded->SetPhase(3), 0);
}

// ---- Validation and the records ----

class SerlinkExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded()) << library_.error();
    isValid_ = library_.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
    errorString_ = library_.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
    validityState_ = library_.Ordinal<CfbValidityStateFn>(CFB_ORDINAL_VALIDITY_STATE);
    setPlatform_ = library_.Ordinal<CfbSetPlatformFn>(CFB_ORDINAL_SET_PLATFORM);
    ASSERT_TRUE(isValid_ && errorString_ && validityState_ && setPlatform_);
  }
  void TearDown() override {
    setPlatform_(0, CFB_PLATFORM_ID);
    validityState_(1);
  }
  std::string LastText(int32_t code) {
    char16_t text[300] = {};
    if (errorString_(0, code, text, 300) != 0) return "<not the last code>";
    return platform::toUtf8(text);
  }
  struct Param {
    uint32_t type;
    uint32_t count;
    RtVariable* handle = nullptr;
  };
  int32_t Validate(int32_t index, const std::vector<Param>& params, const std::string& text = "") {
    std::vector<CfbParamDescriptor> descriptors;
    std::vector<RtVariable*> handles;
    for (const Param& p : params) {
      descriptors.push_back({CFB_PARAM_DESCRIPTOR_SIZE, p.type, 0, p.count});
      handles.push_back(p.handle);
    }
    std::vector<char> config(260, 0);
    std::memcpy(config.data(), text.data(), text.size());
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, descriptors.data(), handles.data(), config.data()};
    return isValid_(index, &block);
  }

  cfbtest::DirectLibrary library_{"Serlink"};
  CfbIsValidFn isValid_ = nullptr;
  CfbGetErrorStringFn errorString_ = nullptr;
  CfbValidityStateFn validityState_ = nullptr;
  CfbSetPlatformFn setPlatform_ = nullptr;
};

constexpr uint32_t kD = CFB_TYPE_DINT, kA = CFB_TYPE_DINT_ARRAY, kR = CFB_TYPE_LREAL, kS = CFB_TYPE_STRING,
                   kN = CFB_TYPE_NONE, kB = CFB_TYPE_BOOL_ARRAY;

TEST_F(SerlinkExports, FormatAndParseOperands) {
  struct Case {
    int32_t index;
    std::vector<Param> params;
    const char* text;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      // MSGWR: IN, POS, OUT, LEN.
      {0, {{kD, 1}, {kD, 1}, {kA, 2}, {kD, 1}}, "T=%d;", 0, ""},
      {0, {{kS, 20}, {kN, 0}, {kS, 5}, {kD, 1}}, "<%s>", 0, ""},
      {0, {{kA, 2}, {kD, 1}, {kA, 2}, {kD, 1}}, "%d", 601, "IN should be a DINT , LREAL, or STRING variable."},
      {0, {{kD, 1}, {kD, 1}, {kA, 2}, {kD, 1}}, "%12s", 610, "Format string specifies that IN should be a STRING variable"},
      {0, {{kD, 1}, {kR, 1}, {kA, 2}, {kD, 1}}, "%d", 607, "POS should be a DINT."},
      {0, {{kD, 1}, {kD, 1}, {kA, 1}, {kD, 1}}, "T=%d;", 609,
       "OUT should be a DINT array of at least size 2 or a STRING variable with a max length of at least 5."},
      {0, {{kD, 1}, {kD, 1}, {kS, 4}, {kD, 1}}, "T=%d;", 609,
       "OUT should be a DINT array of at least size 2 or a STRING variable with a max length of at least 5."},
      {0, {{kD, 1}, {kD, 1}, {kA, 2}, {kR, 1}}, "%d", 604, "LEN should be a DINT."},
      {0, {{kD, 1}, {kD, 1}, {kA, 2}, {kD, 1}}, "", 701, "No format string has been specified."},
      // MSGRD: IN, LEN, POS, OUT, ERR, NXT.
      {1, {{kA, 4}, {kD, 1}, {kN, 0}, {kR, 1}, {kN, 0}, {kN, 0}}, "T=%d", 0, ""},
      {1, {{kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}}, "T=%d", 601, "IN should be a DINT array or STRING variable."},
      {1, {{kS, 9}, {kN, 0}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}}, "T=%d", 604, "LEN should be a DINT."},
      {1, {{kS, 9}, {kD, 1}, {kA, 2}, {kD, 1}, {kD, 1}, {kD, 1}}, "T=%d", 607, "POS should be a DINT."},
      {1, {{kS, 9}, {kD, 1}, {kD, 1}, {kB, 2}, {kD, 1}, {kD, 1}}, "T=%d", 602, "OUT should be a DINT , LREAL, or STRING variable."},
      {1, {{kS, 9}, {kD, 1}, {kD, 1}, {kD, 1}, {kR, 1}, {kD, 1}}, "T=%d", 606, "ERR should be a DINT."},
      {1, {{kS, 9}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}, {kS, 3}}, "T=%d", 608, "NXT should be a DINT."},
      {1, {{kS, 9}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}}, "", 701, "No format string has been specified."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Validate(c.index, c.params, c.text), c.code) << c.message;
    if (c.code != 0) {
      EXPECT_EQ(LastText(c.code), c.message);
    }
  }
  // Platform 0 has no STRING variables: the texts leave them out. (The pieces of 601 and 602 are put in
  // after "DINT " as they stand, the leading comma or blank included.)
  ASSERT_EQ(setPlatform_(0, 0), 0);
  EXPECT_EQ(Validate(0, {{kA, 2}, {kD, 1}, {kA, 2}, {kD, 1}}, "%d"), 601);
  EXPECT_EQ(LastText(601), "IN should be a DINT  or LREAL variable.");
  EXPECT_EQ(Validate(0, {{kD, 1}, {kD, 1}, {kA, 1}, {kD, 1}}, "T=%d;"), 609);
  EXPECT_EQ(LastText(609), "OUT should be a DINT array of at least size 2.");
  EXPECT_EQ(Validate(1, {{kS, 9}, {kD, 1}, {kD, 1}, {kB, 2}, {kD, 1}, {kD, 1}}, "T=%d"), 602);
  EXPECT_EQ(LastText(602), "OUT should be a DINT  or LREAL variable.");
  EXPECT_EQ(setPlatform_(0, 3), 1) << "platform 3 is refused";
}

// MSGTX and MSGRX: the control block, the operands, and a STAT variable used twice in one validation pass
// (700) until ValidityState ends the pass.
TEST_F(SerlinkExports, TransmitAndReceiveOperands) {
  auto* statA = reinterpret_cast<RtVariable*>(uintptr_t{0x1000});
  auto* statB = reinterpret_cast<RtVariable*>(uintptr_t{0x2000});
  struct Case {
    int32_t index;
    std::vector<Param> params;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {2, {{kA, 8}, {kA, 4}, {kD, 1}, {kD, 1, statA}}, 0, ""},
      {3, {{kA, 8}, {kD, 1}, {kS, 80}, {kD, 1, statB}, {kD, 1}}, 0, ""},
      {2, {{kA, 8}, {kS, 20}, {kD, 1}, {kD, 1, statA}}, 700, "STAT variable should not be used on more than one MSGTX or MSGRX."},
      {3, {{kA, 8}, {kD, 1}, {kA, 4}, {kD, 1, statA}, {kD, 1}}, 700, "STAT variable should not be used on more than one MSGTX or MSGRX."},
      {2, {{kA, 3}, {kA, 4}, {kD, 1}, {kD, 1}}, 600, "Control parameter should be a DINT array of at least size 4."},
      {3, {{kD, 1}, {kD, 1}, {kA, 4}, {kD, 1}, {kD, 1}}, 600, "Control parameter should be a DINT array of at least size 4."},
      {2, {{kA, 4}, {kD, 1}, {kD, 1}, {kD, 1}}, 601, "IN should be a DINT array or STRING variable."},
      {2, {{kA, 4}, {kA, 4}, {kN, 0}, {kD, 1}}, 604, "LEN should be a DINT."},
      {2, {{kA, 4}, {kA, 4}, {kD, 1}, {kA, 1}}, 603, "STAT should be a DINT."},
      {3, {{kA, 4}, {kR, 1}, {kA, 4}, {kD, 1}, {kD, 1}}, 604, "LEN should be a DINT."},
      {3, {{kA, 4}, {kD, 1}, {kD, 1}, {kD, 1}, {kD, 1}}, 602, "OUT should be a DINT array or STRING variable."},
      {3, {{kA, 4}, {kD, 1}, {kA, 4}, {kN, 0}, {kD, 1}}, 603, "STAT should be a DINT."},
      {3, {{kA, 4}, {kD, 1}, {kA, 4}, {kD, 1}, {kN, 0}}, 605, "RD should be a DINT."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Validate(c.index, c.params), c.code) << c.message;
    if (c.code != 0) {
      EXPECT_EQ(LastText(c.code), c.message);
    }
  }
  validityState_(0);
  EXPECT_EQ(Validate(2, {{kA, 8}, {kA, 4}, {kD, 1}, {kD, 1, statA}}), 700) << "flag 0 keeps the pass";
  validityState_(1);
  EXPECT_EQ(Validate(2, {{kA, 8}, {kA, 4}, {kD, 1}, {kD, 1, statA}}), 0) << "a new pass";
}

// Record sizes and indexes of the other exports, the default configurations, and GetErrorString.
TEST_F(SerlinkExports, RecordsIndexesAndDefaults) {
  auto instrDetail = library_.Ordinal<CfbGetInstrDetailFn>(CFB_ORDINAL_GET_INSTR_DETAIL);
  auto paramDetail = library_.Ordinal<CfbGetParamDetailFn>(CFB_ORDINAL_GET_PARAM_DETAIL);
  auto state = library_.Ordinal<CfbInstructionStateFn>(CFB_ORDINAL_INSTRUCTION_STATE);
  auto replace = library_.Ordinal<CfbReplaceFn>(CFB_ORDINAL_REPLACE);
  using ConstructFn = int32_t (*)(int32_t, void*);
  auto construct = library_.Ordinal<ConstructFn>(CFB_ORDINAL_INSTR_CONSTRUCT);
  ASSERT_TRUE(instrDetail && paramDetail && state && replace && construct);

  InstrDetail detail{33, nullptr, 0, nullptr, 0, -5, -5, -5};
  EXPECT_EQ(instrDetail(0, &detail), 650);
  EXPECT_EQ(detail.configSize, -5);
  detail.size = CFB_INSTR_DETAIL_SIZE;
  EXPECT_EQ(instrDetail(4, &detail), 651);
  EXPECT_EQ(LastText(651), "Invalid instruction ID (4) passed to function.");
  ParamDetail params[2] = {{CFB_PARAM_DETAIL_SIZE, -1, nullptr, 0, CFB_TYPE_NONE}, {0, -1, nullptr, 0, CFB_TYPE_NONE}};
  EXPECT_EQ(paramDetail(3, 2, params), 650);
  EXPECT_EQ(params[0].type, CFB_TYPE_DINT_ARRAY);
  EXPECT_EQ(params[1].type, CFB_TYPE_NONE);
  EXPECT_EQ(paramDetail(-1, 2, params), 651);
  CfbValidationBlock block{15, nullptr, nullptr, nullptr};
  EXPECT_EQ(isValid_(0, &block), 650);

  uint32_t work[3] = {7, 7, 7};
  CfbOperands good{CFB_OPERANDS_SIZE, nullptr, nullptr, nullptr, work};
  CfbOperands bad{24, nullptr, nullptr, nullptr, work};
  EXPECT_EQ(state(4, 0, &good), 651);
  EXPECT_EQ(state(2, 0, &bad), 650);
  EXPECT_EQ(work[0], 7u);
  EXPECT_EQ(state(3, 0, &good), 0);
  EXPECT_EQ(work[0], 0u) << "state 0 clears the latch and the pending flag";
  EXPECT_EQ(work[1], 0u);
  EXPECT_EQ(replace(2, &good, &bad), 650);
  EXPECT_EQ(replace(9, &good, &good), 651);

  // MSGWR's flag of a long floating conversion, set at state 0.
  char config[260] = "%8.2Lf";
  CfbOperands wr{CFB_OPERANDS_SIZE, nullptr, nullptr, config, work};
  EXPECT_EQ(state(0, 0, &wr), 0);
  EXPECT_EQ(work[0], 1u);
  std::strcpy(config, "%8.2lf");
  EXPECT_EQ(state(0, 0, &wr), 0);
  EXPECT_EQ(work[0], 0u);

  uint8_t bytes[260];
  std::memset(bytes, 0xAA, sizeof bytes);
  EXPECT_EQ(construct(0, bytes), 0);
  EXPECT_EQ(std::count(bytes, bytes + 260, 0), 260);
  EXPECT_EQ(construct(2, bytes), 0);
  uint32_t words[4];
  std::memcpy(words, bytes, 4);
  EXPECT_EQ(words[0], 1000u);
  EXPECT_EQ(construct(3, bytes), 0);
  std::memcpy(words, bytes, 16);
  EXPECT_EQ(words[0], 0x0A0Du);
  EXPECT_EQ(words[1], 1000u);
  EXPECT_EQ(words[2], 2u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(construct(4, bytes), 651);

  char16_t buffer[16] = u"untouched";
  EXPECT_EQ(errorString_(4, 651, buffer, 16), -1) << "an index out of range";
  EXPECT_EQ(errorString_(0, 650, buffer, 16), -1) << "not the last code";
  EXPECT_EQ(std::u16string(buffer), u"untouched");
}

}  // namespace
