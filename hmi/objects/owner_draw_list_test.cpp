// The owner-drawn alarm list: key order of its rows (against a plain walk over the rows), its columns in
// full-width and fitted mode, its text export (against the export that tools/projgen/alarm_list_export.py
// works out), its painting into a context (a golden picture and pixel checks), blinking, row heights, and
// how clicks, keys and selections reach its owner and the browser dialog.
//
// QZ_UPDATE_GOLDEN=1 writes the golden picture anew instead of comparing (look at it before keeping it).
#include "hmi/objects/owner_draw_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/objects/translated_text.h"
#include "platform/controls/controls.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace hmi {
namespace owner_draw_list_test {

using platform::ColorRef;
using platform::Rect;
using platform::WindowId;

const std::filesystem::path kTestData = QZ_OWNER_DRAW_LIST_TESTDATA;
constexpr int32_t kAllIds[kOwnerDrawListColumns] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr ColorRef kGrey = platform::rgb(128, 128, 128);
constexpr ColorRef kMagenta = platform::rgb(255, 0, 255);

class FakeOwner : public IOwnerDrawListOwner {
 public:
  void OpenAlarmBrowser() override { ++opened; }
  int opened = 0;
};

class FakeBrowser : public IAlarmBrowserLink {
 public:
  void OnBrowserSelectionMoved() override { ++selectionMoved; }
  void RefreshBrowserNavAndAck() override { ++refreshed; }
  void UpdateBrowserAckButtons() override { ++ackUpdated; }
  int selectionMoved = 0;
  int refreshed = 0;
  int ackUpdated = 0;
};

void Pump() { testing::PumpMessages(); }

void Click(WindowId w, int x, int y) {
  const platform::Point p = platform::clientToScreen(w, platform::Point{x, y});
  platform::injectMouse(platform::MouseAction::kLeftDown, p);
  platform::injectMouse(platform::MouseAction::kLeftUp, p);
  Pump();
}

// One line of the list's texts: the texts by column id.
struct RowTexts {
  std::array<std::u16string, kOwnerDrawListColumns> texts;
  std::array<const char16_t*, kOwnerDrawListColumns> Pointers() const {
    std::array<const char16_t*, kOwnerDrawListColumns> p{};
    for (size_t i = 0; i < texts.size(); ++i) p[i] = texts[i].c_str();
    return p;
  }
};

RowTexts Texts(std::initializer_list<std::pair<int, std::u16string>> cells) {
  RowTexts t;
  for (const auto& [id, text] : cells) t.texts[size_t(id)] = text;
  return t;
}

void* NewObject() { return CMemoryPool::Alloc(16); }

class OwnerDrawListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSuppression_ = SetMessageBoxSuppression(nullptr);
    parent_ = testing::MakeListParent(u"OwnerDrawListTestParent");
    ASSERT_NE(parent_, platform::kNoWindow);
    platform::LogFont lf;
    lf.height = -12;
    lf.width = 6;  // an average character width of 6 pixels
    lf.setFaceName(u"DejaVu Sans");
    font_.SetLogFont(lf);
    settings_.listFont = &font_;
    settings_.openBrowserOnClick = 0;
  }
  void TearDown() override {
    list_.reset();
    platform::destroyWindow(parent_);
    Pump();
    SetMessageBoxSuppression(previousSuppression_);
  }

  // A display list (or the browser's, with a browser) at (10, 10) of the given size, set up with the
  // settings and columns of `order`.
  COwnerDrawListCtrl& Make(int cx, int cy, const int32_t* order = kAllIds, FakeBrowser* browser = nullptr,
                           int32_t showHeader = 1) {
    list_ = std::make_unique<COwnerDrawListCtrl>(parent_, &owner_, 10, 10, cx, cy,
                                                 browser ? kBrowserListControlId : kDisplayListControlId,
                                                 showHeader, browser ? 1 : 0, browser);
    EXPECT_NE(list_->GetSafeHwnd(), platform::kNoWindow);
    list_->AttachSettings(&settings_);
    list_->rowFont = font_.GetHandle();
    list_->SetupColumns(order);
    return *list_;
  }

  // The columns the list's words make: only id `id` entries, with the given words.
  void OnlyColumns(std::initializer_list<std::pair<int, uint16_t>> words) {
    std::fill(std::begin(settings_.columnWords), std::end(settings_.columnWords), uint16_t{0});
    for (const auto& [id, word] : words) settings_.columnWords[id] = word;
  }

  int Insert(uint32_t high, uint32_t low, int32_t cls = 0, const RowTexts& t = Texts({{0, u"x"}})) {
    const auto p = t.Pointers();
    void* object = NewObject();
    const int row = list_->InsertRow(p.data(), high, low, kAllIds, cls, object);
    if (row < 0) CMemoryPool::Free(object);  // a refused row leaves its object to the caller
    return row;
  }

  std::vector<std::pair<uint32_t, uint32_t>> Keys() const {
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (int i = 0; i < list_->GetRowCount(); ++i) {
      const ListRowRecord* r = list_->GetRowData(i);
      keys.emplace_back(r ? r->keyHigh : 0xDEAD, r ? r->keyLow : 0xDEAD);
    }
    return keys;
  }

  Rect RowRect(int row) const {
    Rect r{platform::kListViewRectBounds, 0, 0, 0};
    platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgGetItemRect, static_cast<platform::WParam>(row),
                          reinterpret_cast<platform::LParam>(&r));
    return r;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  WindowId parent_ = platform::kNoWindow;
  CGraphicFontEx font_;
  AlarmListSettings settings_;
  FakeOwner owner_;
  std::unique_ptr<COwnerDrawListCtrl> list_;
};

// ---------------------------------------------------------------------------
// Key order.

