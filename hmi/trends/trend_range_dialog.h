// The value-range dialog of a trend: the low and the high end of the value axis, each with a keypad button
// (hidden with the compact dialogs). OK, and closing the window, check both entries as numbers from
// -2147483648 to 2147483647 and store them; a refused entry keeps the dialog open and stores nothing, and
// Cancel stores nothing either (a keypad's entry included).
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

inline constexpr uint32_t kTrendRangeTemplate = 244;
inline constexpr int32_t kTrendRangeTitle = 18042;
inline constexpr int kTrendRangeLow = 250;
inline constexpr int kTrendRangeHigh = 249;
inline constexpr int kTrendRangeLowKeypad = 328;
inline constexpr int kTrendRangeHighKeypad = 251;
// The keypad's title.
inline constexpr uint32_t kTrendRangeKeypadTitle = 11205;

class CTrendRangeDialog : public CRuntimeDialog {
 public:
  // `low` and `high` are shown, and written when the dialog ends with OK.
  CTrendRangeDialog(platform::WindowId parent, double* low, double* high);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  void EnterWithKeypad(int control, double* field);

  double* high_;
  double* low_;
  // What the keypads start from: the values shown, then each keypad's last entry. The caller's values
  // change only with OK.
  double highEntry_;
  double lowEntry_;
};

}  // namespace hmi
