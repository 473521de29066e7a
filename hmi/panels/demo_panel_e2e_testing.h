// Support of the demo panel's end-to-end tests: qzControl on the demo controller and Runtime on a demo HMI
// project that the build makes (tools/projgen demo-project), on a scratch panel root; the HMI's PNG
// snapshots and the X server's window dumps as pictures, the demo panel's areas and pixel rules (tools/projgen
// demo-layout), and an X server of the test's own (Xvfb) with its screenshots (xwd).
//
// A test target that includes this defines QZ_DEMO_RUN_FILE (the demo controller's run file),
// QZ_PLUGIN_DIR (the control link's folder) and QZ_DEMO_PANEL_FILES_DIR (the generator's output: "root",
// the panel root with the demo project, and "layout.txt").
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/testing/xvfb.h"
#include "platform/window/window.h"

namespace demo_panel_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Pictures: the HMI's PNG snapshots and the X server's window dumps -------------------------------------

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top to bottom
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
};

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef QZ_WEB_POINTS
// ---- The HMI's points as the web extensions reach them (web_points, web/common's point services) ----------

// The lines web_points writes for `steps` on the panel root in force; "<failed: ...>" alone when it did not
// run. It writes into `folder`.
inline std::vector<std::string> RunWebPoints(const fs::path& folder, const std::vector<std::string>& steps) {
  const fs::path out = folder / "web_points.out";
  fs::remove(out);
  std::vector<std::string> args = {out.string()};
  args.insert(args.end(), steps.begin(), steps.end());
  const qztest::ProgramRun run = qztest::runProgram(QZ_WEB_POINTS, args, std::chrono::seconds(20));
  if (run.code != 0) return {"<failed: " + std::to_string(run.code) + " " + run.err + ">"};
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of `point` as the web extensions read it (or the text of what went wrong); "<failed: ...>"
// when web_points did not run.
inline std::string WebRead(const fs::path& folder, const std::string& point) {
  const std::vector<std::string> lines = RunWebPoints(folder, {"read", point});
  if (lines.size() != 1 || lines[0].rfind("read ", 0) != 0) return lines.empty() ? "<no answer>" : lines[0];
  return lines[0].substr(5);
}

// True when the web extensions' write of `value` to `point` went to the HMI.
inline bool WebWrite(const fs::path& folder, const std::string& point, const std::string& value) {
  const std::vector<std::string> lines = RunWebPoints(folder, {"write", point, value});
  return lines.size() == 1 && lines[0].rfind("write 1", 0) == 0;
}
#endif

inline std::optional<Picture> ReadPng(const fs::path& file, std::string* error) {
  platform::BitmapPtr image = platform::loadPng(file, error);
  if (!image) return std::nullopt;
  Picture p;
  p.width = image->width();
  p.height = image->height();
  p.rgb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const platform::ColorRef c = image->pixel(x, y);
      p.rgb[static_cast<size_t>(y) * static_cast<size_t>(p.width) + x] =
          (static_cast<uint32_t>(platform::redOf(c)) << 16) | (static_cast<uint32_t>(platform::greenOf(c)) << 8) |
          platform::blueOf(c);
    }
  }
  return p;
}