TEST_F(OwnerDrawListTest, RowsStayInDescendingKeyOrderWhateverTheOrderOfInsertion) {
  using Key = std::pair<uint32_t, uint32_t>;
  std::vector<Key> keys = {{5, 1}, {5, 0}, {4, 9}};
  std::sort(keys.begin(), keys.end());
  do {
    Make(400, 200);
    for (const Key& k : keys) EXPECT_GE(Insert(k.first, k.second), 0);
    EXPECT_EQ(Keys(), (std::vector<Key>{{5, 1}, {5, 0}, {4, 9}}))
        << "inserted " << keys[0].first << "," << keys[0].second << " " << keys[1].first << "," << keys[1].second
        << " " << keys[2].first << "," << keys[2].second;
  } while (std::next_permutation(keys.begin(), keys.end()));

  // A second (5, 0) goes in front of the first.
  const ListRowRecord* first = list_->GetRowData(1);
  EXPECT_EQ(Insert(5, 0), 1);
  EXPECT_NE(list_->GetRowData(1), first);
  EXPECT_EQ(list_->GetRowData(2), first);

  // Key words compare unsigned: a key high with its top bit set sorts above 1.
  Make(400, 200);
  Insert(1, 0);
  EXPECT_EQ(Insert(0x80000000u, 0), 0);
  EXPECT_EQ(Insert(1, 0xFFFFFFFFu), 1);
  EXPECT_EQ(Keys(), (std::vector<Key>{{0x80000000u, 0}, {1, 0xFFFFFFFFu}, {1, 0}}));

  // A text row whose key is below every row's goes to the top; later rows still find their place by a
  // walk from the top, which now stops at the text row for any key.
  EXPECT_EQ(list_->InsertTextRow(u"Log restarted", 0, 0, NewObject()), 0);
  EXPECT_EQ(list_->GetCellText(0, 0), u"Log restarted");
  EXPECT_EQ(list_->GetRowData(0)->colourClass, 0);
  EXPECT_EQ(Insert(0, 5), 0);
  // A text row that finds a row with a key less than or equal to its own goes where a row would.
  EXPECT_EQ(list_->InsertTextRow(u"mid", 0, 1, nullptr), 1);
}

TEST_F(OwnerDrawListTest, RowsWithoutARecordEndTheSearchAndRefusedRowsKeepNothing) {
  Make(400, 200);
  Insert(9, 0);
  Insert(3, 0);
  // A row that another party put into the control has no record.
  platform::ListViewItem raw;
  raw.mask = platform::kListViewItemText;
  raw.item = 2;
  raw.text = const_cast<char16_t*>(u"raw");
  ASSERT_EQ(platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgInsertItem, 0,
                                  reinterpret_cast<platform::LParam>(&raw)),
            2);
  EXPECT_EQ(list_->GetRowData(2), nullptr);
  EXPECT_EQ(list_->GetRowObject(2), nullptr);
  EXPECT_EQ(Insert(4, 0), 1) << "a row above the row without a record qualifies first";
  EXPECT_EQ(Insert(1, 0), -1) << "the walk meets the row without a record";
  EXPECT_EQ(list_->InsertTextRow(u"t", 0, 0, nullptr), -1);
  EXPECT_EQ(list_->GetRowCount(), 4);

  // No shown column: nothing is inserted and nothing is kept (the object stays the caller's).
  OnlyColumns({{0, 0x0009}, {1, 0x8000}});
  [[maybe_unused]] const auto before = CMemoryPool::GetStatistics().allocations;
  const auto t = Texts({{0, u"a"}});
  EXPECT_EQ(list_->InsertRow(t.Pointers().data(), 50, 0, kAllIds, 0, nullptr), -1);
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_EQ(CMemoryPool::GetStatistics().allocations, before);
#endif
  EXPECT_EQ(list_->GetRowCount(), 4);
}

// The list's order against a plain walk over a model of its rows, through a long random mix of
// insertions, text rows, rows without a record and deletions.
TEST_F(OwnerDrawListTest, InsertionPositionsMatchAWalkFromTheTopThroughAnyMixOfChanges) {
  Make(400, 200);
  struct ModelRow {
    std::optional<uint64_t> key;  // none: no record
  };
  std::vector<ModelRow> model;
  auto walk = [&model](uint64_t key, bool* none) -> int {
    for (size_t i = 0; i < model.size(); ++i) {
      if (!model[i].key) return -1;
      if (key >= *model[i].key) return static_cast<int>(i);
    }
    *none = true;
    return static_cast<int>(model.size());
  };
  std::mt19937 random(20261219);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 3000; ++step) {
    const int op = pick(20);
    // Few distinct keys, so that equal keys meet often; both words matter.
    const uint32_t high = static_cast<uint32_t>(pick(4)) | (pick(8) == 0 ? 0x80000000u : 0u);
    const uint32_t low = static_cast<uint32_t>(pick(3));
    const uint64_t key = (uint64_t{high} << 32) | low;
    if (op < 12) {
      bool none = false;
      const int expected = walk(key, &none);
      ASSERT_EQ(Insert(high, low), expected) << "step " << step;
      if (expected >= 0) model.insert(model.begin() + expected, ModelRow{key});
    } else if (op < 14) {
      bool none = false;
      int expected = walk(key, &none);
      if (expected >= 0 && none) expected = 0;
      ASSERT_EQ(list_->InsertTextRow(u"t", high, low, nullptr), expected) << "step " << step;
      if (expected >= 0) model.insert(model.begin() + expected, ModelRow{key});
    } else if (op == 14 && pick(6) == 0) {
      const int at = pick(static_cast<int>(model.size()) + 1);
      platform::ListViewItem raw;
      raw.mask = platform::kListViewItemText;
      raw.item = at;
      raw.text = const_cast<char16_t*>(u"raw");
      ASSERT_EQ(platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgInsertItem, 0,
                                      reinterpret_cast<platform::LParam>(&raw)),
                at);
      model.insert(model.begin() + at, ModelRow{});
    } else if (!model.empty()) {
      const int at = pick(static_cast<int>(model.size()));
      list_->DeleteRow(at);
      model.erase(model.begin() + at);
    }
    ASSERT_EQ(list_->GetRowCount(), static_cast<int>(model.size())) << "step " << step;
  }
  for (size_t i = 0; i < model.size(); ++i) {
    const ListRowRecord* r = list_->GetRowData(static_cast<int>(i));
    ASSERT_EQ(r != nullptr, model[i].key.has_value()) << i;
    if (r) {
      EXPECT_EQ((uint64_t{r->keyHigh} << 32) | r->keyLow, *model[i].key) << i;
    }
  }
  list_->DeleteAllRows();
  EXPECT_EQ(list_->GetRowCount(), 0);
  bool none = false;
  model.clear();
  EXPECT_EQ(Insert(1, 1), walk(1, &none));
}

