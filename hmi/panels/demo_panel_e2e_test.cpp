// The demo panel end to end, with real programs on a scratch panel root: qzControl runs the demo controller
// (its scan counter counts), Runtime runs the demo HMI project that the build makes (tools/projgen
// demo-project) and opens the demo panel at start. Hidden, the HMI's periodic snapshots of its screen must
// show the counter's digits and the bar graph of the calculated array changing while the areas where nothing
// animates stay as they are, the pictures' colour blocks (a BMP file exactly, a JPEG file made by cjpeg
// within its tolerance) and the button's bevels at their pixels, and the table-lookup object one of its
// list's entries; shown on an X server of the test's own (Xvfb), two screenshots of the X screen (xwd) taken
// a second apart must differ in the counter's area and show the same pixels. The list box shows its three
// items with the first highlighted and its tag's value 0 beside it; on the X server, xdotool clicks its second
// item, which is then highlighted alone, and the value shows 1 (the screenshots before and after the click are
// kept as PNG files in QZ_SCREENSHOT_DIR). The areas and the pixel rules come from the generator (demo-layout);
// the panel lies at the screen's origin.
#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_panel_e2e {

TEST_F(DemoPanel, HiddenTheSnapshotsShowTheCounterAndTheBarsMovingThePicturesAndTheRestStill) {
  const fs::path shots = Root() / "shots";
  // The screen is headless (never shown); the main window is shown on it (no /hidegui), with the panel.
  // A '^' parameter keeps the start-up's splash window off the first snapshots.
  StartRuntime({"^demo"}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  ASSERT_FALSE(HasFatalFailure());

  // The first snapshot that shows the panel with the counter's digits, then a later one whose digits and bars
  // differ (the bars follow the count through calculated tags, a step of theirs for every four scans).
  std::optional<Picture> first;
  std::string firstName;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        // A snapshot may be taken while the first paint is still under way: the first one counted shows
        // every part that is drawn once (the bars and the list box too).
        if (p && ShowsThePanel(*p) && CounterInk(*p) > 20 &&
            ColourPixels(*p, layout_.areas.at("bars"), layout_.barColour) > 100 && ShowsTheList(*p, 0, 0)) {
          first = std::move(p);
          firstName = name;
        }
        return first.has_value();
      },
      15s))
      << "no snapshot shows the whole panel (counter, bars and list box)";
  std::optional<Picture> later;
  std::string laterName;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        if (p && name != firstName && CounterInk(*p) > 20 &&
            DifferentPixels(*first, *p, layout_.areas.at("counter")) > 0 &&
            DifferentPixels(*first, *p, layout_.areas.at("bars")) > 0) {
          later = std::move(p);
          laterName = name;
        }
        return later.has_value();
      },
      10s))
      << "the counter's digits and the bars never both changed after " << firstName;
  EXPECT_TRUE(ShowsThePanel(*later));
  // The pictures' blocks, the button's bevels and face, the table-lookup object's entry, in both.
  EXPECT_TRUE(ShowsThePixels(*first, layout_.pixels)) << firstName;
  EXPECT_TRUE(ShowsThePixels(*later, layout_.pixels)) << laterName;
  // The bar graph draws bars, not only its axes: every bar is at least 10 long (the smallest value of the
  // calculated tags) on a scale of at most 100 over the graph's width.
  const Area& bars = layout_.areas.at("bars");
  EXPECT_GT(ColourPixels(*first, bars, layout_.barColour), 100) << firstName;
  EXPECT_GT(ColourPixels(*later, bars, layout_.barColour), 100) << laterName;
  // The list box's items, the first selected, and its tag's value 0 beside it.
  EXPECT_TRUE(ShowsTheList(*first, 0, 0)) << firstName;
  EXPECT_TRUE(ShowsTheList(*later, 0, 0)) << laterName;
  // Where nothing animates, the two snapshots are the same.
  for (const auto& [name, area] : layout_.areas) {
    if (name.rfind("still_", 0) != 0) continue;
    EXPECT_EQ(DifferentPixels(*first, *later, area), 0) << name << " differs between " << firstName << " and "
                                                        << laterName;
  }
}

