// The HMI data server, "/qxg/QXGVantorDataServer.dll": the server's name, the HMI's points and the
// attribute names as result texts, and streams of point values as a multipart answer whose parts replace
// each other in the client.
//
// Fields (names compared without regard to case, the last of a name counts): "Method" or "Template" (the
// operation, the last of either), "Tags" and "Attrs" (comma lists, double quotes group), "UpdateCount"
// (0 or absent: endless), "UpdateRate" (else "MonInterval"; seconds between updates, default 1).
//
// Every number that sizes a loop or a wait is bounded: UpdateCount to kMaxUpdateCount, the rate to
// 1..kMaxUpdateRateSeconds, a stream to its first kMaxMonitorPoints points; a value line holds at most
// kMonitorLineChars characters. A stream ends when its client goes away, also while it waits between
// updates (the host's connected check), so it never holds its server thread for a client that left.
// The location of the error page (the operation text the client sent) is HTML-escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/server/web_extension.h"
#include "web/common/form_fields.h"

namespace qxg {

enum class DataServerOperation { kNewMonitor = 0, kServers = 1, kTags = 2, kAttrs = 3, kNone = 4, kOther = 5 };

inline constexpr int32_t kMaxUpdateCount = 0x7FFFFFFF;
inline constexpr uint32_t kMaxUpdateRateSeconds = 3600;
inline constexpr size_t kMaxMonitorPoints = 1000;
inline constexpr size_t kMonitorLineChars = 1024;
inline constexpr size_t kOperationTextLimit = 255;  // this long or longer: no operation

// Texts of the error page.
inline constexpr uint32_t kTextNoOperation = 20073;
inline constexpr uint32_t kTextNoOperationKey = 20074;
inline constexpr uint32_t kTextNoOperationLocation = 20075;
inline constexpr uint32_t kTextUnknownOperation = 20076;
inline constexpr uint32_t kTextUnknownOperationKey = 20077;

struct DataServerRequest {
  DataServerOperation operation = DataServerOperation::kNone;
  std::u16string operationText;
  int32_t updateCount = 0;       // 0 endless; below 0 no update
  uint32_t updateRateSeconds = 1;
  std::vector<std::u16string> tags;   // at most kMaxMonitorPoints
  std::vector<std::u16string> attrs;  // at most kMaxMonitorPoints
};

DataServerRequest ReadDataServerRequest(const std::vector<web::FormField>& fields);

// A decimal integer as the fields carry it: blanks, a sign, digits up to the first other character (none:
// 0), held to the 32-bit range.
int32_t ReadFieldNumber(std::u16string_view text);

// What the point is read by: the name, or the name, ':' and the attribute when one is given that is not
// "Value".
std::u16string PointReference(std::u16string_view name, std::optional<std::u16string_view> attribute);
// One value line: name, tab, attribute, tab, value, cut to kMonitorLineChars, then "\r\n".
std::u16string MonitorLine(std::u16string_view name, std::u16string_view attribute, std::u16string_view value);
// The error page for programs (three comments) and people.
std::u16string ErrorPage(std::u16string_view text, std::u16string_view key, std::u16string_view location);

// What a request needs of the HMI and the host; the extension gives the real ones, tests stand-ins.
struct DataServerServices {
  std::function<std::vector<std::u16string>()> points;       // the HMI's point names, in its order
  std::function<std::u16string(std::u16string_view)> read;   // a point's value text or error text
  std::function<std::u16string(uint32_t)> text;              // a text by id
  std::function<void(uint32_t ms)> sleep;                    // one short wait
};

// Answers one request on `block`.
void ServeDataServer(remote::WebExtensionControlBlock* block, const std::vector<web::FormField>& fields,
                     const DataServerServices& services);

// Waits `ms` in steps of at most kWaitStepMs; false as soon as the host says the client is gone.
inline constexpr uint32_t kWaitStepMs = 100;
bool WaitWhileConnected(remote::WebExtensionControlBlock* block, uint32_t ms,
                        const std::function<void(uint32_t)>& sleep);
// The host's connected check; true when the host cannot tell.
bool ClientConnected(remote::WebExtensionControlBlock* block);

}  // namespace qxg