TEST_F(OwnerDrawListTest, DeletingRowsReturnsTheirRecordsAndObjectsToThePool) {
  Make(400, 200);
  for (uint32_t k = 0; k < 4; ++k) Insert(k, 0);
  [[maybe_unused]] const auto before = CMemoryPool::GetStatistics().frees;
  list_->DeleteRow(1);
  list_->DeleteRow(7);  // no such row: nothing
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_EQ(CMemoryPool::GetStatistics().frees, before + 2) << "the record and the object";
#endif
  EXPECT_EQ(list_->GetRowCount(), 3);
  // Deleted through the control by another party: the same.
  platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgDeleteItem, 0);
  platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgDeleteAllItems);
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_EQ(CMemoryPool::GetStatistics().frees, before + 8);
#endif
  EXPECT_EQ(list_->GetRowCount(), 0);
  EXPECT_EQ(Insert(2, 0), 0) << "the key index was emptied with the rows";
  // The rows left when the window goes are freed with it (the sanitizer build sees a leak otherwise).
  Insert(1, 0);
  platform::destroyWindow(list_->GetSafeHwnd());
  EXPECT_EQ(list_->GetSafeHwnd(), platform::kNoWindow);
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
  EXPECT_EQ(CMemoryPool::GetStatistics().frees, before + 12);
#endif
}

// ---------------------------------------------------------------------------
// Columns.

TEST_F(OwnerDrawListTest, ColumnsComeFromShownWordsWithAWidthAndFitTheListWhenNotScrolling) {
  struct Case {
    const char* what;
    int32_t horizontalScrolling;
    int32_t openBrowserOnClick;
    bool inBrowser;
    std::vector<int> widths;  // the columns of the control, the filler included
    int count;
  };
  // 10, 20 and 30 characters at 6 pixels in a list 150 pixels wide: 129 available; 67 (with the first
  // column's extra pixel) leaves 62, 126 does not fit and takes the 62, the third is not made.
  const Case cases[] = {
      {"fitted", 0, 0, false, {67, 62}, 2},
      {"full width", 1, 0, false, {67, 126, 186}, 3},
      {"the browser's list opening on click is full width", 0, 1, true, {67, 126, 186}, 3},
      {"the display's list opening on click is fitted", 0, 1, false, {67, 62}, 2},
  };
  const int32_t order[kOwnerDrawListColumns] = {3, 8, 9, 0, 1, 2, 4, 5, 6, 7, 10, 11};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnlyColumns({{3, 0x800A}, {8, 0x8014}, {9, 0x801E}, {0, 0x0008}, {1, 0x8000}});
    settings_.horizontalScrolling = c.horizontalScrolling;
    settings_.openBrowserOnClick = c.openBrowserOnClick;
    FakeBrowser browser;
    Make(150, 100, order, c.inBrowser ? &browser : nullptr);
    EXPECT_EQ(list_->GetAverageCharWidth(), 6);
    std::vector<int> widths;
    for (int k = 0; k < 5; ++k) {
      const auto w = static_cast<int>(
          platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgGetColumnWidth, static_cast<platform::WParam>(k)));
      platform::ListViewColumn col;
      char16_t title[32] = {};
      col.mask = platform::kListViewColumnText;
      col.text = title;
      col.textMax = 32;
      if (platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgGetColumn, static_cast<platform::WParam>(k),
                                reinterpret_cast<platform::LParam>(&col)) == 0)
        break;
      widths.push_back(w);
    }
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(list_->GetColumnCount(), c.count);
    const std::vector<std::u16string> titles = {u"Kind", u"Group", u"Value"};
    EXPECT_EQ(list_->GetColumnTitles(), std::vector<std::u16string>(titles.begin(), titles.begin() + c.count));
    const std::vector<int32_t> exportWidths = {12, 22, 32};
    EXPECT_EQ(list_->GetExportWidths(), std::vector<int32_t>(exportWidths.begin(), exportWidths.begin() + c.count));
    // Rows fill the columns there are (all shown ones when scrolling).
    const auto t = Texts({{3, u"K"}, {8, u"G"}, {9, u"V"}});
    ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 1, 0, order, 0, nullptr), 0);
    EXPECT_EQ(list_->GetCellText(0, 1), u"G");
    EXPECT_EQ(list_->GetCellText(0, 2), c.count == 3 ? u"V" : u"");
  }

  // A wide list gets a filler column, titled " ", that is not counted.
  settings_.horizontalScrolling = 0;
  Make(500, 100, order);
  EXPECT_EQ(list_->GetColumnCount(), 3);
  EXPECT_EQ(list_->GetTotalColumnWidth(), 67 + 126 + 186);
  EXPECT_EQ(platform::sendMessage(list_->GetSafeHwnd(), platform::kListViewMsgGetColumnWidth, 3), 500 - 21 - 379);
  // Only the counted columns take cells; hidden and empty columns take no text.
  const auto t = Texts({{3, u"K"}, {8, u"G"}, {9, u"V"}, {0, u"hidden"}, {1, u"empty"}});
  ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 1, 0, order, 0, nullptr), 0);
  EXPECT_EQ(list_->GetCellText(0, 0), u"K");
  EXPECT_EQ(list_->GetCellText(0, 2), u"V");
  EXPECT_EQ(list_->GetCellText(0, 3), u"");
  EXPECT_EQ(list_->GetLineLength(), 12 + 22 + 32 + 3);
}

