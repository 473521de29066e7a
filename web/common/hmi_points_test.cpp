// The HMI's points through the point-exchange map: a stand-in HMI window on a thread of its own answers the
// map's messages from a small point table, as the HMI's main window does from its tag database.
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
#include "web/common/web_texts.h"

namespace web {
namespace {

constexpr uint32_t kMsgQuit = 0x8001;

struct FakePoint {
  int32_t type;  // 0 digital, 1 analog, 2 text, others unknown to the exchange
  int32_t digital = 0;
  double analog = 0;
  std::u16string text = {};
};

// The HMI side, written from the map's layout: +0 id, +8 value, +16 found, +24 type, +40 UTF-16 text.
struct FakeHmi {
  std::mutex lock;
  std::map<std::u16string, FakePoint> points;
  std::vector<std::u16string> order;
  std::atomic<int> writes{0};
  bool allowWrites = true;
  platform::FileMapping map;
  platform::WindowId window = platform::kNoWindow;
  std::thread thread;

  static FakeHmi* current;

  uint8_t* Block() { return static_cast<uint8_t*>(map.data()); }
  std::u16string Text() {
    std::u16string s;
    for (size_t i = 40; i + 1 < 4096; i += 2) {
      const auto c = static_cast<char16_t>(Block()[i] | Block()[i + 1] << 8);
      if (!c) break;
      s += c;
    }
    return s;
  }
  void PutText(const std::u16string& s) {
    const size_t n = std::min<size_t>(s.size(), 2027);
    for (size_t i = 0; i < n; ++i) {
      Block()[40 + 2 * i] = static_cast<uint8_t>(s[i]);
      Block()[41 + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
    }
    Block()[40 + 2 * n] = Block()[41 + 2 * n] = 0;
  }

  static platform::LResult Proc(platform::WindowId w, uint32_t message, platform::WParam wp, platform::LParam lp) {
    if (message == kMsgQuit) {
      platform::destroyWindow(w);
      platform::postQuitMessage(0);
      return 0;
    }
    FakeHmi& h = *current;
    std::lock_guard<std::mutex> guard(h.lock);
    uint8_t* b = h.Block();
    if (message == kMsgReadTagsByName && lp == -1) {
      const std::u16string name = h.Text();
      std::memset(b + 16, 0, 4);
      const auto it = h.points.find(name);
      if (it == h.points.end()) return 0;
      const int32_t id = static_cast<int32_t>(std::find(h.order.begin(), h.order.end(), name) - h.order.begin());
      std::memcpy(b, &id, 4);
      const int32_t one = 1;
      std::memcpy(b + 16, &one, 4);
      std::memcpy(b + 24, &it->second.type, 4);
      if (it->second.type == 0) std::memcpy(b + 8, &it->second.digital, 4);
      if (it->second.type == 1) std::memcpy(b + 8, &it->second.analog, 8);
      if (it->second.type == 2) h.PutText(it->second.text);
      return 0;
    }
    if (message == kMsgWriteTags && lp == -1) {
      ++h.writes;
      int32_t id, type;
      std::memcpy(&id, b, 4);
      std::memcpy(&type, b + 24, 4);
      if (id < 0 || static_cast<size_t>(id) >= h.order.size()) return 0;
      FakePoint& p = h.points[h.order[static_cast<size_t>(id)]];
      if (type != p.type) return 0;
      if (type == 0) std::memcpy(&p.digital, b + 8, 4);
      if (type == 1) std::memcpy(&p.analog, b + 8, 8);
      if (type == 2) p.text = h.Text();
      return 0;
    }
    if (message == kMsgCountPublishedTags) return static_cast<platform::LResult>(h.order.size());
    if (message == kMsgGetWebWriteEnable) return h.allowWrites ? 1 : 0;
    return platform::defWindowProc(w, message, wp, lp);
  }

  void Add(const std::u16string& name, FakePoint p) {
    order.push_back(name);
    points[name] = std::move(p);
  }
  void Start() {
    current = this;
    map = platform::FileMapping::create(u"PointXchgMemMap", 4096);
    ASSERT_TRUE(map.valid());
    std::atomic<bool> ready{false};
    thread = std::thread([this, &ready] {
      static bool registered = platform::registerClass({.name = u"FakeHmiWindow", .proc = &FakeHmi::Proc, .background = nullptr});
      (void)registered;
      window = platform::createWindow({.className = u"FakeHmiWindow", .title = u"Vantor Runtime",
                                       .style = platform::kStylePopup});
      ready = true;
      platform::runMessageLoop();
    });
    while (!ready) std::this_thread::yield();
    ASSERT_NE(window, platform::kNoWindow);
  }
  ~FakeHmi() {
    if (thread.joinable()) {
      platform::postMessage(window, kMsgQuit);
      thread.join();
    }
  }
};
FakeHmi* FakeHmi::current = nullptr;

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
  FakeHmi hmi;
  hmi.Add(u"Run", {0});
  hmi.Add(u"Level", {1, 0, 0.5});
  hmi.Add(u"Big", {1, 0, 123456789.0});
  hmi.Add(u"Label", {2, 0, 0, u"ab<c"});
  hmi.Add(u"Odd", {7});
  hmi.Start();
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
  const std::u16string& stored = hmi.points[u"Label"].text;
  EXPECT_EQ(stored.size(), 2027u);
  EXPECT_EQ(stored.find_first_not_of(u'x'), std::u16string::npos);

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
  FakeHmi hmi;
  hmi.Add(u"One", {1, 0, 1.0});
  hmi.Add(u"Two", {1, 0, 2.0});
  hmi.Start();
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
  EXPECT_EQ(hmi.points[u"One"].analog, 1.0);
  EXPECT_EQ(hmi.points[u"Two"].analog, 2.0);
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
