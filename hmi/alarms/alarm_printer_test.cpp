// The alarm printer on real devices: lines reach a pseudo-terminal pair made by socat byte for byte (widths 5
// and 10: 15 characters, CR, LF and a zero byte), port numbers name their ports and reach their devices
// through the registry, an unmapped or missing port tells the operator and switches printing off, and a FIFO
// that takes nothing ends the line after about 2 s with one message and printing off. The column order is
// the formatter's; a PrintRecord inside another returns 0.
#include "hmi/alarms/alarm_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_printer_testing.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/testing/test_support.h"
#include "platform/text/format.h"

namespace hmi {
namespace {

using namespace alarm_printer_testing;
using Columns = std::array<int32_t, 12>;

class RecordingHost : public IAlarmPrinterHost {
 public:
  void ShowPrinterMessage(std::u16string_view text, std::u16string_view caption) override {
    messages.push_back({std::u16string(text), std::u16string(caption)});
    if (onMessage) onMessage();
  }
  void SetAlarmPrinting(int32_t on) override { switches.push_back(on); }
  std::vector<std::pair<std::u16string, std::u16string>> messages;
  std::vector<int32_t> switches;
  std::function<void()> onMessage;
};

// Priority (column 5) 5 wide first, then the point (column 7) 10 wide; the others hidden.
void TwoColumns(Columns& positions, Columns& formats) {
  positions.fill(50);
  formats.fill(0);
  positions[5] = 1;
  formats[5] = 0x8000 | 5;
  positions[7] = 2;
  formats[7] = 0x8000 | 10;
}

CAlarmRecord Record(std::u16string_view point) {
  return CAlarmRecord(point, 1, 82.5, 80.0, 1, 0, 20, u"Tank", u"", u"High", 0, u"");
}

class AlarmPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
  void TearDown() override { CStringTable::Free(); }
  // A printer on port `port` (named `name`) whose device is a FIFO that takes nothing.
  std::unique_ptr<CAlarmPrinter> StuckPrinter(std::u16string_view name, int32_t port) {
    fifo_ = std::make_unique<StuckFifo>(panel_.root() / "stuck");
    if (!fifo_->Ready() || !MapPrinterPort(name, fifo_->Path())) return nullptr;
    Columns positions, formats;
    TwoColumns(positions, formats);
    return std::make_unique<CAlarmPrinter>(host_, port, positions, formats, true);
  }

  qztest::TempPanel panel_;  // the registry lives under the panel root
  std::unique_ptr<StuckFifo> fifo_;
  RecordingHost host_;
  CTag tag_{u"Tank_Level_Long"};
};

TEST_F(AlarmPrinterTest, LinesReachAPseudoTerminalByteForByte) {
  PtyPair pty(panel_.root());
  ASSERT_TRUE(pty.Ready());
  ASSERT_TRUE(MapPrinterPort(u"COM1:", pty.PrinterEnd()));
  Columns positions, formats;
  TwoColumns(positions, formats);
  tag_.SetAlarmOption(20);
  CAlarmPrinter printer(host_, 5, positions, formats, true);
  ASSERT_TRUE(printer.IsPortOpen());
  EXPECT_EQ(printer.LineWidth(), 15);
  EXPECT_EQ(printer.PrintRecord(Record(u"Tank_Level_Long"), tag_), 1);  // the point cut to 10
  CTag shortTag(u"P1");
  shortTag.SetAlarmOption(7);
  EXPECT_EQ(printer.PrintRecord(Record(u"P1"), shortTag), 1);  // padded to 10
  const std::string expected = std::string("20   Tank_Level\r\n\0", 18) + std::string("7    P1        \r\n\0", 18);
  EXPECT_EQ(pty.Read(36), expected);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(host_.switches.empty());
}

TEST_F(AlarmPrinterTest, PortNumbersNameTheirPortsAndOnlyMappedPortsOpen) {
  const struct {
    int32_t port;
    const char16_t* name;
  } names[] = {{1, u"LPT1:"}, {3, u"LPT3:"}, {4, u"LPT4:"}, {5, u"COM1:"}, {20, u"COM16:"}, {0, u""}, {21, u""}, {-1, u""}};
  for (const auto& n : names) EXPECT_EQ(PrinterPortName(n.port), n.name) << n.port;

  PtyPair pty(panel_.root());
  ASSERT_TRUE(pty.Ready());
  Columns positions, formats;
  TwoColumns(positions, formats);
  for (const auto& [port, name] : {std::pair{3, u"LPT3:"}, {5, u"COM1:"}, {20, u"COM16:"}}) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(MapPrinterPort(name, pty.PrinterEnd()));
    {
      CAlarmPrinter printer(host_, port, positions, formats, true);
      EXPECT_EQ(printer.PortName(), name);
      EXPECT_TRUE(printer.IsPortOpen());
    }
    ASSERT_TRUE(MapPrinterPort(name, {}));
    EXPECT_TRUE(host_.messages.empty());
  }
  // Ports 0 and 21 name nothing; COM2: has no mapping; a mapping to a missing device or a plain file does not
  // open either: each tells the operator once and switches printing off, and its printer prints nothing.
  std::ofstream(panel_.root() / "plain.txt") << "x";
  ASSERT_TRUE(MapPrinterPort(u"COM3:", panel_.root() / "missing"));
  ASSERT_TRUE(MapPrinterPort(u"COM4:", panel_.root() / "plain.txt"));
  for (int32_t port : {0, 21, 6, 7, 8}) {
    SCOPED_TRACE(port);
    host_.messages.clear();
    host_.switches.clear();
    CAlarmPrinter printer(host_, port, positions, formats, true);
    EXPECT_FALSE(printer.IsPortOpen());
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].first, CStringTable::Get(kTextPrinterNotOpened));
    EXPECT_EQ(host_.switches, std::vector<int32_t>{0});
    EXPECT_EQ(printer.PrintRecord(Record(u"P1"), tag_), 0);
    EXPECT_EQ(host_.messages.size(), 1u);  // no message for the later lines
  }
  // Printing off in Alarm.txt: no message, no switch.
  host_.messages.clear();
  host_.switches.clear();
  CAlarmPrinter quiet(host_, 0, positions, formats, false);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(host_.switches.empty());
}