// An X window dump (XWD version 7, ZPixmap, 24 or 32 bits per pixel): a header of big-endian 32-bit fields,
// the colour map entries (12 bytes each), then the rows.
inline std::optional<Picture> ReadXwd(const std::string& data, std::string* error) {
  auto field = [&](size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  if (data.size() < 100) {
    *error = "window dump of " + std::to_string(data.size()) + " bytes";
    return std::nullopt;
  }
  const uint32_t headerSize = field(0), version = field(1), format = field(2), width = field(4),
                 height = field(5), byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                 redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
  if (version != 7 || format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 ||
      width > 16384 || height > 16384 || colours > 65536) {
    *error = "window dump version " + std::to_string(version) + ", format " + std::to_string(format) + ", " +
             std::to_string(bitsPerPixel) + " bits per pixel is not handled";
    return std::nullopt;
  }
  const uint64_t offset = uint64_t{headerSize} + uint64_t{colours} * 12;
  const uint32_t step = bitsPerPixel / 8;
  if (bytesPerLine < width * step || data.size() < offset + uint64_t{height} * bytesPerLine) {
    *error = "window dump cut short";
    return std::nullopt;
  }
  // The shift of each colour mask, found once (the tests decode many screenshots, and their code is
  // compiled without optimisation).
  auto shiftOf = [](uint32_t mask) {
    int shift = 0;
    while (mask != 0 && ((mask >> shift) & 1u) == 0) ++shift;
    return shift;
  };
  const int redShift = shiftOf(redMask), greenShift = shiftOf(greenMask), blueShift = shiftOf(blueMask);
  const bool plain = step == 4 && byteOrder == 0 && redMask == 0xff0000u && greenMask == 0xff00u && blueMask == 0xffu;
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.rgb.resize(static_cast<size_t>(width) * height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  uint32_t* out = p.rgb.data();
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* px = bytes + offset + uint64_t{y} * bytesPerLine;
    if (plain) {  // the X server's usual 32-bit form, least significant byte first: blue, green, red, pad
      for (uint32_t x = 0; x < width; ++x, px += 4) *out++ = (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
      continue;
    }
    for (uint32_t x = 0; x < width; ++x, px += step) {
      uint32_t value = 0;
      for (uint32_t k = 0; k < step; ++k) value |= static_cast<uint32_t>(px[k]) << (8 * (byteOrder == 0 ? k : step - 1 - k));
      *out++ = (((value & redMask) >> redShift) << 16) | (((value & greenMask) >> greenShift) << 8) |
               ((value & blueMask) >> blueShift);
    }
  }
  return p;
}

// Writes the picture as a PNG file.
inline bool SavePng(const Picture& p, const fs::path& file, std::string* error) {
  std::vector<uint32_t> bgrx(p.rgb.size());
  for (size_t i = 0; i < p.rgb.size(); ++i) bgrx[i] = p.rgb[i] & 0xFFFFFF;  // blue in the lowest byte
  platform::BitmapPtr image = platform::Bitmap::create(p.width, p.height, 32, bgrx.data());
  return image && platform::savePng(*image, nullptr, file, error);
}

inline bool Inside(const Picture& p, const Area& a) {
  return 0 <= a.left && a.left < a.right && a.right <= p.width && 0 <= a.top && a.top < a.bottom &&
         a.bottom <= p.height;
}

// Pixels of the area that differ between two pictures.
inline int DifferentPixels(const Picture& a, const Picture& b, const Area& area) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) n += a.At(x, y) != b.At(x, y) ? 1 : 0;
  }
  return n;
}

// Pixels of the area that are not the background: the ink of what is drawn there.
inline int InkPixels(const Picture& p, const Area& area, uint32_t background) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) n += p.At(x, y) != background ? 1 : 0;
  }
  return n;
}

// The most frequent colour of the area.
inline uint32_t DominantColour(const Picture& p, const Area& area) {
  std::map<uint32_t, int> counts;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) ++counts[p.At(x, y)];
  }
  uint32_t best = 0;
  int most = -1;
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      best = colour;
      most = n;
    }
  }
  return best;
}

// The rows of a list as the picture shows them, read off the pixels alone: each scan line of the area is
// plain (one colour from side to side) or carries ink (pixels unlike the line's most frequent colour); the
// lines of text are the runs of inked scan lines, and the highlighted spans the runs of scan lines whose most
// frequent colour is not the list's (the most frequent of the whole area). A run of fewer than three inked
// scan lines is no text (the dotted edge of a focus frame). Spans are [top, bottom).
struct ListRows {
  uint32_t background = 0;
  std::vector<std::pair<int, int>> textLines;
  std::vector<std::pair<int, int>> highlighted;
  std::vector<int> ink;  // inked pixels of each text line
  // The middle scan line of a text line.
  int Middle(size_t line) const { return (textLines[line].first + textLines[line].second) / 2; }
  // The highlighted span that holds scan line y, or -1.
  int HighlightAt(int y) const {
    for (size_t i = 0; i < highlighted.size(); ++i) {
      if (highlighted[i].first <= y && y < highlighted[i].second) return static_cast<int>(i);
    }
    return -1;
  }
};

