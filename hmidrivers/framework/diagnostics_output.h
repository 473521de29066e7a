// The two forms of the driver log (plain text and HTML) and the trace dumps of the framework's address
// details, device details and packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmidrivers/framework/trace_log.h"

namespace hmidrv {

// The plain-text log: "<name>.log", rotated to "<name>.old". Its error display writes "<name>.err" and
// shows it through the error display library.
class DriverTextLog : public DriverLogFile {
 public:
  DriverTextLog();
  int ShowInitializationError() override;
  std::u16string_view GetExtension() const override { return u"log"; }
  std::u16string_view GetRotationSuffix() const override { return u".old"; }
};

// The HTML log: "<name>.html", rotated to "<name>_OLD.html". Every text it writes is HTML-escaped; each
// run starts with an anchor named by the run stamp. Its error display writes "<name>_err.html" and opens
// it in the browser program.
class DriverHtmlLog : public DriverLogFile {
 public:
  DriverHtmlLog();
  int ShowInitializationError() override;
  std::u16string_view GetExtension() const override { return u"html"; }
  std::u16string_view GetRotationSuffix() const override { return u"_OLD.html"; }
  const std::string& RunStamp() const noexcept { return runStamp_; }
  bool AnchorWritten() const noexcept { return anchorWritten_; }

 protected:
  void WriteLine(int level, std::string_view text) override;
  bool OpenFile() override;

 private:
  std::string browser_ = "iexplore.exe";
  std::string runStamp_;
  bool anchorWritten_ = false;
};

// The plain-text error report: the fixed head, then `logTail` (the end of the log) from the last
// "Starting Driver" on, or all of it after a warning when it holds none.
std::string ComposeTextErrorReport(const DriverLogIdentity& identity, std::string_view logTail,
                                   std::u16string_view logFileName);

// Escapes text for an HTML page: & < > " ' become entities.
std::string EscapeHtml(std::string_view text);

// The framework's packet mode: 0 narrow text, 1 bytes, 2 an object with its own dump. The driver sets it
// when it learns it (initialisation); packets are freed and dumped by it.
void SetPacketMode(int32_t mode) noexcept;
int32_t PacketMode() noexcept;

// Base of every address detail.
class TAddressDetail {
 public:
  TAddressDetail() = default;
  virtual ~TAddressDetail() = default;
  // Whether this detail comes before `other` (sorting of the scheduler's scratch pad).
  virtual bool IsBefore(const TAddressDetail& other) const = 0;
  virtual void Dump();

  // While 0 the framework deletes a detail after using it; a driver that keeps its details sets 1.
  int32_t userOwned = 0;
};

// Base of every device detail.
class TDeviceDetail {
 public:
  TDeviceDetail() = default;
  virtual ~TDeviceDetail() = default;
  virtual void Hook(intptr_t, intptr_t) {}
  virtual void Dump();

  int32_t frameworkWord0 = 0;
  int32_t frameworkWord1 = 1;
};

// The object a packet holds in packet mode 2.
class TPacketData {
 public:
  virtual ~TPacketData() = default;
  virtual void Dump() = 0;
};

// A request or reply packet. Owns its data: in packet mode 2 a TPacketData object, otherwise a buffer
// from new uint8_t[].
class TPacket {
 public:
  TPacket() = default;
  virtual ~TPacket();
  TPacket(const TPacket&) = delete;
  TPacket& operator=(const TPacket&) = delete;
  void Dump();

  void* data = nullptr;
  int32_t length = 0;
  int32_t expectedReplyLength = 0;
};

}  // namespace hmidrv
