// For the tests of the script functions in Runtime and on a main window: a tag's value or text read from
// another process by value_road_peer, a value written by it and the wait for a value, and the check of a
// decoded snapshot's pixels.
// Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace hmi::morvane_e2e_testing {

// The tag's value as `peer` (value_road_peer) reads it through the tag requests; none when it cannot.
inline std::optional<double> ReadTag(const std::string& peer, const std::string& tag) {
  const qztest::ProgramRun run = qztest::runProgram(peer, {"read", tag}, std::chrono::seconds(20));
  std::istringstream line(run.out);
  std::string word, name;
  int found = 0, type = 0, quality = 0;
  double value = 0;
  if (run.code != 0 || !(line >> word >> name >> found >> type >> quality >> value) || found != 1) {
    return std::nullopt;
  }
  return value;
}

// Writes the tag's value through `peer`; false (and a failure with its output) when it could not.
inline bool WriteTag(const std::string& peer, const std::string& tag, double value) {
  const qztest::ProgramRun run = qztest::runProgram(peer, {"write", tag, std::to_string(value)}, std::chrono::seconds(20));
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  return run.code == 0;
}

// The text of a text tag as `peer` reads it; none when it cannot.
inline std::optional<std::string> ReadText(const std::string& peer, const std::string& tag) {
  const qztest::ProgramRun run = qztest::runProgram(peer, {"text", tag}, std::chrono::seconds(20));
  const std::string prefix = "text " + tag + " 1 ";
  if (run.code != 0 || run.out.rfind(prefix, 0) != 0) return std::nullopt;
  std::string text = run.out.substr(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Waits for the tag to read `value`; a failure naming the last reading when it does not within `wait`.
inline bool TagBecomes(const std::string& peer, const std::string& tag, double value,
                       std::chrono::milliseconds wait = std::chrono::seconds(15)) {
  std::optional<double> last;
  const bool ok = qztest::waitUntil([&] { return (last = ReadTag(peer, tag)) == value; }, wait);
  if (!ok) ADD_FAILURE() << tag << " is " << last.value_or(-99) << ", not " << value;
  return ok;
}

// A pixel of a picture and its colour.
struct Pixel {
  int x, y, r, g, b;
};

// Checks the pixels of a binary PPM image (`ppm`, its head `head`, `width` pixels a row) against their
// colours, each channel within `tolerance` (JPEG blurs edges and shifts colours a little).
inline void ExpectPpmPixels(const std::string& ppm, const std::string& head, int width,
                            const std::vector<Pixel>& pixels, int tolerance = 24) {
  for (const Pixel& p : pixels) {
    const size_t at = head.size() + (static_cast<size_t>(p.y) * width + p.x) * 3;
    ASSERT_LE(at + 3, ppm.size()) << p.x << "," << p.y;
    const int got[3] = {static_cast<uint8_t>(ppm[at]), static_cast<uint8_t>(ppm[at + 1]),
                        static_cast<uint8_t>(ppm[at + 2])};
    const int want[3] = {p.r, p.g, p.b};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << p.x << "," << p.y << " channel " << i;
  }
}

}  // namespace hmi::morvane_e2e_testing