inline ListRows ReadListRows(const Picture& p, const Area& area) {
  ListRows rows;
  rows.background = DominantColour(p, area);
  bool inText = false, inHighlight = false;
  for (int y = area.top; y <= area.bottom; ++y) {
    int ink = 0;
    uint32_t lineColour = rows.background;
    if (y < area.bottom) {
      const Area line = {area.left, y, area.right, y + 1};
      lineColour = DominantColour(p, line);
      for (int x = area.left; x < area.right; ++x) ink += p.At(x, y) != lineColour ? 1 : 0;
    }
    if (ink > 0 && !inText) {
      rows.textLines.push_back({y, y});
      rows.ink.push_back(0);
    }
    if (ink > 0) {
      rows.textLines.back().second = y + 1;
      rows.ink.back() += ink;
    }
    if (ink == 0 && inText && rows.textLines.back().second - rows.textLines.back().first < 3) {
      rows.textLines.pop_back();
      rows.ink.pop_back();
    }
    inText = ink > 0;
    const bool highlight = lineColour != rows.background;
    if (highlight && !inHighlight) rows.highlighted.push_back({y, y});
    if (highlight) rows.highlighted.back().second = y + 1;
    inHighlight = highlight;
  }
  return rows;
}

// The runs of ink (pixels unlike `background`) across the middle scan line of the ink in the area: 2 for a
// drawn "0" (its two sides), 1 for a "1" (its stem); 0 without ink.
inline int InkRunsAcrossTheMiddle(const Picture& p, const Area& area, uint32_t background) {
  int top = -1, bottom = -1;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (p.At(x, y) == background) continue;
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return 0;
  const int middle = (top + bottom) / 2;
  int runs = 0;
  bool inRun = false;
  for (int x = area.left; x < area.right; ++x) {
    const bool ink = p.At(x, middle) != background;
    runs += ink && !inRun ? 1 : 0;
    inRun = ink;
  }
  return runs;
}

// ---- The panel with its programs ------------------------------------------------------------------------

// A pixel of the screen that has one of the colours, every channel within the tolerance.
struct PixelRule {
  int x = 0, y = 0;
  int tolerance = 0;
  std::vector<uint32_t> colours;  // 0xRRGGBB
  std::string what;
};

struct Layout {
  std::map<std::string, Area> areas;
  uint32_t background = 0;
  uint32_t barColour = 0;
  uint32_t trendPen = 0;
  uint32_t historyPen = 0;  // the pen of the panel History's historical trend
  std::vector<PixelRule> pixels;
};

// Pixels of the area that have exactly the colour.
inline int ColourPixels(const Picture& p, const Area& area, uint32_t colour) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) n += p.At(x, y) == colour ? 1 : 0;
  }
  return n;
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || -d > tolerance) return false;
  }
  return true;
}

inline std::string Hex(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour & 0xFFFFFF));
  return text;
}