TEST_F(AlarmPrinterTest, AFifoThatTakesNothingFailsTheLineAfterTwoSecondsWithOneMessage) {
  std::unique_ptr<CAlarmPrinter> made = StuckPrinter(u"COM2:", 6);
  ASSERT_NE(made, nullptr);
  CAlarmPrinter& printer = *made;
  ASSERT_TRUE(printer.IsPortOpen());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer.PrintRecord(Record(u"P1"), tag_), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 6000);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].first, platform::formatText(CStringTable::Get(kTextPrinterWriteFailed), u"COM2:"));
  EXPECT_NE(host_.messages[0].first.find(u"COM2:"), std::u16string::npos);
  EXPECT_EQ(host_.messages[0].second, CStringTable::Get(kTextPrinterCaption));
  EXPECT_EQ(host_.switches, std::vector<int32_t>{0});
  EXPECT_TRUE(printer.IsPortOpen());  // the port stays as it is
}

TEST_F(AlarmPrinterTest, APrintRecordInsideAnotherReturnsZeroAndPrintsNothing) {
  std::unique_ptr<CAlarmPrinter> made = StuckPrinter(u"LPT2:", 2);
  ASSERT_NE(made, nullptr);
  CAlarmPrinter& printer = *made;
  int32_t inner = -1;
  // The message box of the failed line lets a new alarm through.
  host_.onMessage = [&] { inner = printer.PrintRecord(Record(u"P2"), tag_); };
  EXPECT_EQ(printer.PrintRecord(Record(u"P1"), tag_), 0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(host_.messages.size(), 1u);
}

TEST_F(AlarmPrinterTest, ColumnsFollowTheirPositionKeysAndArePaddedToTheirWidths) {
  Columns positions, formats;
  positions.fill(99);
  formats.fill(0);
  positions[0] = 3;
  positions[1] = 1;
  positions[2] = 2;
  for (int c : {0, 1, 2}) formats[static_cast<size_t>(c)] = 0x8000 | 8;
  formats[3] = 0x8000;      // shown without a width: counted, not printed
  formats[4] = 6;           // a width but not shown
  CAlarmPrinter printer(host_, 0, positions, formats, false);
  EXPECT_EQ(printer.ColumnOrder()[0], 1);
  EXPECT_EQ(printer.ColumnOrder()[1], 2);
  EXPECT_EQ(printer.ColumnOrder()[2], 0);
  EXPECT_EQ(printer.ShownColumns(), 4);
  EXPECT_EQ(printer.LineWidth(), 24);
  // Column 1 (time, 8 wide) keeps 12:34:56 as it is; a text of 10 characters in an 8-wide column keeps 8.
  EXPECT_EQ(printer.PadColumns(u"12:34:56\tABCDEFGHIJ\tx\t"), u"12:34:56ABCDEFGHx       ");
  EXPECT_EQ(printer.PadColumns(u""), std::u16string(24, u' '));
  // Equal keys keep column order, as the formatter writes them: keys 2, 2, 1 give 2, 0, 1 (an exchange of
  // entries would give 2, 1, 0 and pad each text to another column's width).
  positions.fill(99);
  positions[0] = 2;
  positions[1] = 2;
  positions[2] = 1;
  formats.fill(0);
  formats[0] = 0x8000 | 1;
  formats[1] = 0x8000 | 3;
  formats[2] = 0x8000 | 2;
  CAlarmPrinter equal(host_, 0, positions, formats, false);
  EXPECT_EQ(equal.ColumnOrder()[0], 2);
  EXPECT_EQ(equal.ColumnOrder()[1], 0);
  EXPECT_EQ(equal.ColumnOrder()[2], 1);
  EXPECT_EQ(equal.PadColumns(u"cc\ta\tbbb\t"), u"ccabbb");
  // No shown column: the line is one blank.
  formats.fill(0);
  CAlarmPrinter none(host_, 0, positions, formats, false);
  EXPECT_EQ(none.LineWidth(), 1);
  EXPECT_EQ(none.PadColumns(u""), u" ");
}

}  // namespace
}  // namespace hmi
