// Test support for the dialog programs of utilities/: runs them as processes on the test's panel root,
// headless (their dialogs run as an operator would see them, every dialog logged) or on an X server of the
// test's own (Xvfb) with screenshots of its screen (xwd, with a PNG of each beside it), and finds their
// windows from the test's process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/testing/xvfb.h"
#include "platform/window/window.h"

namespace dialog_program_testing {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of a headless run under `folder`: the screen never shown, every dialog left to run
// (the rules file answers "show"), and the dialog log in <folder>/dialogs.log.
class Headless {
 public:
  explicit Headless(const fs::path& folder) : folder_(folder) {
    std::ofstream(folder / "responses.txt") << "dialog \"*\" => show\n";
  }
  std::vector<std::string> Environment() const {
    return {"QZ_START_HIDDEN=1", "QZ_DIALOG_RESPONSES=" + (folder_ / "responses.txt").string(),
            "QZ_DIALOG_LOG=" + LogFile().string()};
  }
  fs::path LogFile() const { return folder_ / "dialogs.log"; }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(LogFile()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path folder_;
};

// True once a top-level window of that title exists (in another process of the panel).
inline bool WaitForWindow(std::u16string_view title, std::chrono::milliseconds timeout) {
  return qztest::waitUntil([&] { return platform::findWindow(u"", title) != platform::kNoWindow; }, timeout);
}

// An X window dump in Z format of 24 or 32 bits per pixel (what xwd makes of Xvfb's 24-bit screen) as a PNG
// file.
inline bool XwdToPng(const std::string& data, const fs::path& png, std::string* error) {
  auto field = [&](size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  if (data.size() < 100) {
    *error = "window dump of " + std::to_string(data.size()) + " bytes";
    return false;
  }
  const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                 bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
  const uint64_t offset = uint64_t{headerSize} + uint64_t{colours} * 12;
  const uint32_t step = bitsPerPixel / 8;
  if (field(1) != 7 || field(2) != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || width > 8192 ||
      height == 0 || height > 8192 || bytesPerLine < width * step ||
      data.size() < offset + uint64_t{height} * bytesPerLine) {
    *error = "window dump of a form not handled, or cut short";
    return false;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + offset;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* px = bytes + uint64_t{y} * bytesPerLine + uint64_t{x} * step;
      uint32_t value = 0;
      for (uint32_t k = 0; k < step; ++k) value |= uint32_t{px[k]} << (8 * (byteOrder == 0 ? k : step - 1 - k));
      pixels[static_cast<size_t>(y) * width + x] = value & 0xFFFFFF;  // red, green, blue from the top
    }
  }
  platform::BitmapPtr image =
      platform::Bitmap::create(static_cast<int>(width), static_cast<int>(height), 32, pixels.data());
  return image && platform::savePng(*image, nullptr, png, error);
}

// Xvfb on a display number it chooses (qztest::Xvfb), with screenshots as PNG files.
class XServer {
 public:
  static bool Available(std::string* missing) { return qztest::Xvfb::Available(missing); }
  bool Start(const fs::path& folder, std::string* error) {
    folder_ = folder;
    return server_.Start(folder, error);
  }
  // The environment that shows a program's screen on this server.
  std::vector<std::string> Environment() const { return server_.ShownEnvironment(); }
  // The whole screen as <folder>/<name>.xwd (and <name>.png); false with the reason.
  bool Screenshot(const std::string& name, std::string* error) const {
    const fs::path file = folder_ / (name + ".xwd");
    return server_.Dump(file, error) && XwdToPng(ReadText(file), folder_ / (name + ".png"), error);
  }

 private:
  fs::path folder_;
  qztest::Xvfb server_;
};

}  // namespace dialog_program_testing