// Every rule of the layout holds in the picture; the failures name the rule and the colour found.
inline ::testing::AssertionResult ShowsThePixels(const Picture& p, const std::vector<PixelRule>& rules) {
  std::string failures;
  for (const PixelRule& rule : rules) {
    if (rule.x < 0 || rule.y < 0 || rule.x >= p.width || rule.y >= p.height) {
      failures += "\n(" + std::to_string(rule.x) + ", " + std::to_string(rule.y) + ") lies outside: " + rule.what;
      continue;
    }
    const uint32_t found = p.At(rule.x, rule.y);
    bool matched = false;
    std::string wanted;
    for (uint32_t c : rule.colours) {
      matched = matched || Near(found, c, rule.tolerance);
      wanted += (wanted.empty() ? "" : " or ") + Hex(c);
    }
    if (!matched) {
      failures += "\n(" + std::to_string(rule.x) + ", " + std::to_string(rule.y) + ") is " + Hex(found) +
                  ", not " + wanted + " (tolerance " + std::to_string(rule.tolerance) + "): " + rule.what;
    }
  }
  if (failures.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel rules that fail:" << failures;
}

// The face colour of the dialogs (and of the splash window); on the demo panel only its alarm display's list
// header and scroll bar have it.
constexpr uint32_t kDialogFace = 0xD4D0C8;

class DemoPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReadLayout()) << "the demo panel's layout cannot be read";
    for (const char* name : {"counter", "bars", "still_pictures", "still_button", "list_items", "choice"}) {
      ASSERT_GE(layout_.areas.count(name), 1u) << name;
    }
    // The demo controller (the generator's preset demo, as the build writes it for the demo project), where
    // the controller and the control link find its run file.
    fs::create_directories(controller_.ProjectFolder());
    fs::copy_file(QZ_DEMO_RUN_FILE, controller_.ProjectFolder() / "qzControl.run",
                  fs::copy_options::overwrite_existing);
    const fs::path linkCopy = controller_.Root() / "Flash Storage" / "qzControl" / "Project";
    fs::create_directories(linkCopy);
    fs::copy_file(controller_.ProjectFolder() / "qzControl.run", linkCopy / "qzControl.run",
                  fs::copy_options::overwrite_existing);
    // The demo HMI project as the build makes it (gen_project.py demo-project, written at build time), with
    // the control link in Runtime's program folder.
    fs::copy(fs::path(QZ_DEMO_PANEL_FILES_DIR) / "root", controller_.Root(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path drivers = controller_.Root() / "Flash Storage" / "qzVantorRuntime" / "Software" / "Drivers";
    fs::create_directories(drivers);
    for (const char* file : {"KDV00303.so", "DrvdiagCE.so"}) {
      fs::copy_file(fs::path(QZ_PLUGIN_DIR) / file, drivers / file, fs::copy_options::overwrite_existing);
    }
    // And the main script-function library in its folder, as the demo build installs it.
    const fs::path scriptFunctions = drivers.parent_path() / "ScriptFunctions";
    fs::create_directories(scriptFunctions);
    fs::copy_file(fs::path(QZ_PLUGIN_DIR) / "Morvane.so", scriptFunctions / "Morvane.xjs",
                  fs::copy_options::overwrite_existing);
    controller_.Start();
    ASSERT_TRUE(controller_.WaitServing("local", "#ScanCount", 30s)) << controller_.ControllerLog();
  }

  void TearDown() override {
    if (runtime_ && runtime_->pid() > 0 && !runtime_->wait(0ms).has_value()) {
      const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
      if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
      if (!runtime_->wait(20s)) {
        ADD_FAILURE() << "Runtime did not close";
        runtime_->kill(SIGKILL);
        runtime_->wait(5s);
      }
    }
    const std::string dialogs = ReadAll(Root() / "dialogs.log");
    if (!dialogsExpected_) {
      EXPECT_TRUE(dialogs.empty()) << "Runtime showed message boxes:\n" << dialogs;
    }
  }

  const fs::path& Root() const { return controller_.Root(); }

  // The demo panel's areas (gen_project.py demo-layout, written at build time).
  bool ReadLayout() {
    const std::string text = ReadAll(fs::path(QZ_DEMO_PANEL_FILES_DIR) / "layout.txt");
    if (text.empty()) return false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name;
      Area a;
      if (!(fields >> name)) continue;
      if (name == "background") {
        std::string hex;
        fields >> hex;
        layout_.background = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      } else if (name == "bar_colour" || name == "trend_pen" || name == "history_pen") {
        std::string hex;
        fields >> hex;
        (name == "bar_colour" ? layout_.barColour : name == "trend_pen" ? layout_.trendPen : layout_.historyPen) =
            static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      } else if (name == "ink") {
        continue;  // the texts' colour: the checks here look for any ink
      } else if (name == "pixel" || name == "oneof") {
        // pixel X Y RRGGBB TOLERANCE WHAT... / oneof X Y TOLERANCE RRGGBB... -- WHAT...
        PixelRule rule;
        std::string word;
        if (!(fields >> rule.x >> rule.y)) return false;
        if (name == "pixel") {
          if (!(fields >> word >> rule.tolerance)) return false;
          rule.colours.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        } else {
          if (!(fields >> rule.tolerance)) return false;
          while (fields >> word && word != "--") rule.colours.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        }
        std::getline(fields >> std::ws, rule.what);
        if (rule.colours.empty()) return false;
        layout_.pixels.push_back(std::move(rule));
      } else if (fields >> a.left >> a.top >> a.right >> a.bottom) {
        layout_.areas[name] = a;
      }
    }
    return !layout_.areas.empty() && layout_.background != 0 && layout_.barColour != 0 && !layout_.pixels.empty();
  }

  // Starts Runtime (`program`: the build's, or a copy of it) on the panel and waits until its main window
  // answers.
  void StartRuntime(const std::vector<std::string>& args, std::vector<std::string> env,
                    const fs::path& program = qztest::binDir() / "Runtime") {
    env.push_back("QZ_DIALOG_LOG=" + (Root() / "dialogs.log").string());
    std::vector<std::string> all = {"--panel-root", Root().string()};
    all.insert(all.end(), args.begin(), args.end());
    runtime_ = std::make_unique<qztest::Child>(
        qztest::spawnProgram(program.string(), all, env));
    std::optional<int> ended;
    const bool up = qztest::waitUntil(
        [&] {
          const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
          if (window != platform::kNoWindow) {
            const platform::SendResult ping = platform::trySendMessage(window, hmi::WMR_PING);
            if (ping.ok() && ping.result == 1) return true;
          }
          ended = runtime_->wait(0ms);
          return ended.has_value();
        },
        30s);
    ASSERT_TRUE(up && !ended) << (ended ? "Runtime ended with " + std::to_string(*ended)
                                        : std::string("Runtime's window does not answer"));
  }

  // The panel is up in the picture: the background where the panel has nothing, and the caption's ink.
  ::testing::AssertionResult ShowsThePanel(const Picture& p) const {
    for (const auto& [name, area] : layout_.areas) {
      if (!Inside(p, area)) return ::testing::AssertionFailure() << "area " << name << " lies outside the picture";
    }
    const Area& bottom = layout_.areas.at("still_bottom_left");
    if (p.At(bottom.left + 4, bottom.bottom - 4) != layout_.background) {
      return ::testing::AssertionFailure() << "no panel background at (" << bottom.left + 4 << ", "
                                           << bottom.bottom - 4 << ")";
    }
    const int titleInk = InkPixels(p, layout_.areas.at("still_title"), layout_.background);
    if (titleInk < 50) return ::testing::AssertionFailure() << "the caption has " << titleInk << " pixels of ink";
    return ::testing::AssertionSuccess();
  }

  int CounterInk(const Picture& p) const { return InkPixels(p, layout_.areas.at("counter"), layout_.background); }

  // Pixels of the dialogs' face colour outside the panel's alarm display, whose list header and scroll bar
  // have that colour too.
  int FacePixelsOutsideTheAlarmDisplay(const Picture& p) const {
    return ColourPixels(p, {0, 0, p.width, p.height}, kDialogFace) -
           ColourPixels(p, layout_.areas.at("alarm_display"), kDialogFace);
  }

  // The panel with its counter counting and no dialog over it (the start-up's splash window has gone: no
  // pixel of a dialog's face).
  ::testing::AssertionResult ShowsThePanelAlone(const Picture& p) const {
    const int face = FacePixelsOutsideTheAlarmDisplay(p);
    if (face > 0) return ::testing::AssertionFailure() << face << " pixels of a dialog's face";
    return ShowsThePanel(p) && CounterInk(p) > 20 ? ::testing::AssertionSuccess() : ShowsThePanel(p);
  }

  // The dialog log holds `count` entries, each a dialog of the template `templateId` (no message box).
  ::testing::AssertionResult DialogLogHoldsOnly(int templateId, int count) const {
    const std::string dialogs = ReadAll(Root() / "dialogs.log");
    std::istringstream lines(dialogs);
    int entries = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      ++entries;
      const std::string text = "\ttext=#" + std::to_string(templateId) + "\t";
      if (line.rfind("dialog\t", 0) != 0 || line.find(text) == std::string::npos)
        return ::testing::AssertionFailure() << "not a dialog of template " << templateId << ": " << line;
    }
    if (entries != count) {
      return ::testing::AssertionFailure() << entries << " entries, not " << count << ":\n" << dialogs;
    }
    return ::testing::AssertionSuccess();
  }

  // The list box shows its items (kListItems lines of text, each with ink), the item `selected` alone
  // highlighted, and the value display of its tag the digit `digit` (0 or 1, told apart by the ink across
  // the digit's middle: the two sides of a 0, the one stem of a 1).
  static constexpr size_t kListItems = 3;  // the generator's LIST_ITEMS
  ::testing::AssertionResult ShowsTheList(const Picture& p, size_t selected, int digit) const {
    const ListRows rows = ReadListRows(p, layout_.areas.at("list_items"));
    if (rows.textLines.size() != kListItems) {
      return ::testing::AssertionFailure() << "the list box shows " << rows.textLines.size() << " lines of text, not "
                                           << kListItems;
    }
    for (size_t i = 0; i < kListItems; ++i) {
      if (rows.ink[i] < 20) return ::testing::AssertionFailure() << "item " << i << " has " << rows.ink[i] << " pixels of ink";
      const bool lit = rows.HighlightAt(rows.Middle(i)) >= 0;
      if (lit != (i == selected)) {
        return ::testing::AssertionFailure() << "item " << i << (lit ? " is" : " is not") << " highlighted ("
                                             << rows.highlighted.size() << " highlighted spans)";
      }
    }
    if (rows.highlighted.size() != 1) {
      return ::testing::AssertionFailure() << rows.highlighted.size() << " highlighted spans in the list box";
    }
    const int runs = InkRunsAcrossTheMiddle(p, layout_.areas.at("choice"), layout_.background);
    if (runs != (digit == 0 ? 2 : 1)) {
      return ::testing::AssertionFailure() << "the tag's value display has " << runs
                                           << " runs of ink across its middle, not those of a " << digit;
    }
    return ::testing::AssertionSuccess();
  }

  kdv::e2e::KdvPanel controller_{u"none"};
  std::unique_ptr<qztest::Child> runtime_;
  Layout layout_;
  // Set by tests that open dialogs (and check the dialog log themselves).
  bool dialogsExpected_ = false;
};