TEST_F(OwnerDrawListTest, TheHeaderTakesNoButtonsAndHidesOnlyForADisplayWithoutTitles) {
  Make(300, 100, kAllIds, nullptr, 0);
  EXPECT_TRUE(platform::windowLong(list_->GetSafeHwnd(), platform::kWindowLongStyle) &
              platform::kListViewStyleNoColumnHeader);
  const auto style = static_cast<uint32_t>(platform::windowLong(list_->GetHeader(), platform::kWindowLongStyle));
  EXPECT_EQ(style & (platform::kHeaderStyleButtons | platform::kHeaderStyleHotTrack | platform::kHeaderStyleDragDrop),
            0u);
  EXPECT_TRUE(style & platform::kHeaderStyleFullDrag);
  FakeBrowser browser;
  Make(300, 100, kAllIds, &browser, 0);
  EXPECT_FALSE(platform::windowLong(list_->GetSafeHwnd(), platform::kWindowLongStyle) &
               platform::kListViewStyleNoColumnHeader)
      << "the browser's list always shows its titles";
  const int32_t stops[] = {10, 25};
  list_->SetTabStops(2, stops);
  EXPECT_EQ(list_->GetTabStops(), (std::vector<int32_t>{20, 50}));
  list_->SetTabStops(0, stops);
  EXPECT_TRUE(list_->GetTabStops().empty());
}

// ---------------------------------------------------------------------------
// Text export.

struct Fixture {
  std::vector<std::pair<int, uint16_t>> words;
  int32_t order[kOwnerDrawListColumns] = {};
  int wrap1 = -1, wrap2 = -1;
  struct Row {
    uint32_t high, low;
    int32_t cls;
    RowTexts texts;
  };
  std::vector<Row> rows;
};

Fixture LoadFixture(const std::filesystem::path& path) {
  Fixture f;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "word") {
      int id = 0;
      std::string hex;
      s >> id >> hex;
      f.words.emplace_back(id, static_cast<uint16_t>(std::stoul(hex, nullptr, 16)));
    } else if (kind == "order") {
      for (int32_t& id : f.order) s >> id;
    } else if (kind == "wrap") {
      s >> f.wrap1 >> f.wrap2;
    } else if (kind == "row") {
      Fixture::Row r{};
      s >> r.high >> r.low >> r.cls;
      std::string rest;
      std::getline(s, rest);
      rest.erase(0, 1);
      size_t id = 0, from = 0;
      for (;;) {
        const size_t bar = rest.find('|', from);
        r.texts.texts[id++] = platform::fromUtf8(rest.substr(from, bar - from));
        if (bar == std::string::npos || id == kOwnerDrawListColumns) break;
        from = bar + 1;
      }
      f.rows.push_back(r);
    }
  }
  return f;
}

TEST_F(OwnerDrawListTest, ExportsHeaderSeparatorAndWrappedRowsAsWorkedOutApart) {
  const Fixture f = LoadFixture(kTestData / "fixture.txt");
  ASSERT_EQ(f.rows.size(), 3u);
  std::fill(std::begin(settings_.columnWords), std::end(settings_.columnWords), uint16_t{0});
  for (const auto& [id, word] : f.words) settings_.columnWords[id] = word;
  Make(600, 200, f.order);
  list_->wrapColumn1 = f.wrap1;
  list_->wrapColumn2 = f.wrap2;
  EXPECT_EQ(list_->FormatAllRows(), 0);
  EXPECT_EQ(list_->GetExportLineCount(), 0);
  for (const Fixture::Row& r : f.rows)
    ASSERT_GE(list_->InsertRow(r.texts.Pointers().data(), r.high, r.low, f.order, r.cls, nullptr), 0);
  ASSERT_EQ(list_->FormatAllRows(), 1);
  std::u16string all = list_->HeaderLine() + u"\n" + list_->SeparatorLine() + u"\n";
  for (int i = 0; i < list_->GetExportLineCount(); ++i) {
    std::u16string line;
    ASSERT_TRUE(list_->GetExportLine(i, line));
    all += line + u"\n";
  }
  std::ifstream golden(kTestData / "export.golden.txt", std::ios::binary);
  ASSERT_TRUE(golden);
  const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(platform::toUtf8(all), expected);
  std::u16string out;
  EXPECT_FALSE(list_->GetExportLine(list_->GetExportLineCount(), out));

  // The caller-buffer forms: the separator is exactly GetLineLength characters with no terminating zero,
  // the header ends with one; neither writes into a buffer that is too small (or missing).
  const auto length = static_cast<size_t>(list_->GetLineLength());
  ASSERT_EQ(length, list_->SeparatorLine().size());
  std::vector<char16_t> buffer(length + 2, u'#');
  std::vector<int32_t> widths(list_->GetColumnCount() + 1, -1);
  EXPECT_EQ(list_->BuildSeparatorLine(buffer.data(), length, widths.data(), widths.size()), 1);
  EXPECT_EQ(std::u16string(buffer.data(), length), list_->SeparatorLine());
  EXPECT_EQ(buffer[length], u'#');
  EXPECT_EQ(std::vector<int32_t>(widths.begin(), widths.end() - 1), list_->GetExportWidths());
  EXPECT_EQ(widths.back(), -1);
  std::vector<char16_t> small(length - 1, u'#');
  EXPECT_EQ(list_->BuildSeparatorLine(small.data(), small.size(), widths.data(), widths.size()), 0);
  EXPECT_EQ(list_->BuildSeparatorLine(buffer.data(), length, widths.data(), 1), 0);
  EXPECT_EQ(list_->BuildSeparatorLine(nullptr, length, widths.data(), widths.size()), 0);
  EXPECT_EQ(list_->BuildSeparatorLine(buffer.data(), length, nullptr, 0), 0);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](char16_t c) { return c == u'#'; }));
  std::fill(buffer.begin(), buffer.end(), u'#');
  EXPECT_EQ(list_->BuildHeaderLine(buffer.data(), length), 0) << "no room for the zero";
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(list_->BuildHeaderLine(buffer.data(), length + 1), 1);
  EXPECT_EQ(std::u16string(buffer.data()), list_->HeaderLine());
  EXPECT_EQ(list_->BuildHeaderLine(nullptr, 100), 0);
}

