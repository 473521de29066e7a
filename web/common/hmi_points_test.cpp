// The HMI's points through the point-exchange map: a stand-in HMI window on a thread of its own
// (testing/fake_hmi_window.h) answers the map's messages from a small point table, as the HMI's main window
// does from its tag database.
#include "web/common/hmi_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "web/common/testing/fake_hmi_window.h"
#include "web/common/web_texts.h"

namespace web {
namespace {

using testing::FakeHmiWindow;
using testing::FakePoint;

// A panel root with the HMI's text catalogue in its Software folder.
struct PanelWithTexts {
  qztest::TempPanel panel;
  PanelWithTexts() {
    const auto folder = panel.root() / "Flash Storage" / "qzVantorRuntime" / "Software";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", folder / "Textpack_VEZEV.res.txt");
    FreeTextLibrary();
  }
  ~PanelWithTexts() { FreeTextLibrary(); }
};

TEST(HmiPoints, ReadsAndWritesThroughTheMap) {
  PanelWithTexts panel;
  FakeHmiWindow hmi;
  hmi.Add(u"Run", {0});
  hmi.Add(u"Level", {1, 0, 0.5});
  hmi.Add(u"Big", {1, 0, 123456789.0});
  hmi.Add(u"Label", {2, 0, 0, u"ab<c"});
  hmi.Add(u"Odd", {7});
  ASSERT_TRUE(hmi.Start());
  ASSERT_FALSE(GetText(kTextNotDigital).empty());

  const struct {
    const char16_t* name;
    std::u16string expected;
  } reads[] = {
      {u"Run", u"0"},
      {u"Level", u"0.5"},
      {u"Big", u"1.23457e+08"},
      {u"Label", u"ab<c"},
      {u"Odd", GetText(kTextBadPointType)},
      {u"Missing", GetText(kTextNoSuchPoint)},
  };
  for (const auto& r : reads) EXPECT_EQ(ReadHmiPoint(r.name), r.expected) << platform::toUtf8(r.name);
  // A name longer than the text area is no point (and never runs past the map).
  EXPECT_EQ(ReadHmiPoint(std::u16string(2028, u'L')), GetText(kTextNoSuchPoint));

  const struct {
    const char16_t* name;
    const char16_t* value;
    bool written;
    uint32_t errorText;  // 0: none
  } writes[] = {
      {u"Run", u"2", false, kTextNotDigital},     {u"Run", u"00", false, kTextNotDigital},
      {u"Run", u"", false, kTextNotDigital},      {u"Run", u"1", true, 0},
      {u"Level", u"12abc", false, kTextNotANumber}, {u"Level", u"", false, kTextNotANumber},
      {u"Level", u" 1", false, kTextNotANumber},  {u"Level", u"-2.5e1", true, 0},
      {u"Odd", u"1", false, 0},                   {u"Missing", u"1", false, 0},
  };
  for (const auto& w : writes) {
    const int before = hmi.writes;
    std::u16string error = u"stale";
    EXPECT_EQ(WriteHmiPoint(w.name, w.value, &error), w.written) << platform::toUtf8(w.value);
    EXPECT_EQ(error, w.errorText ? GetText(w.errorText) : u"") << platform::toUtf8(w.value);
    // A refused value is never sent.
    EXPECT_EQ(hmi.writes - before, w.written ? 1 : 0) << platform::toUtf8(w.value);
  }
  EXPECT_EQ(ReadHmiPoint(u"Run"), u"1");
  EXPECT_EQ(ReadHmiPoint(u"Level"), u"-25");

  // A text of any length stays within the map's 2027 characters.
  std::u16string error;
  EXPECT_TRUE(WriteHmiPoint(u"Label", std::u16string(5000, u'x'), &error));
  const std::u16string stored = hmi.Point(u"Label").text;
  EXPECT_EQ(stored.size(), 2027u);
  EXPECT_EQ(stored.find_first_not_of(u'x'), std::u16string::npos);

  EXPECT_EQ(hmi.unlocked, 0) << "map messages while no reader held the exchange's mutex";
  EXPECT_TRUE(HmiAllowsWebWrites());
  hmi.allowWrites = false;
  EXPECT_FALSE(HmiAllowsWebWrites());
}

TEST(HmiPoints, WithoutTheHmi) {
  PanelWithTexts panel;
  EXPECT_EQ(ReadHmiPoint(u"Run"), GetText(kTextHmiNotRunning));
  EXPECT_FALSE(GetText(kTextHmiNotRunning).empty());
  std::u16string error = u"stale";
  EXPECT_FALSE(WriteHmiPoint(u"Run", u"1", &error));
  EXPECT_EQ(error, u"");
  EXPECT_FALSE(HmiAllowsWebWrites());
  EXPECT_TRUE(BrowseHmiPoints().names.empty());
}

// Two requests at once (two connections' threads) each read their own point many times: a read that met
// the other's name or value in the map would show the other point's value.
TEST(HmiPoints, RequestsAtOnceNeverMeetInTheMap) {
  PanelWithTexts panel;
  FakeHmiWindow hmi;
  hmi.Add(u"One", {1, 0, 1.0});
  hmi.Add(u"Two", {1, 0, 2.0});
  ASSERT_TRUE(hmi.Start());
  std::atomic<int> wrong{0};
  auto reader = [&](const char16_t* name, const char16_t* value) {
    for (int i = 0; i < 300; ++i) {
      if (ReadHmiPoint(name) != value) ++wrong;
      std::u16string error;
      if (!WriteHmiPoint(name, value, &error)) ++wrong;
    }
  };
  std::thread a(reader, u"One", u"1");
  std::thread b(reader, u"Two", u"2");
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(hmi.unlocked, 0) << "map messages while no reader held the exchange's mutex";
  EXPECT_EQ(hmi.Point(u"One").analog, 1.0);
  EXPECT_EQ(hmi.Point(u"Two").analog, 2.0);
}

// A point source of a given number of names that records the batches asked for.
struct FakeSource : HmiPointSource {
  uint32_t count = 0;
  int failAt = -1;  // the batch that fails
  bool connected = false;
  bool disconnected = false;
  std::vector<std::pair<uint16_t, uint16_t>> batches;  // {start, maximum}
  uint32_t Count() override { return count; }
  bool Connect() override { return connected = true; }
  int32_t Browse(uint16_t* remaining, uint16_t* returned, IpcBrowseRecord* records, uint16_t maximum,
                 uint16_t start) override {
    batches.emplace_back(start, maximum);
    if (static_cast<int>(batches.size()) - 1 == failAt) return 5;
    *returned = 0;
    for (uint16_t i = 0; i < maximum && start + i < count; ++i) {
      std::snprintf(records[i].name, sizeof records[i].name, "P%u\xE9", start + i);
      ++*returned;
    }
    *remaining = static_cast<uint16_t>(count - start);
    return 0;
  }
  void Disconnect() override { disconnected = true; }
};

TEST(HmiPoints, BrowsedInBatchesOfTwenty) {
  FakeSource source;
  source.count = 45;
  const HmiPointList list = BrowseHmiPoints(source);
  EXPECT_TRUE(list.ok);
  ASSERT_EQ(list.names.size(), 45u);
  EXPECT_EQ(list.names[0], u"P0\u00E9");
  EXPECT_EQ(list.names[44], u"P44\u00E9");
  EXPECT_EQ(source.batches, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 20}, {20, 20}, {40, 5}}));
  EXPECT_TRUE(source.disconnected);

  // A failed batch ends the list with what came before it.
  FakeSource failing;
  failing.count = 45;
  failing.failAt = 1;
  const HmiPointList partial = BrowseHmiPoints(failing);
  EXPECT_TRUE(partial.ok);
  EXPECT_EQ(partial.names.size(), 20u);
  failing.batches.clear();
  failing.failAt = 0;
  EXPECT_FALSE(BrowseHmiPoints(failing).ok);

  // Nothing to browse: no connection at all.
  FakeSource none;
  EXPECT_FALSE(BrowseHmiPoints(none).ok);
  EXPECT_FALSE(none.connected);
}

}  // namespace
}  // namespace web
