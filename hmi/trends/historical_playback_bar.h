// The controls of a historical trend window's playback bar (historical_trend_window.h lays them out and
// acts on them): six owner-drawn picture buttons under the plot, left to right step back "<<", cursor,
// play/pause, playback, rewind and step forward ">>", and the read-out table below them, a report-mode
// list view with a row per drawn pen (tag, date, time and value at the cursor), or one row of an error.
//
// The pictures are bitmaps of the text library (Textpack_VEZEV), by number: the small set (112, 114,
// 203-212) on screens narrower than 351 pixels, the large set (401-412) from 351 on; each button takes
// the size of its picture. A button's press acts through its owner window, only while it is enabled.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/objects/small_list_windows.h"
#include "platform/gdi/gdi_types.h"
#include "platform/window/window.h"

namespace hmi {

class CHistoricalTrendWnd;

// Control ids of the bar.
inline constexpr int32_t kTrendStepBackId = 5000;
inline constexpr int32_t kTrendStepForwardId = 5001;
inline constexpr int32_t kTrendPlaybackButtonId = 1;
inline constexpr int32_t kTrendReadoutId = 3;

// The kinds of CTrendPlaybackButton.
inline constexpr int32_t kTrendButtonNone = -1;
inline constexpr int32_t kTrendButtonCursor = 0;
inline constexpr int32_t kTrendButtonPlayback = 1;
inline constexpr int32_t kTrendButtonPlayPause = 3;
inline constexpr int32_t kTrendButtonRewind = 4;

// The picture numbers of the bar (large / small screen).
struct TrendBarPictures {
  int32_t stepBack, stepBackDisabled;
  int32_t cursor;
  int32_t play, playDisabled, pause;
  int32_t playback, playbackDisabled;
  int32_t rewind, rewindDisabled;
  int32_t stepForward, stepForwardDisabled;
};
inline constexpr TrendBarPictures kTrendBarLargePictures{401, 403, 411, 407, 406, 408, 405, 412, 409, 410, 402, 404};
inline constexpr TrendBarPictures kTrendBarSmallPictures{203, 205, 112, 209, 212, 208, 207, 114, 210, 211, 204, 206};
// Screens at least this wide take the large pictures.
inline constexpr int32_t kTrendLargeScreenWidth = 351;

// A picture button of the bar: an owner-drawn push button showing bitmaps of the text library. The
// picture numbers it shows are kept (0: none).
class CTrendBitmapButton : public CPictureButton {
 public:
  CTrendBitmapButton(CHistoricalTrendWnd* owner = nullptr) : owner_(owner) {}
  ~CTrendBitmapButton() override;
  CTrendBitmapButton(const CTrendBitmapButton&) = delete;
  CTrendBitmapButton& operator=(const CTrendBitmapButton&) = delete;

  // Creates the button (a visible owner-drawn child of `parent`) at (x, y), the size of picture `up`.
  // `upForAll`: the up picture also shows pushed and focused. False when the window cannot be made.
  bool Create(platform::WindowId parent, std::u16string_view caption, int32_t id, int32_t x, int32_t y, int32_t up,
              int32_t disabled, bool upForAll);
  // Shows other pictures (0: none).
  void ShowPictures(int32_t up, int32_t disabled);
  void Destroy();
  bool Exists() const { return GetSafeHwnd() != platform::kNoWindow && platform::isWindow(GetSafeHwnd()); }
  void Enable(bool enable) const;
  bool IsEnabled() const;
  int32_t UpPicture() const { return up_; }
  int32_t DisabledPicture() const { return disabled_; }
  CHistoricalTrendWnd* Owner() const { return owner_; }
  void SetOwner(CHistoricalTrendWnd* owner) { owner_ = owner; }

 protected:
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  // A press with the left button while the button is enabled.
  virtual void OnPressed() {}

 private:
  CHistoricalTrendWnd* owner_;
  int32_t up_ = 0;
  int32_t disabled_ = 0;
  bool upForAll_ = false;
};

// The cursor, play/pause, playback and rewind buttons.
class CTrendPlaybackButton : public CTrendBitmapButton {
 public:
  explicit CTrendPlaybackButton(int32_t kind = kTrendButtonNone, CHistoricalTrendWnd* owner = nullptr)
      : CTrendBitmapButton(owner), kind(kind) {}
  // Takes the other's kind, owner, rectangle and flags (not its window).
  void CopyStateFrom(const CTrendPlaybackButton& other);

  int32_t kind;
  // The cursor button keeps the cursor bar's rectangle here.
  platform::Rect rect{};
  bool paused = false;          // play/pause
  bool playbackPushed = false;  // playback
  bool rewindPushed = false;    // rewind
  bool cursorShown = false;     // cursor

 protected:
  void OnPressed() override;
};

class CTrendStepBackButton : public CTrendBitmapButton {
 public:
  using CTrendBitmapButton::CTrendBitmapButton;

 protected:
  void OnPressed() override;
};

class CTrendStepForwardButton : public CTrendBitmapButton {
 public:
  using CTrendBitmapButton::CTrendBitmapButton;

 protected:
  void OnPressed() override;
};

// The read-out table: a report-mode list view (with a border) of centred columns.
class CTrendReadoutList {
 public:
  CTrendReadoutList() = default;
  ~CTrendReadoutList();
  CTrendReadoutList(const CTrendReadoutList&) = delete;
  CTrendReadoutList& operator=(const CTrendReadoutList&) = delete;

  // Made once; later calls only move it.
  bool Create(platform::WindowId parent, const platform::Rect& rect);
  void Move(const platform::Rect& rect) const;
  void Destroy();
  bool Exists() const { return window_ != platform::kNoWindow && platform::isWindow(window_); }
  platform::WindowId Handle() const { return window_; }
  // Empties rows and columns.
  void Clear() const;
  void AddColumn(std::u16string_view title, int32_t width) const;
  // A row whose first column holds `text`; its index.
  int32_t AddRow(std::u16string_view text) const;
  void SetText(int32_t row, int32_t column, std::u16string_view text) const;
  std::u16string Text(int32_t row, int32_t column) const;
  std::u16string ColumnTitle(int32_t column) const;
  int32_t ColumnWidth(int32_t column) const;
  int32_t RowCount() const;
  int32_t ColumnCount() const;

 private:
  platform::WindowId window_ = platform::kNoWindow;
};

}  // namespace hmi