// The lines one wrapped cell takes, by text length, in a column of 10 characters (export width 12).
TEST_F(OwnerDrawListTest, AWrappedCellTakesAsManyLinesAsItsPiecesOfTheColumnWidth) {
  struct Case {
    size_t length;
    int lines;
  };
  OnlyColumns({{6, 0x800A}, {7, 0x8003}});
  const int32_t order[kOwnerDrawListColumns] = {7, 6, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  for (const Case& c : {Case{0, 1}, Case{7, 1}, Case{10, 1}, Case{11, 2}, Case{20, 2}, Case{25, 3}, Case{31, 4}}) {
    Make(400, 100, order);
    list_->wrapColumn1 = -1;
    list_->wrapColumn2 = 1;
    std::u16string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char16_t>(u'a' + i % 26);
    const auto t = Texts({{6, text}, {7, u"T"}});
    ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 1, 0, order, 0, nullptr), 0);
    list_->FormatAllRows();
    ASSERT_EQ(list_->GetExportLineCount(), c.lines) << c.length;
    std::u16string rebuilt;
    for (int i = 0; i < c.lines; ++i) {
      std::u16string line;
      list_->GetExportLine(i, line);
      ASSERT_EQ(line.size(), static_cast<size_t>(list_->GetLineLength()));
      EXPECT_EQ(line.substr(0, 6), i == 0 ? u" T   \t" : u"     \t") << "line " << i;
      rebuilt += line.substr(7, 10);
    }
    EXPECT_EQ(rebuilt.substr(0, c.length), text) << "the pieces in order";
    EXPECT_EQ(rebuilt.find_first_not_of(u' ', c.length), std::u16string::npos) << "padded with blanks";
  }
}

// ---------------------------------------------------------------------------
// Painting.

class OwnerDrawPaintTest : public OwnerDrawListTest {
 protected:
  // Three rows of classes 0, 1 and 2 in a list of 300 x 150 at (10, 10) of the parent.
  void MakeThreeRows() {
    OnlyColumns({{0, 0x8008}, {7, 0x800A}, {6, 0x800E}});
    const int32_t order[kOwnerDrawListColumns] = {0, 7, 6, 1, 2, 3, 4, 5, 8, 9, 10, 11};
    settings_.horizontalScrolling = 0;
    settings_.linesPerRow = 2;
    Make(300, 150, order);
    list_->wrapColumn1 = 2;
    list_->wrapColumn2 = -1;
    const RowTexts rows[] = {
        Texts({{0, u"19.12.26"}, {7, u"Pump_1"}, {6, u"Level high in tank 3"}}),
        Texts({{0, u"19.12.26"}, {7, u"Valve_7"}, {6, u"Valve stuck open"}}),
        Texts({{0, u"18.12.26"}, {7, u"Fan_2"}, {6, u"Motor warm"}}),
    };
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(list_->InsertRow(rows[i].Pointers().data(), 10 - static_cast<uint32_t>(i), 0, order, i, nullptr), i);
  }

  // Paints the list into a white picture of its client area plus room for the scroll bar pictures.
  void PaintIntoContext(bool clear = true) {
    if (!dc_) {
      dc_ = platform::DeviceContext::createCompatible(nullptr);
      dc_->selectBitmap(platform::Bitmap::create(kWidth, kHeight, 32));
    }
    if (clear) dc_->fillRect(Rect{0, 0, kWidth, kHeight}, *platform::Brush::createSolid(platform::rgb(255, 255, 255)));
    list_->paintIntoContext = 1;
    platform::sendMessage(list_->GetSafeHwnd(), platform::kMsgPaint, reinterpret_cast<platform::WParam>(dc_.get()));
    list_->paintIntoContext = 0;
  }

  ColorRef Pixel(int x, int y) const { return dc_->getPixel(x, y) & 0xFFFFFF; }
  // A point of row `row` left of its text (the text starts 3 pixels into the column).
  platform::Point BackPoint(int row) const {
    const Rect r = RowRect(row);
    return {r.left + 1, r.top + r.height() / 2};
  }
  ColorRef Back(int row) const {
    const platform::Point p = BackPoint(row);
    return Pixel(p.x, p.y);
  }
  // Pixels of exactly `colour` inside row `row`.
  int Count(int row, ColorRef colour) const {
    const Rect r = RowRect(row);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = std::max(0, r.left); x < r.right; ++x) n += Pixel(x, y) == colour;
    return n;
  }

  static constexpr int kWidth = 340;
  static constexpr int kHeight = 190;
  std::unique_ptr<platform::DeviceContext> dc_;
};