// The newest complete snapshot of the folder, and its name.
inline std::optional<Picture> NewestSnapshot(const fs::path& folder, std::string* name) {
  std::string newest;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("screen-", 0) == 0 && entry.path().extension() == ".png" && file > newest) newest = file;
  }
  if (newest.empty()) return std::nullopt;
  std::string error;
  std::optional<Picture> p = ReadPng(folder / newest, &error);
  if (p) *name = newest;
  return p;
}

// ---- An X server of the test's own ----------------------------------------------------------------------

// Xvfb on a display number it chooses, with screenshots of its whole screen (xwd). Skips the test when
// Xvfb or xwd is missing.
class XServer {
 public:
  // Starts the server; false (with the reason in *error) when it does not come up.
  bool Start(const fs::path& folder, std::string* error) {
    folder_ = folder;
    return server_.Start(folder, error);
  }
  static bool Available(std::string* missing) { return qztest::Xvfb::Available(missing); }
  const std::string& Display() const { return server_.Display(); }
  // The environment that shows Runtime on this server whatever the environment of the test run holds.
  std::vector<std::string> ShownEnvironment() const { return server_.ShownEnvironment(); }
  // The whole screen, kept as <folder>/<name>.xwd (dumps are a tenth of a second apart at the least).
  std::optional<Picture> Screenshot(const std::string& name, std::string* error) const {
    const fs::path file = folder_ / (name + ".xwd");
    if (!server_.Dump(file, error)) return std::nullopt;
    return ReadXwd(ReadAll(file), error);
  }
  // Ends the server (SIGKILL: as if it crashed).
  void Stop(int signal = SIGTERM) { server_.Stop(signal); }