TEST_F(DemoPanel, ShownOnAnXServerTheWindowShowsTheCounterCountingAndThePictures) {
  std::string missing;
  if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
  XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Root(), &error)) << error;

  // Shown on that X server whatever the environment of the test run holds.
  StartRuntime({}, server.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  auto screenshot = [&](const std::string& name, std::string* why) { return server.Screenshot(name, why); };

  // The window shows the panel with the counter (the screen reaches the X server at its next frame).
  std::optional<Picture> first;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        first = screenshot("first", &error);
        return first && ShowsThePanel(*first) && CounterInk(*first) > 20;
      },
      15s))
      << "the X screen does not show the panel: " << error << (first ? ShowsThePanel(*first).message() : "");
  // A second later the counter's area differs.
  std::this_thread::sleep_for(1s);
  std::optional<Picture> second = screenshot("second", &error);
  ASSERT_TRUE(second) << error;
  EXPECT_TRUE(ShowsThePanel(*second));
  EXPECT_TRUE(ShowsThePixels(*second, layout_.pixels));
  EXPECT_GT(CounterInk(*second), 20);
  EXPECT_GT(DifferentPixels(*first, *second, layout_.areas.at("counter")), 0)
      << "the counter's area is the same in two screenshots a second apart";

  // A click on the list box's second item (in the middle of its line of text) selects it: the item is
  // highlighted, and the value display shows the index that the list box wrote to its tag.
  EXPECT_TRUE(ShowsTheList(*second, 0, 0));
  if (!fs::exists(qztest::findProgram("xdotool"))) {
    std::printf("xdotool is not installed: the list box is not clicked\n");
  } else {
    const ListRows rows = ReadListRows(*second, layout_.areas.at("list_items"));
    ASSERT_EQ(rows.textLines.size(), kListItems);
    const qztest::ProgramRun click = qztest::runProgram(
        qztest::findProgram("xdotool").string(),
        {"mousemove", std::to_string(layout_.areas.at("list_items").left + 20), std::to_string(rows.Middle(1)), "click",
         "1"},
        20s, {"DISPLAY=" + server.Display()});
    ASSERT_EQ(click.code, 0) << "xdotool: " << click.err;
    std::optional<Picture> clicked;
    ::testing::AssertionResult shows = ::testing::AssertionFailure() << "no screenshot";
    qztest::waitUntil(
        [&] {
          clicked = screenshot("clicked", &error);
          if (clicked) shows = ShowsTheList(*clicked, 1, 1);
          return clicked && shows;
        },
        15s);
    ASSERT_TRUE(clicked) << error;
    fs::create_directories(QZ_SCREENSHOT_DIR);
    for (const auto& [name, shot] : {std::pair{"before-click", &*second}, std::pair{"clicked", &*clicked}}) {
      std::string why;
      EXPECT_TRUE(SavePng(*shot, fs::path(QZ_SCREENSHOT_DIR) / (std::string(name) + ".png"), &why)) << why;
    }
    EXPECT_TRUE(shows) << "after the click on the second item";
    EXPECT_TRUE(ShowsThePanel(*clicked));
  }

  // Runtime goes before its X server.
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
  EXPECT_EQ(runtime_->wait(20s), std::optional<int>(18));
  server.Stop();
}

// The level trend: its pen's colour lies inside the plot in at least half the plot's columns once the trend
// has sampled for 6 seconds (a sample every 100 ms, 4 pixels apart), and the plot moves on between two
// pictures; in the HMI's own snapshots (headless, as the demo script checks them) and on an X server.
// The plot's columns that hold a pixel of the pen's colour.
static int PenColumns(const Picture& p, const Area& plot, uint32_t pen) {
  int columns = 0;
  for (int x = plot.left; x < plot.right; ++x) {
    bool found = false;
    for (int y = plot.top; y < plot.bottom && !found; ++y) found = Near(p.At(x, y), pen, 8);
    columns += found ? 1 : 0;
  }
  return columns;
}

// The first picture that shows the panel with some of the curve, and one 6 seconds later: the later one
// has the pen in half the plot's columns, and the plot differs between them.
static void ExpectTheLevelTrendMoves(const Layout& layout, const std::function<std::optional<Picture>()>& picture,
                              std::optional<Picture>* kept = nullptr) {
  const Area plot = layout.areas.at("trend_plot");
  std::optional<Picture> first;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        first = picture();
        return first && PenColumns(*first, plot, layout.trendPen) > 0;
      },
      15s))
      << "no picture shows the trend's curve";
  std::this_thread::sleep_for(6s);
  const std::optional<Picture> later = picture();
  ASSERT_TRUE(later);
  const int width = plot.right - plot.left;
  EXPECT_GE(PenColumns(*later, plot, layout.trendPen) * 2, width)
      << PenColumns(*later, plot, layout.trendPen) << " of " << width << " columns show the pen";
  EXPECT_GT(DifferentPixels(*first, *later, plot), 0) << "the plot is the same in two pictures 6 s apart";
  if (kept != nullptr) *kept = later;
}

TEST_F(DemoPanel, HiddenTheSnapshotsShowTheLevelTrendMoving) {
  const fs::path shots = Root() / "shots";
  StartRuntime({"^demo"}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  ASSERT_FALSE(HasFatalFailure());
  ExpectTheLevelTrendMoves(layout_, [&]() -> std::optional<Picture> {
    std::string name;
    std::optional<Picture> p = NewestSnapshot(shots, &name);
    if (p && !ShowsThePanel(*p)) return std::nullopt;
    return p;
  });
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
  EXPECT_EQ(runtime_->wait(20s), std::optional<int>(18));
}

class DemoTrendShown : public ShownOnXServer<DemoPanel> {};

TEST_F(DemoTrendShown, ShownOnAnXServerTheLevelTrendMoves) {
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  std::optional<Picture> later;
  ExpectTheLevelTrendMoves(
      layout_,
      [&]() -> std::optional<Picture> {
        std::string error;
        std::optional<Picture> p = server_.Screenshot("trend", &error);
        if (p && !ShowsThePanel(*p)) return std::nullopt;
        return p;
      },
      &later);
  ASSERT_TRUE(later);
  std::string why;
  EXPECT_TRUE(SavePng(*later, fs::path(QZ_SCREENSHOT_DIR) / "trend.png", &why)) << why;
}

}  // namespace demo_panel_e2e