TEST_F(OwnerDrawPaintTest, PaintsItsRowsIntoAContextInTheirClassColoursAndMatchesTheGoldenPicture) {
  MakeThreeRows();
  const int line = list_->GetLineHeight();
  ASSERT_GT(line, 0);
  EXPECT_EQ(RowRect(0).height(), 2 * line) << "two lines per row";
  list_->SelectRow(1);
  PaintIntoContext();
  for (int row = 0; row < 3; ++row) {
    const AlarmColourClass& c = settings_.colourClasses[row];
    EXPECT_EQ(Back(row), c.backColour) << "row " << row;
    EXPECT_GT(Count(row, c.textColour), 10) << "row " << row << " shows its text in its class's colour";
    for (int other = 0; other < 3; ++other)
      if (settings_.colourClasses[other].textColour != c.textColour) {
        EXPECT_EQ(Count(row, settings_.colourClasses[other].textColour), 0) << row << " " << other;
      }
  }
  EXPECT_EQ(Pixel(100, RowRect(2).bottom + 5), kGrey) << "the list's background below the rows";
  EXPECT_EQ(Pixel(297, RowRect(0).top + 5), kGrey) << "and right of the columns";
  EXPECT_EQ(Count(1, platform::systemColor(platform::kColorHighlight)), 0) << "selected, but no click yet";
  // The wrap column shows its text over both lines of the row; the others keep to one.
  const Rect r0 = RowRect(0);
  int secondLine = 0;
  for (int y = r0.top + line; y < r0.bottom; ++y)
    for (int x = r0.left; x < r0.right; ++x) secondLine += Pixel(x, y) == settings_.colourClasses[0].textColour;
  EXPECT_GT(secondLine, 5) << "\"Level high in tank 3\" wraps";
  // The header's titles are drawn at the top, the scroll bar picture right of the list (the parent is
  // wider), none below (no horizontal scrolling).
  int titleInk = 0;
  for (int y = 3; y < 3 + line; ++y)
    for (int x = 0; x < 100; ++x) titleInk += Pixel(x, y) != platform::rgb(255, 255, 255);
  EXPECT_GT(titleInk, 20);
  const Rect client = platform::clientRect(list_->GetSafeHwnd());
  EXPECT_EQ(Pixel(client.right + 10, client.bottom / 2), platform::rgb(255, 255, 255)) << "the track";
  EXPECT_EQ(Pixel(client.right + 10, 2), platform::systemColor(platform::kColorButtonFace)) << "the up arrow box";
  EXPECT_EQ(Pixel(client.right / 2, client.bottom + 8), platform::rgb(255, 255, 255)) << "no horizontal bar";

  // A click shows the selected row highlighted.
  Click(list_->GetSafeHwnd(), 30, RowRect(1).top + 4);
  EXPECT_EQ(list_->GetFirstSelected(), 1);
  EXPECT_EQ(list_->userClicked, 1);
  PaintIntoContext();
  EXPECT_EQ(Back(1), platform::systemColor(platform::kColorHighlight));
  EXPECT_GT(Count(1, platform::systemColor(platform::kColorHighlightText)), 10);
  EXPECT_EQ(Back(0), settings_.colourClasses[0].backColour);

  const std::filesystem::path golden = kTestData / "painted.png";
  std::string error;
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(platform::savePng(*dc_->bitmap(), nullptr, golden, &error)) << error;
  } else {
    platform::BitmapPtr expected = platform::loadPng(golden, &error);
    ASSERT_TRUE(expected) << error << "; run with QZ_UPDATE_GOLDEN=1 and look at it";
    ASSERT_EQ(expected->width(), kWidth);
    ASSERT_EQ(expected->height(), kHeight);
    auto other = platform::DeviceContext::createCompatible(nullptr);
    other->selectBitmap(expected);
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) differing += (other->getPixel(x, y) & 0xFFFFFF) != Pixel(x, y);
    EXPECT_EQ(differing, 0) << "pixels differ from " << golden;
  }

  // A new row takes the highlight away until the next click; the selected row keeps its focus frame.
  const auto t = Texts({{0, u"20.12.26"}, {7, u"New"}, {6, u"x"}});
  const int32_t order[kOwnerDrawListColumns] = {0, 7, 6, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 20, 0, order, 0, nullptr), 0);
  EXPECT_EQ(list_->userClicked, 0);
  EXPECT_EQ(list_->GetFirstSelected(), 2);
  PaintIntoContext();
  EXPECT_EQ(Back(2), settings_.colourClasses[1].backColour);
  EXPECT_EQ(Count(2, platform::systemColor(platform::kColorHighlight)), 0);
  const Rect r2 = RowRect(2);
  int frame = 0;
  for (int x = r2.left; x < r2.right; ++x) frame += Pixel(x, r2.top) != settings_.colourClasses[1].backColour;
  EXPECT_GT(frame, (r2.right - r2.left) / 4) << "the focus frame's dots along the top";
}

