// Tag writes of the main window: every change of a tag that does not come from a driver's scan goes
// through WriteTag (operator entries, scripts, recipes, alarms, system tags, other programs), which
// checks the request against the tag, logs operator writes, sends device values to their device
// (bit, byte and word writes merged into the device's word), stores memory values and queues the
// changed tag for its dependants. StoreTagValue is the store path that the driver host's new values
// take as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/tags/tag_requests.h"
#include "platform/window/window.h"

namespace hmi {

class CMainFrame;
class CTag;

// A tag write request as it travels inside the HMI process is TagWriteRequest (hmi/tags/tag_requests.h):
// the common request record (fields in the order of the shared 40-byte record, native pointers), with
// its types kWriteTypeDigital ... and its value TagWriteValue.

// The records for WMR_WRITETAG are made and freed by NewTagWrite* and FreeTagWriteRequest
// (hmi/tags/tag_requests.h).

// The 8 bytes sent to a device: one byte 0/1 for a digital tag, the raw double of an analog tag, the
// tag's write buffer for a text tag.
union DeviceValue {
  uint8_t digital;
  double analog;
  const char16_t* text;
};

// The value-entry request of WMR_ENTERVALUE (from the script library in the same process).
struct ValueEntryRequest {
  double maximum = 1.7976931348623157e308;
  const char16_t* prompt = nullptr;
  double minimum = -1.7976931348623157e308;
  int32_t tagId = -1;
  int32_t password = 0;  // non-zero: the text keypad shows '*'
};

// Texts of the operator's write events.
inline constexpr uint32_t kTextWriteEvent = 11404;       // name, value text
inline constexpr uint32_t kTextWriteEventValue = 11405;  // name, sub-field suffix, value
inline constexpr uint32_t kTextWriteEventBit = 11406;    // name, bit number, value
inline constexpr uint32_t kTextWriteEventRange = 11407;  // name, suffix, value (out of range)
inline constexpr uint32_t kTextWriteEventOn = 11410;
inline constexpr uint32_t kTextWriteEventOff = 11411;
// An event text longer than this is logged without the new text.
inline constexpr size_t kMaxWriteEventChars = 299;

// Store modes of StoreTagValue.
inline constexpr int32_t kStoreFromDriver = 0;   // raw device value; read-only tags take it
inline constexpr int32_t kStoreRaw = 1;          // raw device value
inline constexpr int32_t kStoreEngineering = 2;  // engineering value (tag writes)

class TagWriteModule {
 public:
  // Writes one request; `status` is the status a write from the panel network brings. Always 0; the
  // request's found word tells whether it was accepted.
  int32_t WriteTag(CMainFrame& frame, TagWriteRequest& request, bool logAsOperator, bool fromNetwork,
                   int32_t status);
  // Stores an 8-byte value (field code, store mode) and propagates it. True when the tag changed.
  bool StoreTagValue(CMainFrame& frame, CTag& tag, int32_t fieldCode, const TagWriteValue& value,
                     int32_t storeMode, int32_t status);
  // Stores a number and propagates it (memory tags: nothing when value and status are unchanged).
  bool ApplyTagValue(CMainFrame& frame, CTag& tag, int32_t fieldCode, double value, int32_t status);

  // Message handlers.
  platform::LResult OnWriteTag(CMainFrame& frame, platform::WParam logAsOperator, platform::LParam request);
  // lParam -1: the record in the point-exchange map (the tag request module's map).
  platform::LResult OnWriteTags(CMainFrame& frame, platform::WParam count, platform::LParam requests);
  platform::LResult OnWriteTagsByName(CMainFrame& frame, platform::WParam count, platform::LParam requests);
  platform::LResult OnEnterValue(CMainFrame& frame, platform::LParam request);

 private:
  void LogOperatorWrite(CMainFrame& frame, const CTag& tag, const TagWriteRequest& request, double value,
                        bool inRange);
};

}  // namespace hmi
