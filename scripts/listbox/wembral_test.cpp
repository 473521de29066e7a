// Wembral through its plug-in on the recording main window, which plays one list box "List1": the request
// each function sends (operation, name, index, text, item data, buffer size), the results it makes of the
// answer, and the tag reads and writes of the two text functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/control_window_services.h"
#include "hmi/tags/tag_requests.h"
#include "platform/text/ustring.h"
#include "scripts/logging/small_library_testing.h"

namespace {

using namespace small_library_test;

// What the box saw of one request.
struct Seen {
  uint32_t operation;
  std::u16string name;
  int32_t number;
  int32_t data;
  std::u16string text;
  // The case table leaves this unchecked; only the lbGetString test compares it.
  uint32_t textSize;
};

// Stands in for the HMI's side of the exchange. Each list box request is recorded in seen_ as it
// arrived, and only then does Play change the box and write the answer into the same request
// structure. A test can therefore compare three things: the script result, the request in seen_,
// and the tag messages from Received.
class WembralTest : public SmallLibraryTest {
 protected:
  WembralTest() : SmallLibraryTest("Wembral.xjs") {}
  void SetUp() override {
    SmallLibraryTest::SetUp();
    fake_.respond = [this](Record& r) -> std::optional<intptr_t> {
      if (r.message == hmi::WMR_READTAGS) {
        auto* read = reinterpret_cast<hmi::TagReadRequest*>(r.lParam);
        // Kept in the record because the tests look at the tag's id there, after the call has
        // returned.
        r.tagId = read->id;
        const auto tag = tagTypes_.find(read->id);
        // An id missing from the map, such as 77, leaves the request's found field as the library
        // sent it.
        if (tag != tagTypes_.end()) {
          read->found = 1;
          read->type = tag->second;
        }
        return 1;
      }
      if (r.message != hmi::WMR_LISTBOX) return std::nullopt;
      auto* request = reinterpret_cast<hmi::ListBoxRequest*>(r.lParam);
      // For operations 110 and 111 the text pointer is the buffer that Play fills, so it carries
      // no input worth recording.
      const bool carriesText = r.wParam != 110 && r.wParam != 111;
      seen_.push_back({static_cast<uint32_t>(r.wParam), request->windowName, request->number, request->data,
                       carriesText && request->text ? std::u16string(request->text) : u"", request->textSize});
      // For any other control the request goes back unchanged, so the result then rests on what
      // the library had put into it. The comparison ignores case, which lets the "list1" of the
      // lbAddString case reach the box.
      if (!platform::equalsNoCase(request->windowName, u"List1")) return 0;
      Play(static_cast<int32_t>(r.wParam), *request);
      return 0;
    };
  }
  // The box: its items and their data, and the selection.
  void Play(int32_t operation, hmi::ListBoxRequest& request) {
    const auto inRange = [&](int32_t i) { return i >= 0 && i < static_cast<int32_t>(items_.size()); };
    switch (operation) {
      case 101:
        // The new item's index is the answer: with alpha and beta present, gamma becomes item 2.
        items_.push_back({request.text, 0});
        request.result = static_cast<int32_t>(items_.size()) - 1;
        break;
      case 107:
        request.result = static_cast<int32_t>(items_.size());
        break;
      case 109:
        // The answer travels in data, not in result. Stored data of 4294967295 also turns into -1
        // here, so a caller cannot tell it from a missing item.
        request.data = inRange(request.number) ? static_cast<int32_t>(items_[request.number].second) : -1;
        break;
      case 110:
      case 111: {
        const int32_t i = operation == 110 ? request.number : selection_;
        // An index outside the items, or a selection of -1, leaves both buffer and result
        // untouched.
        if (!inRange(i)) break;
        const std::u16string& text = items_[i].first;
        // One character is kept for the terminating zero, so the size must be at least 1. A text
        // of 600 characters in a buffer of 512 is cut to 511.
        const size_t n = std::min<size_t>(text.size(), request.textSize - 1);
        std::copy_n(text.begin(), n, request.text);
        request.text[n] = 0;
        request.result = static_cast<int32_t>(n);
        break;
      }
      case 113:
        items_.clear();
        request.result = 0;
        break;
      case 115:
        // An index outside the items clears the selection instead of keeping the old one.
        selection_ = inRange(request.number) ? request.number : -1;
        request.result = selection_;
        break;
      case 116:
        if (inRange(request.number)) {
          items_[request.number].second = static_cast<uint32_t>(request.data);
          request.result = 1;
        }
        break;
      default:
        // The remaining operations are not played. The arbitrary 42 shows that the library hands
        // the box's result through unchanged.
        request.result = 42;
    }
  }
  // The tag writes that reached the window, as "id=text".
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    // Received also empties the record, so each call to Writes covers only the messages since the
    // previous look.
    for (const Record& r : Received()) {
      if (r.message == hmi::WMR_WRITETAGS) writes.push_back(std::to_string(r.tagId) + "=" + r.text);
    }
    return writes;
  }