TEST_F(OwnerDrawPaintTest, ABlinkTickRepaintsOnlyTheRowsWhoseClassBlinks) {
  settings_.colourClasses[1].textBlinks = 1;
  settings_.colourClasses[2].backBlinks = 1;
  MakeThreeRows();
  EXPECT_EQ(list_->HasBlinkingClasses(), 1);
  PaintIntoContext();
  const AlarmColourClass& c1 = settings_.colourClasses[1];
  const AlarmColourClass& c2 = settings_.colourClasses[2];
  ASSERT_GT(Count(1, c1.textColour), 10);
  // The off phase, over a picture painted over in magenta: steady rows are left alone.
  dc_->fillRect(Rect{0, 0, kWidth, kHeight}, *platform::Brush::createSolid(kMagenta));
  list_->blinkPhase = 0;
  list_->blinkOnlyRepaint = 1;
  PaintIntoContext(false);
  EXPECT_EQ(list_->blinkOnlyRepaint, 0) << "the paint clears the flag";
  EXPECT_EQ(Back(0), kMagenta) << "class 0 does not blink";
  EXPECT_EQ(Count(0, settings_.colourClasses[0].textColour), 0);
  EXPECT_EQ(Back(1), c1.backColour) << "class 1 repainted";
  EXPECT_EQ(Count(1, c1.textColour), 0) << "its text is drawn in the colour it stands on";
  EXPECT_EQ(Back(2), kGrey) << "class 2's background is off: the list's background";
  EXPECT_GT(Count(2, c2.textColour), 10) << "its text stays on";
  // The on phase of a full repaint brings everything back.
  list_->blinkPhase = 1;
  PaintIntoContext();
  EXPECT_EQ(Back(0), settings_.colourClasses[0].backColour);
  EXPECT_GT(Count(1, c1.textColour), 10);
  EXPECT_EQ(Back(2), c2.backColour);

  settings_.colourClasses[1].textBlinks = 0;
  settings_.colourClasses[2].backBlinks = 0;
  EXPECT_EQ(list_->HasBlinkingClasses(), 0);

  // A colour class outside 0-3 is drawn as class 0.
  list_->DeleteAllRows();
  const auto t = Texts({{0, u"x"}});
  const int32_t order[kOwnerDrawListColumns] = {0, 7, 6, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 1, 0, order, 9, nullptr), 0);
  ASSERT_EQ(list_->InsertRow(t.Pointers().data(), 0, 0, order, -1, nullptr), 1);
  PaintIntoContext();
  EXPECT_EQ(Back(0), settings_.colourClasses[0].backColour);
  EXPECT_EQ(Back(1), settings_.colourClasses[0].backColour);
}

// With horizontal scrolling the picture has a horizontal scroll bar under the list; without a wider
// parent, no vertical one.
TEST_F(OwnerDrawPaintTest, IntoAContextTheScrollBarPicturesFollowScrollingAndTheParentsWidth) {
  const platform::ColorRef face = platform::systemColor(platform::kColorButtonFace);
  struct Case {
    int32_t scrolling;
    int parentWidth;
    bool bottomBar, rightBar;
  };
  for (const Case& c : {Case{1, 640, true, true}, Case{0, 640, false, true}, Case{1, 310, true, false}}) {
    SCOPED_TRACE(std::to_string(c.scrolling) + " " + std::to_string(c.parentWidth));
    list_.reset();
    platform::setWindowPos(parent_, platform::kNoWindow, 0, 0, c.parentWidth, 480,
                           platform::kPosNoMove | platform::kPosNoZOrder);
    MakeThreeRows();
    settings_.horizontalScrolling = c.scrolling;
    list_->AttachSettings(&settings_);
    PaintIntoContext();
    const Rect client = platform::clientRect(list_->GetSafeHwnd());
    const int below = client.bottom + 8;
    EXPECT_EQ(Pixel(client.right / 2, below), platform::rgb(255, 255, 255)) << "the track, or nothing";
    // Inside the boxes' raised edges, away from their arrows.
    EXPECT_EQ(Pixel(4, client.bottom + 4) == face, c.bottomBar) << "the left arrow box";
    EXPECT_EQ(Pixel(client.right - 16, client.bottom + 4) == face, c.bottomBar) << "the right arrow box";
    EXPECT_EQ(Pixel(client.right + 4, client.bottom - 16) == face, c.rightBar) << "the down arrow box";
  }
}

TEST_F(OwnerDrawPaintTest, TheWindowIsErasedInTheListBackground) {
  MakeThreeRows();
  list_->blinkOnlyRepaint = 1;
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(300, 150, 32));
  EXPECT_EQ(platform::sendMessage(list_->GetSafeHwnd(), platform::kMsgEraseBackground,
                                  reinterpret_cast<platform::WParam>(dc.get())),
            1);
  EXPECT_EQ(dc->getPixel(5, 140) & 0xFFFFFF, kGrey);
  EXPECT_EQ(list_->blinkOnlyRepaint, 0);
  // On the screen: the rows in their colours, the rest in the background.
  platform::invalidateRect(list_->GetSafeHwnd(), nullptr, true);
  Pump();
  const Rect r = RowRect(2);
  const platform::Point p = platform::clientToScreen(list_->GetSafeHwnd(), platform::Point{r.left + 1, r.top + 5});
  EXPECT_EQ(platform::screenPixel(p.x, p.y) & 0xFFFFFF, settings_.colourClasses[2].backColour);
  const platform::Point q = platform::clientToScreen(list_->GetSafeHwnd(), platform::Point{100, r.bottom + 5});
  EXPECT_EQ(platform::screenPixel(q.x, q.y) & 0xFFFFFF, kGrey);
  // Painting the rows leaves nothing to paint: the row height is asked for again only when it changes.
  Rect pending;
  EXPECT_FALSE(platform::updateRect(list_->GetSafeHwnd(), &pending));
  settings_.linesPerRow = 1;
  platform::invalidateRect(list_->GetSafeHwnd(), nullptr, false);
  Pump();
  EXPECT_EQ(RowRect(0).height(), list_->GetLineHeight()) << "a changed height takes effect at the next paint";
  EXPECT_FALSE(platform::updateRect(list_->GetSafeHwnd(), &pending));
}

// ---------------------------------------------------------------------------
// Row heights.

TEST_F(OwnerDrawListTest, RowsAreAsManyLinesHighAsTheSettingsAskAndTheListHolds) {
  struct Case {
    int cy;
    int32_t lines;
    int32_t headers;
    int32_t scrolling;
    int expectedLines;  // -1: the control's fallback of 20 pixels
  };
  for (const Case& c : {Case{200, 3, 1, 1, 3}, Case{200, 1, 1, 1, 1}, Case{60, 4, 1, 1, 0}, Case{60, 4, 0, 0, 0},
                        Case{60, 0, 1, 1, -1}}) {
    settings_.linesPerRow = c.lines;
    settings_.showHeaders = c.headers;
    settings_.horizontalScrolling = c.scrolling;
    Make(300, c.cy);
    const int h = list_->GetLineHeight();
    ASSERT_GT(h, 0);
    int expected = c.expectedLines;
    if (expected == 0) expected = std::min((c.cy - 16 * c.headers - 16 * c.scrolling) / h, c.lines);
    Insert(1, 0);
    const int height = RowRect(0).height();
    if (expected < 0) {
      EXPECT_EQ(height, 20) << c.cy << " " << c.lines;
    } else {
      EXPECT_EQ(height, expected * h) << c.cy << " " << c.lines;
      EXPECT_EQ(list_->GetRowHeight(), expected * h);
    }
  }
}

