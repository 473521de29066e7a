/*
 * Checks how a failure record becomes message text, how it is copied, cleared and cut to its
 * buffers, and how error codes and resource numbers are turned into text. A record is set either
 * by code or with a text of its own, and the two ways give differently built messages. The message
 * tests compare whole strings, so a changed table text, format or separator shows up here as well
 * as a changed record. Each test builds the records it needs, so the tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "control/base/error_record.h"
#include "control/base/error_texts.h"

namespace control {
namespace {

// The arguments start at -1, not 0, so an argument that was set to 0 can be told from none. An
// empty text is a null in its first element.
TEST(ErrorRecordTest, FreshRecordIsClear) {
  ErrorRecord r;
  EXPECT_EQ(r.IsSet(), 0);
  EXPECT_EQ(r.module, 0u);
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.argument1, -1);
  EXPECT_EQ(r.argument2, -1);
  EXPECT_EQ(r.text[0], 0);
  EXPECT_EQ(r.detail[0], 0);
}

TEST(ErrorRecordTest, MessagesOfCodesAndOwnTexts) {
  struct Case {
    uint32_t module, line;
    int32_t code;
    const char16_t* own;  // SetText when not null
    const char16_t* expected;
  };
  // A code gives "Exception-", its text and the site: -5 has no text, prints as -000000005 and so
  // leaves two hyphens in a row. Code 144 is in the table with an empty text, which is used as it
  // stands. An own text comes first and is followed by " Exception".
  const Case cases[] = {
      {5001, 120, 1, nullptr, u"Exception-Missing SOT [5001:120]"},
      {8003, 40, 156, nullptr, u"Exception-000000156 [8003:40]"},
      {8003, 40, 151, nullptr, u"Exception-Missing Label for SFC action or transition code. [8003:40]"},
      {7004, 12, 65533, nullptr, u"Exception-Heap Allocation Error.  [7004:12]"},
      {1002, 3, 144, nullptr, u"Exception- [1002:3]"},
      {3002, 77, -5, nullptr, u"Exception--000000005 [3002:77]"},
      {6004, 142, 0, u"CFB Config Size Mis-match", u"CFB Config Size Mis-match Exception [6004:142]"},
      {10002, 1, 0, u"", u" Exception [10002:1]"},
  };
  for (const Case& c : cases) {
    ErrorRecord r;
    // Tests the pointer, not the length: the last case has an empty text of its own and still goes
    // through SetText.
    if (c.own) {
      r.SetText(c.own, c.module, c.line, 65533);
      EXPECT_EQ(r.code, kErrorOwnText);
      EXPECT_EQ(r.argument1, 65533);
    } else {
      r.Set(c.module, c.line, c.code, 7, 8);
      EXPECT_EQ(r.argument1, 7);
      EXPECT_EQ(r.argument2, 8);
    }
    EXPECT_EQ(r.IsSet(), 1);
    EXPECT_EQ(std::u16string(r.GetText()), c.expected);
    EXPECT_EQ(std::u16string(r.text), c.expected) << "GetText fills the record's own text";
  }
}

// A coded failure's detail names where it happened; a new failure starts without the old one's.
TEST(ErrorRecordTest, TheDetailOfACodedFailureFollowsItsMessage) {
  ErrorRecord r;
  r.Set(8004, 64, 151, 200, 27);
  r.SetDetail(u"chart file CHART1.SFC, sequence 1 (id 1), step S1 (id 27)");
  EXPECT_EQ(r.Message(), u"Exception-Missing Label for SFC action or transition code. [8004:64]: chart file "
                         u"CHART1.SFC, sequence 1 (id 1), step S1 (id 27)");
  const ErrorRecord copy = r;
  EXPECT_EQ(copy.Message(), r.Message());
  r.Set(5001, 120, 1);
  EXPECT_EQ(r.Message(), u"Exception-Missing SOT [5001:120]");
  r.SetDetail(std::u16string(300, u'x'));
  EXPECT_EQ(std::u16string(r.detail).size(), 255u);
}

TEST(ErrorRecordTest, SetTextKeepsFirst255Characters) {
  std::u16string longText(300, u'x');
  // Index 254 is the 255th character and the last that fits; index 255 is the first that is
  // dropped. An E at the end proves that the cut is neither early nor late.
  longText[254] = u'E';
  longText[255] = u'F';
  ErrorRecord r;
  r.SetText(longText, 6004, 1);
  const std::u16string detail(r.detail);
  // back() needs a non-empty string, so a wrong length stops the test here.
  ASSERT_EQ(detail.size(), 255u);
  EXPECT_EQ(detail.back(), u'E');
}

TEST(ErrorRecordTest, CopyingSetAndClearRecords) {
  ErrorRecord source;
  source.SetText(std::u16string(255, u'd'), 6011, 195, 3, 4);
  // Builds source.text before the copy, so that the comparison of the two texts below covers a
  // real message.
  source.GetText();
  ErrorRecord target;
  target = source;
  EXPECT_EQ(target.IsSet(), 1);
  EXPECT_EQ(target.module, 6011u);
  EXPECT_EQ(target.line, 195u);
  EXPECT_EQ(target.argument2, 4);
  EXPECT_EQ(std::u16string(target.detail), std::u16string(255, u'd'));
  EXPECT_EQ(std::u16string(target.text), std::u16string(source.text));

  // A clear record copied into a set one clears it and leaves the rest.
  ErrorRecord clear;
  target = clear;
  EXPECT_EQ(target.IsSet(), 0);
  EXPECT_EQ(target.module, 6011u);
  EXPECT_EQ(std::u16string(target.detail), std::u16string(255, u'd'));

  // Clear keeps the fields; Assign does not touch the flag.
  source.Clear();
  EXPECT_EQ(source.IsSet(), 0);
  EXPECT_EQ(source.line, 195u);
  source.Assign(1, 2, 3);
  EXPECT_EQ(source.IsSet(), 0);
  EXPECT_EQ(source.code, 3);
}

TEST(ErrorRecordTest, FormatTextCutsAndTerminates) {
  ErrorRecord r;
  r.Set(5001, 120, 1);
  // Room for the nine characters of "Exception" and the null; the full message would go on with
  // "-Missing SOT".
  char16_t buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  r.FormatText(buffer, 10);
  EXPECT_EQ(std::u16string(buffer), u"Exception");
  char16_t one[1] = {u'#'};
  r.FormatText(one, 1);
  EXPECT_EQ(one[0], 0);
  r.FormatText(one, 0);  // writes nothing
  r.FormatText(nullptr, 5);
}

TEST(ErrorTextsTest, TableHas103UniqueCodesAndExactTexts) {
  const auto table = ErrorTextTable();
  ASSERT_EQ(table.size(), 103u);
  std::set<uint32_t> codes;
  for (const auto& e : table) codes.insert(e.code);
  EXPECT_EQ(codes.size(), 103u);
  EXPECT_EQ(table.front().code, 1u);
  // 65533 stands before 161 and 162, so the last row is not the highest code: the table keeps its
  // own order.
  EXPECT_EQ(table.back().code, 162u);

  const std::pair<int32_t, std::u16string> samples[] = {
      {1, u"Missing SOT"},
      {16, u"DAT: Number of Vars "},
      {51, u"Invalid Label Type"},
      {55, u"Invalid Label Type"},
      {88, u"Rung Contruct Failed"},
      {107, u"Controller is not currently supported on this operating system."},
      {126, u"Download incomplete"},
      {144, u""},
      {146, u"Bad CFB Instruction ID. "},
      {65533, u"Heap Allocation Error. "},
      {162, u"Heap size to small.  The CE OS has the heap size configured to be 128K, You need to install a CE OS "
            u"with a 256K heap size.  Please contact customer support to get the 256K heap size CE OS."},
      {123, u"Retentive image does not match the retained variables"},  // beyond the table
      {151, u"Missing Label for SFC action or transition code."},  // beyond the table
      {156, u"000000156"},
      {800, u"000000800"},
      {65534, u"000065534"},
      {-1, u"-000000001"},
      {1234567890, u"1234567890"},
  };
  for (const auto& [code, text] : samples) EXPECT_EQ(GetErrorText(code), text) << code;
}

TEST(ErrorTextsTest, ResourceTexts) {
  // 106 is an error code but not a resource number, so this look-up reports it as undefined.
  // Placeholders such as %s come back unfilled.
  const std::pair<uint32_t, std::u16string> samples[] = {
      {0, u"[0] No Error"},
      {104, u"[104] File Parse Error: %s"},
      {124, u"[124] CFB Instruction failed call %s"},
      {128, u"[128] S/W exception occurred in Execute function: 0x%08X."},
      {190, u"[190] Invalid Label Table detected"},
      {816, u"[816] Retentive memory card has a port conflict with another card or the system needs to be rebooted "
            u"to get access to the card\u2019s port."},
      {1902, u"[1902] #StandbyCommand forced secondary controller to become active"},
      {2850, u"[2850] The Secondary Computer is now the master.  Primary encountered an error."},
      {999, u"[999] Undefined Error."},
      {106, u"[106] Undefined Error."},
  };
  for (const auto& [number, text] : samples) EXPECT_EQ(LoadResourceText(number), text) << number;
  EXPECT_NE(FindResourceString(800), nullptr);
  EXPECT_NE(FindResourceString(1800), nullptr);
  EXPECT_EQ(FindResourceString(106), nullptr);
  // Every resource fits the 255 characters of a loaded text.
  for (uint32_t n = 0; n < 3000; ++n) EXPECT_LE(LoadResourceText(n).size(), 255u);
}

}  // namespace
}  // namespace control