  std::vector<std::pair<std::u16string, uint32_t>> items_ = {{u"alpha", 7}, {u"beta", 0}};
  int32_t selection_ = -1;
  std::map<int32_t, int32_t> tagTypes_ = {{1, hmi::kRequestAnalog}, {2, hmi::kRequestText}};
  std::vector<Seen> seen_;
};

// The cases run in order on one box and depend on each other: lbGetCount gives 3 because gamma was
// added first, and each stored item data is read back by a later case. Item data crosses the
// request as a signed 32-bit number, so 4000000000 is seen as -294967296 and comes back as
// 4000000000. The index 1.9 arrives as 1, cut toward zero.
TEST_F(WembralTest, EachFunctionSendsItsRequestAndGivesTheBoxsResult) {
  struct Case {
    const char* function;
    std::vector<ScriptArg> args;
    Seen request;  // name, number, data and text that the box must see
    double result;
  };
  const std::vector<Case> cases = {
      {"lbAddString", {Name(u"list1"), Text(u"gamma")}, {101, u"list1", 0, -1, u"gamma", 0}, 2},
      {"lbDeleteString", {Name(u"List1"), Text(u"beta")}, {102, u"List1", 0, -1, u"beta", 0}, 42},
      {"lbDeleteStringAtIndex", {Name(u"List1"), Number(1.9)}, {103, u"List1", 1, -1, u"", 0}, 42},
      {"lbFillWithDirectory", {Name(u"List1"), Text(u"\\Logs\\*.txt")}, {104, u"List1", 0, -1, u"\\Logs\\*.txt", 0}, 42},
      {"lbFindString", {Name(u"List1"), Text(u"al")}, {105, u"List1", 0, -1, u"al", 0}, 42},
      {"lbFindStringExact", {Name(u"List1"), Text(u"alpha")}, {106, u"List1", 0, -1, u"alpha", 0}, 42},
      {"lbGetCount", {Name(u"List1")}, {107, u"List1", 0, -1, u"", 0}, 3},
      {"lbGetCurSel", {Name(u"List1")}, {108, u"List1", 0, -1, u"", 0}, 42},
      {"lbInsertString", {Name(u"List1"), Text(u"x"), Number(-1)}, {112, u"List1", -1, -1, u"x", 0}, 42},
      {"lbSelectString", {Name(u"List1"), Text(u"beta")}, {114, u"List1", 0, -1, u"beta", 0}, 42},
      {"lbSetCurSel", {Name(u"List1"), Number(1)}, {115, u"List1", 1, -1, u"", 0}, 1},
      {"lbSetItemData", {Name(u"List1"), Number(1), Number(4294967295.0)}, {116, u"List1", 1, -1, u"", 0}, 1},
      {"lbGetItemData", {Name(u"List1"), Number(1)}, {109, u"List1", 1, -1, u"", 0}, -1},
      {"lbGetItemData", {Name(u"List1"), Number(0)}, {109, u"List1", 0, -1, u"", 0}, 7},
      {"lbSetItemData", {Name(u"List1"), Number(0), Number(4000000000.0)}, {116, u"List1", 0, -294967296, u"", 0}, 1},
      {"lbGetItemData", {Name(u"List1"), Number(0)}, {109, u"List1", 0, -1, u"", 0}, 4000000000.0},
      {"lbGetItemData", {Name(u"List1"), Number(9)}, {109, u"List1", 9, -1, u"", 0}, -1},
      {"lbEmpty", {Name(u"List1")}, {113, u"List1", 0, -1, u"", 0}, 0},
  };
  for (const Case& c : cases) {
    seen_.clear();
    EXPECT_EQ(Result(c.function, c.args), c.result) << c.function;
    // A fatal check, since the next line reads the first element.
    ASSERT_EQ(seen_.size(), 1u) << c.function;
    const Seen& s = seen_[0];
    EXPECT_EQ(s.operation, c.request.operation) << c.function;
    EXPECT_EQ(s.name, c.request.name) << c.function;
    EXPECT_EQ(s.number, c.request.number) << c.function;
    EXPECT_EQ(s.data, c.request.data) << c.function;
    EXPECT_EQ(s.text, c.request.text) << c.function;
  }
}