// ---------------------------------------------------------------------------
// Clicks, keys and selections.

TEST_F(OwnerDrawListTest, ClicksKeysAndSelectionsReachTheOwnerAndTheBrowser) {
  struct Case {
    bool inBrowser;
    int32_t openOnClick;
    int opened;          // by a click on the list, then one on the header
    int refreshed;       // browser: by the click on the list
    int selectionMoved;  // browser: by SelectRow
    int ackUpdated;      // browser: by InsertRow
  };
  for (const Case& c : {Case{false, 1, 2, 0, 0, 0}, Case{false, 0, 0, 0, 0, 0}, Case{true, 1, 0, 1, 1, 2},
                        Case{true, 0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(std::string(c.inBrowser ? "browser" : "display") + (c.openOnClick ? ", open on click" : ""));
    settings_.openBrowserOnClick = c.openOnClick;
    owner_.opened = 0;
    FakeBrowser browser;
    Make(300, 150, kAllIds, c.inBrowser ? &browser : nullptr);
    Insert(2, 0);
    Insert(1, 0);
    list_->SelectRow(0);
    Click(list_->GetSafeHwnd(), 20, RowRect(1).top + 3);
    EXPECT_EQ(list_->userClicked, 1);
    EXPECT_EQ(list_->GetFirstSelected(), 1) << "the click selects as the control does";
    Click(list_->GetHeader(), 20, 5);
    EXPECT_EQ(owner_.opened, c.opened);
    EXPECT_EQ(browser.refreshed, c.refreshed);
    EXPECT_EQ(browser.selectionMoved, c.selectionMoved);
    EXPECT_EQ(browser.ackUpdated, c.ackUpdated);
  }

  // Keys: the row keys stay in the list; any other key sends the focus to the parent.
  Make(300, 150);
  Insert(2, 0);
  Insert(1, 0);
  const WindowId w = list_->GetSafeHwnd();
  platform::setFocus(w);
  platform::sendMessage(w, platform::kMsgKeyDown, platform::kKeyDown);
  EXPECT_EQ(platform::focusWindow(), w);
  EXPECT_EQ(list_->GetFirstSelected(), 0) << "the control's own handling came first";
  platform::sendMessage(w, platform::kMsgKeyDown, platform::kKeyHome);
  EXPECT_EQ(platform::focusWindow(), parent_);
  // Moving the pointer over the list does nothing; a header change is allowed.
  EXPECT_EQ(platform::sendMessage(w, platform::kMsgMouseMove, platform::kMouseLeft, platform::packPoint(5, 40)), 0);
  platform::HeaderNotify n;
  n.header.from = list_->GetHeader();
  n.header.code = platform::kHeaderNotifyItemChanging;
  EXPECT_EQ(platform::sendMessage(w, platform::kMsgNotify, 0, reinterpret_cast<platform::LParam>(&n)), 0);
  // Scrolling to a row: nothing for a negative row.
  list_->ScrollToRow(-1, false);
  list_->ScrollToRow(1, true);
  EXPECT_EQ(platform::sendMessage(w, platform::kListViewMsgGetTopIndex), 0);
}

TEST_F(OwnerDrawListTest, TitlesAreTranslatedAndRetitlingAfterALanguageChangeFetchesThemAgain) {
  std::filesystem::create_directories(panel_.root() / "Project" / "Languages");
  std::filesystem::copy_file(std::filesystem::path(QZ_OWNER_DRAW_LIST_LANGUAGES) / "GERMAN.LNG",
                             panel_.root() / "Project" / "Languages" / "GERMAN.LNG");
  ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
  SetTranslationDisabled(0);
  OnlyColumns({{5, 0x8004}, {9, 0x8008}});
  const int32_t order[kOwnerDrawListColumns] = {9, 5, 0, 1, 2, 3, 4, 6, 7, 8, 10, 11};
  Make(300, 100, order);
  auto headerTitle = [this](int k) {
    char16_t title[32] = {};
    platform::HeaderItem item;
    item.mask = platform::kHeaderItemText;
    item.text = title;
    item.textMax = 32;
    platform::sendMessage(list_->GetHeader(), platform::kHeaderMsgGetItem, static_cast<platform::WParam>(k),
                          reinterpret_cast<platform::LParam>(&item));
    return std::u16string(title);
  };
  EXPECT_EQ(list_->GetColumnTitles(), (std::vector<std::u16string>{u"Value", u"Priority"}));
  EXPECT_EQ(list_->HeaderLine(), u" Value    \t Prio \t");
  ASSERT_EQ(LoadLanguageFile(u"german"), 1);
  list_->RetitleColumns(order);
  EXPECT_EQ(list_->GetColumnCount(), 2);
  EXPECT_EQ(headerTitle(0), u"Wert");
  EXPECT_EQ(headerTitle(1), u"Rang");
  EXPECT_EQ(headerTitle(2), u" ") << "the filler keeps its blank";
  EXPECT_EQ(list_->HeaderLine(), u" Wert     \t Rang \t") << "the export follows the new titles";
  // A list made while the language is in force takes the translations at once.
  Make(300, 100, order);
  EXPECT_EQ(list_->GetColumnTitles(), (std::vector<std::u16string>{u"Wert", u"Rang"}));
  LoadLanguageFile(u"");
  FreePaths();
}

}  // namespace owner_draw_list_test
}  // namespace hmi