 private:
  fs::path folder_;
  qztest::Xvfb server_;
};


// ---- Driving Runtime on the X server --------------------------------------------------------------------

// xdotool on the server; false (a failure of the test) when it fails.
inline bool RunXdoTool(const XServer& server, const std::vector<std::string>& args) {
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("xdotool").string(), args,
                                                    std::chrono::seconds(20), {"DISPLAY=" + server.Display()});
  EXPECT_EQ(run.code, 0) << "xdotool: " << run.err;
  return run.code == 0;
}

// How long a screenshot may take to show what a step expects: a sanitized Runtime on two busy cores takes
// many seconds to open and paint a dialog, and a screenshot of its own takes a while there too.
constexpr std::chrono::seconds kShotWait{60};

// The first screenshot of the server that passes `test` (kept as <name>.png in `keep`), within kShotWait.
// With `settled`, the screenshot must also show that area exactly as the screenshot before it did: a dialog
// that is still painting its controls passes `test` already, and a later comparison with it would see the
// rest of its paint as a change.
inline std::optional<Picture> ShotOnServer(const XServer& server, const fs::path& keep, const std::string& name,
                                           const std::function<::testing::AssertionResult(const Picture&)>& test,
                                           const std::optional<Area>& settled = std::nullopt) {
  std::optional<Picture> shot, previous;
  std::string error;
  const bool ok = qztest::waitUntil(
      [&] {
        previous = std::move(shot);
        shot = server.Screenshot(name, &error);
        if (!shot) return false;
        const ::testing::AssertionResult passed = test(*shot);
        error = passed.message();
        if (!passed) return false;
        if (!settled) return true;
        const int changing = previous ? DifferentPixels(*shot, *previous, *settled) : -1;
        if (changing == 0) return true;
        error = "the area is still being painted (" + std::to_string(changing) + " pixels changed)";
        return false;
      },
      kShotWait);
  if (shot) {
    std::string why;
    EXPECT_TRUE(SavePng(*shot, keep / (name + ".png"), &why)) << why;
  }
  if (!ok) {
    ADD_FAILURE() << "no screenshot \"" << name << "\" as expected: " << error;
    return std::nullopt;
  }
  return shot;
}