// Covers two kinds of refusal. A request for an unknown control is sent but changes nothing,
// giving -1, or 0 for lbEmpty. A number that does not fit is stopped in the library, before the
// box sees a request.
TEST_F(WembralTest, UnknownControlsAndBadIndexes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* f : {"lbGetCount", "lbGetCurSel"}) EXPECT_EQ(Result(f, {Name(u"Nowhere")}), -1) << f;
  EXPECT_EQ(Result("lbEmpty", {Name(u"Nowhere")}), 0);
  EXPECT_EQ(Result("lbAddString", {Name(u"Nowhere"), Text(u"x")}), -1);
  EXPECT_EQ(Result("lbGetItemData", {Name(u"Nowhere"), Number(0)}), -1);
  EXPECT_EQ(Result("lbGetString", {Name(u"Nowhere"), Number(0), Tag(2)}), -1);
  EXPECT_EQ(Result("lbGetSelString", {Name(u"Nowhere"), Tag(2)}), -1);
  // Neither the lbEmpty nor the lbAddString for the unknown control touched List1.
  EXPECT_EQ(items_.size(), 2u);
  // Indexes and item data that are no 32-bit numbers are refused before anything is sent.
  seen_.clear();
  // 3e9 lies above the largest signed 32-bit number, 2147483647, and -3e9 below the smallest.
  for (double bad : {nan, 3e9, -3e9}) {
    EXPECT_EQ(Result("lbSetCurSel", {Name(u"List1"), Number(bad)}), -1) << bad;
    EXPECT_EQ(Result("lbGetItemData", {Name(u"List1"), Number(bad)}), -1) << bad;
    EXPECT_EQ(Result("lbInsertString", {Name(u"List1"), Text(u"x"), Number(bad)}), -1) << bad;
    EXPECT_EQ(Result("lbGetString", {Name(u"List1"), Number(bad), Tag(2)}), -1) << bad;
  }
  // Item data may also use the unsigned range up to 4294967295, so the value that is too large has
  // to be 5e9 here; 3e9 would fit.
  for (double bad : {nan, 5e9, -3e9}) {
    EXPECT_EQ(Result("lbSetItemData", {Name(u"List1"), Number(0), Number(bad)}), -1) << bad;
  }
  EXPECT_TRUE(seen_.empty());
}

// The tag's type decides whether the list box is asked at all, and a text is written only when the
// box delivered one. The result is the number of characters copied, or -1, in which case the tag
// keeps its value.
TEST_F(WembralTest, TextsGoIntoTextTagsOnly) {
  // Into a numeric tag: -1, and only the tag's type was asked.
  Received();
  EXPECT_EQ(Result("lbGetString", {Name(u"List1"), Number(0), Tag(1)}), -1);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_READTAGS);
  EXPECT_EQ(got[0].tagId, 1);
  EXPECT_EQ(Result("lbGetString", {Name(u"List1"), Number(0), Tag(77)}), -1) << "an unknown tag";
  EXPECT_TRUE(Writes().empty());
  // Into a text tag: the item's text, the buffer's size given.
  seen_.clear();
  EXPECT_EQ(Result("lbGetString", {Name(u"List1"), Number(1), Tag(2)}), 4);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].textSize, 512u);
  EXPECT_EQ(Writes(), std::vector<std::string>{"2=beta"});
  // The box has two items, so index 5 gets no answer and no write may follow.
  EXPECT_EQ(Result("lbGetString", {Name(u"List1"), Number(5), Tag(2)}), -1);
  EXPECT_TRUE(Writes().empty());
  // The selection: none leaves the tag; then the selected item's text, cut to the buffer.
  EXPECT_EQ(Result("lbGetSelString", {Name(u"List1"), Tag(2)}), -1);
  EXPECT_TRUE(Writes().empty());
  // Becomes item 2, longer than the 512-character buffer, so that the cut shows in both the result
  // and the written text.
  items_.push_back({std::u16string(600, u'z'), 0});
  EXPECT_EQ(Result("lbSetCurSel", {Name(u"List1"), Number(2)}), 2);
  EXPECT_EQ(Result("lbGetSelString", {Name(u"List1"), Tag(2)}), 511);
  EXPECT_EQ(Writes(), std::vector<std::string>{"2=" + std::string(511, 'z')});
}

TEST_F(WembralTest, DescriptiveExports) {
  // Sixteen entries match the operations 101 to 116 that the box knows.
  ExpectEveryEntryExported(16);
  auto args = module_.find<XJFunctionArgsFn>(kFunctionArgsName);
  char16_t buffer[kUsageTextChars] = {};
  EXPECT_EQ(std::u16string(args(u"LBGETSTRING", buffer)), u"lbGetString lbWinName,numIndex, varStoreIn");
  // The start of a name is not enough: without a whole function name the given text comes back as
  // it was.
  EXPECT_EQ(std::u16string(args(u"lbGet", buffer)), u"lbGet");
  auto match = module_.find<XJFunctionMatchClassFn>(kFunctionMatchClassName);
  EXPECT_EQ(match(u"list/combobox", u"LBEMPTY"), 1);
  // The name must match whole, though in any case, and the class must be the library's own.
  EXPECT_EQ(match(u"list/combobox", u"lbEmptyAll"), 0);
  EXPECT_EQ(match(u"SPC", u"lbEmpty"), 0);
  auto help = module_.find<XJFunctionHelpFn>(kFunctionHelpName);
  char16_t file[kHelpFileChars] = {};
  int32_t id = 0;
  help(0, 0, u"lbSetItemData", file, &id);
  EXPECT_EQ(std::u16string(file), u"XJScrpt.chm");
  EXPECT_EQ(id, 248);
}

}  // namespace
