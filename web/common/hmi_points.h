// The HMI's points as the web extensions reach them.
//
// One point is read or written through the HMI's point-exchange map (point_exchange.h): message 2043
// reads the record's point by the name in the text area, 2044 writes the record, each exchange under the
// map's mutex, so that requests of any extension on any connection never meet in the map.
//
// The point list comes from the HMI's request server (TCP 12397 on this panel) in batches of at most 20
// records, as many as the HMI counts for browsing (message 2096).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc_api.h"
#include "web/common/point_exchange.h"

namespace web {

// The HMI window's private messages beside the exchange's.
inline constexpr uint32_t kMsgCountPublishedTags = 2096;
inline constexpr uint32_t kMsgGetWebWriteEnable = 2134;

// Texts of the point services (the HMI's text catalogue).
inline constexpr uint32_t kTextBadPointType = 20051;
inline constexpr uint32_t kTextNoSuchPoint = 20052;
inline constexpr uint32_t kTextHmiNotRunning = 20053;
inline constexpr uint32_t kTextNotANumber = 20054;
inline constexpr uint32_t kTextNotDigital = 20055;

// The point's value as text ("1"/"0" digital, "%g" analog, the text of a text point), or the text of
// what went wrong: 20053 without the HMI's window or map, 20052 for no such point (also a name longer
// than the text area holds), 20051 for a type the exchange does not know.
std::u16string ReadHmiPoint(std::u16string_view name);

// Writes `value` to the point: digital takes exactly "0" or "1" (else 20055 in `error`), analog a decimal
// number that the whole text is (else 20054), a text point the text, cut to the 2027 characters the map
// holds. True when the write went to the HMI. Without the HMI, or for no such point, false with an empty
// `error`.
bool WriteHmiPoint(std::u16string_view name, std::u16string_view value, std::u16string* error);

// True when the HMI runs and lets web clients change values (message 2134).
bool HmiAllowsWebWrites();

// Where the point list comes from: the HMI's request server through the IPC library, or a stand-in.
class HmiPointSource {
 public:
  virtual ~HmiPointSource() = default;
  // The number of points the HMI offers for browsing; 0 without the HMI.
  virtual uint32_t Count() = 0;
  virtual bool Connect() = 0;
  // One batch of at most `maximum` records from `start` (the IPC library's _IpcBrowseVariables).
  virtual int32_t Browse(uint16_t* remaining, uint16_t* returned, IpcBrowseRecord* records, uint16_t maximum,
                         uint16_t start) = 0;
  virtual void Disconnect() = 0;
};

struct HmiPointList {
  std::vector<std::u16string> names;  // in the HMI's order
  bool ok = false;                    // at least one batch came
};

// The HMI's points, in batches of at most kBrowseBatch until the count is reached, a batch fails or
// brings none. Names are 8-bit text, widened one byte to one character.
inline constexpr uint16_t kBrowseBatch = 20;
HmiPointList BrowseHmiPoints(HmiPointSource& source);
// The HMI's request server on this panel as the source: the count from the HMI's window, the batches
// through the IPC library (host ".", TCP, the HMI's server on 12397).
std::unique_ptr<HmiPointSource> HmiRequestServerPoints();
// The list from the HMI on this panel.
HmiPointList BrowseHmiPoints();

}  // namespace web