// Where a dialog lies: the template's size below a caption bar of kCaptionHeight pixels, centred on the main
// window (at the screen's origin, as large as the part of the X screen that is not black).
constexpr int kCaptionHeight = 26;

inline Area MainWindowArea(const Picture& p) {
  Area a;
  for (int x = 0; x < p.width; ++x) a.right = p.At(x, 0) != 0 ? x + 1 : a.right;
  for (int y = 0; y < p.height; ++y) a.bottom = p.At(0, y) != 0 ? y + 1 : a.bottom;
  return a;
}

inline Area DialogArea(const Area& window, int width, int height) {
  Area a;
  a.left = (window.right - width) / 2;
  a.top = (window.bottom - height - kCaptionHeight) / 2;
  a.right = a.left + width;
  a.bottom = a.top + height + kCaptionHeight;
  return a;
}

inline Area Inset(const Area& a, int by) { return {a.left + by, a.top + by, a.right - by, a.bottom - by}; }

// Most of the dialog's area differs from the panel behind it.
inline ::testing::AssertionResult CoversThePanel(const Picture& shot, const Picture& panel, const Area& dialog) {
  if (!Inside(shot, dialog)) return ::testing::AssertionFailure() << "the dialog's area lies outside the screen";
  const Area inner = Inset(dialog, 4);
  const int all = (inner.right - inner.left) * (inner.bottom - inner.top);
  const int differ = DifferentPixels(shot, panel, inner);
  if (differ * 10 >= all * 8) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ << " of " << all << " pixels of the dialog's area differ from the panel";
}

// A fixture of Runtime shown on an X server of the test's own and driven with xdotool, over the fixture
// `Base` (DemoPanel or one derived from it): skipped without Xvfb, xwd or xdotool; the server starts after the
// controller and stops after Runtime. Screenshots are kept in QZ_SCREENSHOT_DIR.
template <typename Base>
class ShownOnXServer : public Base {
 protected:
  void SetUp() override {
    std::string missing;
    if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
    if (!fs::exists(qztest::findProgram("xdotool"))) GTEST_SKIP() << "xdotool is not installed";
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(server_.Start(this->Root(), &error)) << error;
    fs::create_directories(QZ_SCREENSHOT_DIR);
  }
  void TearDown() override {
    if (this->runtime_ && this->runtime_->pid() > 0 && !this->runtime_->wait(std::chrono::milliseconds(0)).has_value()) {
      const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
      if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
      this->runtime_->wait(std::chrono::seconds(20));
    }
    Base::TearDown();
    server_.Stop();
  }

  bool XdoTool(const std::vector<std::string>& args) { return RunXdoTool(server_, args); }
  std::optional<Picture> ShotWhere(const std::string& name,
                                   const std::function<::testing::AssertionResult(const Picture&)>& test,
                                   const std::optional<Area>& settled = std::nullopt) {
    return ShotOnServer(server_, QZ_SCREENSHOT_DIR, name, test, settled);
  }

  XServer server_;
};

}  // namespace demo_panel_e2e
