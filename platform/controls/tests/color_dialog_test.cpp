// The colour selection dialog through the responder: fields and buttons, the grid, refused entries,
// closing the window, and the hooks at its start and end.
#include "platform/controls/color_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/controls/tests/control_test_util.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/gdi/image_io.h"
#include "platform/window/screen.h"

namespace platform {
namespace {

using namespace ctltest;

class ColorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDialogResponder(nullptr);
    setResponseRules({});
    clearDialogLog();
  }
  void TearDown() override { setDialogResponder(nullptr); }
  // Every dialog and message box is answered with `answer` (message boxes with their default button).
  void Answer(DialogAnswer answer) {
    setDialogResponder([answer](const DialogQuery& q) -> std::optional<DialogAnswer> {
      if (q.kind == DialogKind::kMessageBox) return DialogAnswer{};
      return answer;
    });
  }
  ColorRequest Request(uint32_t initial) {
    ColorRequest request;
    request.owner = parent_.window();
    request.initial = initial;
    request.result = 0x12345678;  // untouched unless OK
    request.onInit = [this](WindowId dialog) { inits_.push_back(dialog); };
    request.onEnd = [this](WindowId dialog, bool ok) { ends_.push_back({dialog, ok}); };
    return request;
  }
  Parent parent_;
  std::vector<WindowId> inits_;
  std::vector<std::pair<WindowId, bool>> ends_;
};

TEST_F(ColorDialogTest, OkTakesTheFieldsAndCancelLeavesTheColour) {
  std::vector<DialogQuery> asked;
  setDialogResponder([&](const DialogQuery& q) -> std::optional<DialogAnswer> {
    asked.push_back(q);
    return DialogAnswer{kIdOk, {{kColorDialogRed, u"10"}, {kColorDialogGreen, u"200"}, {kColorDialogBlue, u"255"}}};
  });
  ColorRequest request = Request(rgb(1, 2, 3));
  ASSERT_TRUE(chooseColorDialog(request)) << lastDialogError();
  EXPECT_EQ(request.result, rgb(10, 200, 255));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].templateId, ResourceId(kColorDialogId));
  ASSERT_EQ(inits_.size(), 1u);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].first, inits_[0]);
  EXPECT_TRUE(ends_[0].second);

  Answer(DialogAnswer{kIdCancel, {{kColorDialogRed, u"99"}}});
  request = Request(rgb(1, 2, 3));
  EXPECT_FALSE(chooseColorDialog(request));
  EXPECT_EQ(request.result, 0x12345678u);
  ASSERT_EQ(ends_.size(), 2u);
  EXPECT_FALSE(ends_[1].second);
}

// The fields open with the initial colour: OK without changing them gives it back.
TEST_F(ColorDialogTest, FieldsStartWithTheInitialColour) {
  Answer(DialogAnswer{kIdOk});
  ColorRequest request = Request(rgb(7, 128, 254));
  ASSERT_TRUE(chooseColorDialog(request));
  EXPECT_EQ(request.result, rgb(7, 128, 254));
}

TEST_F(ColorDialogTest, FieldOutsideTheRangeIsRefusedNamingIt) {
  struct Case {
    int field;
    const char16_t* text;
    const char16_t* name;
  };
  const Case cases[] = {{kColorDialogRed, u"256", u"Red"},
                        {kColorDialogGreen, u"-1", u"Green"},
                        {kColorDialogBlue, u"12a", u"Blue"},
                        {kColorDialogBlue, u"", u"Blue"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    clearDialogLog();
    ends_.clear();
    Answer(DialogAnswer{kIdOk, {{c.field, c.text}}});
    ColorRequest request = Request(rgb(1, 2, 3));
    EXPECT_FALSE(chooseColorDialog(request));
    EXPECT_EQ(request.result, 0x12345678u);
    bool named = false;
    for (const DialogLogEntry& e : dialogLog())
      if (e.kind == DialogKind::kMessageBox && e.text.find(c.name) != std::u16string::npos) named = true;
    EXPECT_TRUE(named) << "no message naming the field";
    // The refused OK kept the dialog open: it ended only through the cancel that follows.
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_FALSE(ends_[0].second);
  }
}

TEST_F(ColorDialogTest, GridColourFillsTheFields) {
  Answer(DialogAnswer{kIdOk});
  for (int k : {0, 16, 47}) {
    ColorRequest request = Request(rgb(1, 2, 3));
    request.onInit = [k](WindowId dialog) {
      sendMessage(dialog, kMsgCommand, makeCommand(kColorDialogFirstSwatch + k, kButtonNotifyClicked),
                  toLParam(getDlgItem(dialog, kColorDialogFirstSwatch + k)));
    };
    ASSERT_TRUE(chooseColorDialog(request));
    EXPECT_EQ(request.result, basicColor(k)) << k;
  }
  EXPECT_EQ(basicColor(16), rgb(255, 0, 0));
  EXPECT_EQ(basicColor(48), 0u);
}

// Closing the window (as the panel's close does for every open dialog) is Cancel.
TEST_F(ColorDialogTest, CloseMessageCancels) {
  DialogAnswer show;
  show.show = true;
  Answer(show);
  ColorRequest request = Request(rgb(1, 2, 3));
  auto init = request.onInit;
  request.onInit = [&](WindowId dialog) {
    init(dialog);
    setDlgItemText(dialog, kColorDialogRed, u"50");
    postMessage(dialog, kMsgClose, 0, 0);
  };
  EXPECT_FALSE(chooseColorDialog(request));
  EXPECT_EQ(request.result, 0x12345678u);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_FALSE(ends_[0].second);
}

// What the screen shows: each grid cell filled with its colour (at its centre), the preview with the
// fields' colour, and a tap on a cell changes the preview to that cell's colour.
TEST_F(ColorDialogTest, GridAndPreviewShowTheirColours) {
  DialogAnswer show;
  show.show = true;
  Answer(show);
  ColorRequest request = Request(rgb(10, 20, 30));
  BitmapPtr before, after;
  Rect cells[kColorDialogSwatchCount];
  Rect preview;
  request.onInit = [&](WindowId dialog) {
    showWindow(dialog, kShowNormal);
    pump();
    for (int k = 0; k < kColorDialogSwatchCount; ++k) cells[k] = windowRect(getDlgItem(dialog, kColorDialogFirstSwatch + k));
    preview = windowRect(getDlgItem(dialog, kColorDialogPreview));
    before = snapshot(screenSurface(), nullptr);
    const WindowId blue = getDlgItem(dialog, kColorDialogFirstSwatch + 20);
    const Rect r = windowRect(blue);
    tap(blue, r.width() / 2, r.height() / 2);
    after = snapshot(screenSurface(), nullptr);
    postMessage(dialog, kMsgClose, 0, 0);
  };
  EXPECT_FALSE(chooseColorDialog(request));
  ASSERT_TRUE(before && after);
  auto centre = [](const Rect& r) { return std::pair<int, int>{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  for (int k = 0; k < kColorDialogSwatchCount; ++k) {
    const auto [x, y] = centre(cells[k]);
    EXPECT_EQ(before->pixel(x, y), basicColor(k)) << "cell " << k;
  }
  const auto [px, py] = centre(preview);
  EXPECT_EQ(before->pixel(px, py), rgb(10, 20, 30));
  EXPECT_EQ(after->pixel(px, py), rgb(0, 0, 255));
}

}  // namespace
}  // namespace platform
