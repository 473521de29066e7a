// The HMI's point-exchange map as a reader outside the HMI reaches it: the named shared memory
// "PointXchgMemMap" of 4096 bytes, a 40-byte record (+0 point id, +4 sub-field code, +8 value: a 32-bit
// integer for digital, a double for analog, +16 found or written flag, +24 type: 0 digital, 1 analog, 2 text,
// +28 the quality code of the reads that give one) and from byte 40 a UTF-16 text area of at most 2027
// characters ended by a zero, and the private messages of the HMI's main window (the top-level window
// titled "Vantor Runtime"), sent with wParam 1 and lParam -1: the one record in the map. Only integers cross
// to the HMI.
//
// The HMI takes no lock on the map; its readers take the named mutex "Global\pointXchgMutex" around each
// whole exchange, from clearing the record until its answer is taken, so that exchanges of any extension,
// request or other program never meet in the map. The point services (hmi_points.h) and the test programs
// that check the HMI's side of the record read it through this one class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace web {

inline constexpr uint32_t kMsgReadTagsByName = 2043;
inline constexpr uint32_t kMsgWriteTags = 2044;
inline constexpr size_t kExchangeMapSize = 4096;
inline constexpr size_t kExchangeIdOffset = 0;
inline constexpr size_t kExchangeFieldOffset = 4;
inline constexpr size_t kExchangeValueOffset = 8;
inline constexpr size_t kExchangeFoundOffset = 16;
inline constexpr size_t kExchangeTypeOffset = 24;
inline constexpr size_t kExchangeQualityOffset = 28;
inline constexpr size_t kExchangeTextOffset = 40;
inline constexpr size_t kExchangeTextChars = 2027;
inline constexpr int32_t kExchangeDigital = 0;
inline constexpr int32_t kExchangeAnalog = 1;
inline constexpr int32_t kExchangeText = 2;

class PointExchange {
 public:
  // Opens the map (creating it when it does not exist yet) and the mutex and finds the HMI's window.
  PointExchange();
  // Releases the mutex when it is still held.
  ~PointExchange();
  PointExchange(const PointExchange&) = delete;
  PointExchange& operator=(const PointExchange&) = delete;

  bool HasMap() const;
  bool HasMutex() const { return mutex_.valid(); }
  bool HasWindow() const { return window_ != platform::kNoWindow; }
  bool Ready() const { return HasMap() && HasMutex() && HasWindow(); }

  // Takes the mutex for one exchange (no time limit by default); false when it was not had in time.
  bool Lock(uint32_t timeoutMs = platform::kInfinite);
  void Unlock();

  // Under the lock: clears the record, puts `name` into the text area and sends `message`. False when the
  // name is longer than the text area holds or the HMI did not answer.
  bool Ask(uint32_t message, std::u16string_view name);
  // Sends `message` for the record as it stands; false when the HMI did not answer.
  bool Send(uint32_t message);

  int32_t GetI32(size_t at) const;
  void PutI32(size_t at, int32_t value);
  double GetF64(size_t at) const;
  void PutF64(size_t at, double value);
  // The text area up to its zero, never past the area's last character.
  std::u16string GetText() const;
  // Cut to the area's 2027 characters and ended.
  void PutText(std::u16string_view text);

 private:
  uint8_t* Block() const { return static_cast<uint8_t*>(map_.data()); }

  platform::FileMapping map_;
  platform::Mutex mutex_;
  int locks_ = 0;
  platform::WindowId window_ = platform::kNoWindow;
};

}  // namespace web
