// The panel shot of qzpanelshot: the body of the program (hmi/app/qzpanelshot_main.cpp), which reads the
// command line into the options, opens the screen and starts the program's modules before it calls it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hmi {

// The options of the command line (their meaning: hmi/app/qzpanelshot_main.cpp).
struct PanelShotOptions {
  std::u16string project = u"\\Flash Storage\\HarnessProject\\";
  std::u16string panel;
  double zoom = 0.0;
  int32_t panX = 0;
  int32_t panY = 0;
  std::vector<std::pair<std::u16string, double>> values;
  bool describe = false;
  std::string input;  // the input script's file ("-": standard input); empty: none
  bool alarms = false;
  // --now: the wall clock's UTC seconds when the shot begins (it runs on from there); unset: the host's.
  std::optional<int64_t> nowUtcSeconds;
  std::filesystem::path output;
};

// "YYYY-MM-DDTHH:MM:SS" (UTC) as seconds since 1970; false, and *out unchanged, for anything else.
bool ParsePanelShotTime(const std::string& text, int64_t* out);

// A finite number that is the whole text (the options' and the input script's numbers); false, and *out
// unchanged, for anything else.
bool ParsePanelShotNumber(const std::string& text, double* out);

// Opens the panel of the options' project in a real panel window, plays the input script, prints what the
// options ask and writes the picture to the output file. 0 when the picture was written, 1 when something
// failed, 2 for a bad input script (the reason on standard error).
int ShootPanel(const PanelShotOptions& options);

}  // namespace hmi
