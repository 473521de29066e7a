// The value dialog and the pen dialog of the trends.
//
// CTrendLimitsDialog: one number between two limits, typed or entered on the numeric keypad (the trends'
// sample period in seconds, 0.1 to 30). OK, and closing the window, check the entry against the limits;
// a refused entry keeps the dialog open. Cancel leaves the caller's value as it was, a keypad entry
// included.
//
// CTrendPenDialog: the expressions and colours of a trend's ten pens, one pen at a time, with the term
// picker and the point list at hand. Apply (and OK) gives the settings' pens their colours and texts and
// compiles the store entry's pens again: a pen whose text appeared is given its buffers by its window (which
// restarts the trend from an empty ring), a pen whose text went loses them, and a pen that does not compile
// is marked (269) and draws nothing until a later apply compiles it.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/trends/trend_object.h"

namespace hmi {

class CColorSwatchWnd;
class CTagDatabase;
struct TrendDataPen;

inline constexpr uint32_t kTrendLimitsTemplate = 243;
inline constexpr int32_t kTrendLimitsTitle = 18042;
inline constexpr int kTrendLimitsValue = 325;
inline constexpr int kTrendLimitsKeypad = 327;
inline constexpr uint32_t kTrendLimitsKeypadTitle = 11202;

inline constexpr uint32_t kTrendPenTemplate = 245;
inline constexpr int32_t kTrendPenTitle = 18029;
inline constexpr int kTrendPenNumber = 258;
inline constexpr int kTrendPenNext = 259;
inline constexpr int kTrendPenPrevious = 260;
inline constexpr int kTrendPenText = 263;
inline constexpr int kTrendPenPointList = 264;
inline constexpr int kTrendPenColour = 265;
inline constexpr int kTrendPenSwatch = 213;
inline constexpr int kTrendPenBuilder = 266;
inline constexpr int kTrendPenApply = 267;
inline constexpr int kTrendPenCompileError = 269;
// The longest pen text, its terminator counted.
inline constexpr size_t kTrendPenTextChars = 256;
// The captions of the pickers that the pen dialog's close leaves open.
inline constexpr uint32_t kTermPickerCaption = 18001;
inline constexpr uint32_t kPointPickerCaption = 18002;
// The error a historical window shows when a pen changes while it replays historian data.
inline constexpr int32_t kTrendPenChangedDuringReplay = 5;

class CTrendLimitsDialog : public CRuntimeDialog {
 public:
  // `value` is shown, and written when the dialog ends with OK.
  CTrendLimitsDialog(platform::WindowId parent, double* value, double low, double high);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  double low_;
  double high_;
  double* value_;
  double entry_;  // what the keypad starts from: the value shown, then the keypad's last entry
};

// What the pen dialog asks of the trend window that opened it.
class ITrendPenOwner {
 public:
  virtual ~ITrendPenOwner() = default;
  // Gives pen `pen` (of the store entry's pens) its pixel and sample buffers when its expression compiles,
  // and restarts the trend from an empty ring.
  virtual void ResetPen(int32_t pen) = 0;
  // Frees the pixel buffer of pen `pen`; true when it had one.
  virtual bool ReleasePenPixels(int32_t pen) = 0;
  // A historical window: its playback bar, its data source (4: the historian), whether it replays, and its
  // errors shown in the read-out table.
  virtual bool IsHistorical() const { return false; }
  virtual void LayoutBar() {}
  virtual int32_t DataSource() const { return 0; }
  virtual bool IsReplaying() const { return false; }
  virtual void ShowError(int32_t) {}
};

class CTrendPenDialog : public CRuntimeDialog {
 public:
  // `settings`: the trend's settings pens; `storePens`: the pens of its store entry (as many as the entry
  // has); `owner`: the window that opens the dialog (it owns the dialog's window too).
  CTrendPenDialog(platform::WindowId ownerWindow, ITrendPenOwner& owner, std::array<CTrendPen, kTrendPenCount>& settings,
                  int32_t dependant, CTagDatabase* tags, std::vector<std::unique_ptr<TrendDataPen>>& storePens,
                  bool historical);
  ~CTrendPenDialog() override;

  // The applying step (267, and OK before closing).
  void Apply();

  // State (tests).
  int32_t CurrentPen() const { return current_; }
  const std::u16string& PenText(int32_t pen) const { return texts_[static_cast<size_t>(pen)]; }
  uint32_t PenColour(int32_t pen) const { return colours_[static_cast<size_t>(pen)]; }
  bool Compiled(int32_t pen) const { return compiled_[static_cast<size_t>(pen)] != 0; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  void ShowPen();
  void TakeText();
  void ChooseColour();
  void InsertTerm(bool fromPointList);
  void ShowCompileMark();

  int32_t current_ = 0;
  std::array<CTrendPen, kTrendPenCount>& settings_;
  std::array<uint32_t, kTrendPenCount> colours_{};
  std::unique_ptr<CColorSwatchWnd> swatch_;
  std::array<std::u16string, kTrendPenCount> texts_;
  CTagDatabase* tags_;
  int32_t dependant_;
  ITrendPenOwner& owner_;
  std::vector<std::unique_ptr<TrendDataPen>>& storePens_;
  std::array<int32_t, kTrendPenCount> compiled_{};
  bool textChanged_ = false;
  bool historical_;
};

}  // namespace hmi
