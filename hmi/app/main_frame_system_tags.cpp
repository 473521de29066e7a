/*
 * Connects the '#' system tags with the main window: refreshes pass through here into the tag
 * objects, and the values those objects produce come back through the write methods to the
 * window's own write path. Creating the system tags needs the window's tag database, while the
 * profiler and the watchdog work without them. The project path and computer name are set directly
 * on their tags, whereas the IP address goes out as a write message. The stored host name links
 * the two, being the name to resolve when the interfaces yield no address.
 */
#include "hmi/app/main_frame_system_tags.h"

#include <cstring>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_calculated.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/system_helpers.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {

void SystemTagsModule::Init(CMainFrame& frame) {
  frame_ = &frame;
  profiler.Reset();
}

// Sets the frame again, so the writes below reach the window even if Init has not run. A second
// call replaces the earlier object, or drops it when there is no database.
void SystemTagsModule::CreateSystemTags(CMainFrame& frame) {
  frame_ = &frame;
  CTagDatabase* database = frame.TagDatabase();
  systemTags = database ? std::make_unique<SystemTags>(*this, *database) : nullptr;
}

void SystemTagsModule::WriteAnalogNow(int32_t tagId, int32_t fieldCode, double value) {
  if (frame_) WriteTagAnalogNow(*frame_, tagId, fieldCode, value, false);
}

void SystemTagsModule::WriteDiscreteNow(int32_t tagId, int32_t fieldCode, int32_t value) {
  if (frame_) WriteTagDiscreteNow(*frame_, tagId, fieldCode, value, false);
}

void SystemTagsModule::WriteTextNow(int32_t tagId, int32_t fieldCode, const char16_t* text) {
  if (frame_) WriteTagTextNow(*frame_, tagId, fieldCode, text, false);
}

platform::LResult SystemTagsModule::SendToMainWindow(uint32_t message, platform::WParam wParam,
                                                     platform::LParam lParam) {
  return frame_ ? frame_->SendMessage(message, wParam, lParam) : 0;
}

bool SystemTagsModule::HasAlarmHistory() const { return frame_ && frame_->m_alarms.historyWriter; }

// The report only decides whether to update; the time written is read afresh here.
void SystemTagsModule::UpdateClockTags(const ClockReport& report) {
  if (systemTags && report.secondRead) systemTags->UpdateClock(platform::localNow());
}

void SystemTagsModule::UpdateStatisticsTags() {
  // A reference to the shared counters, so the assignment below zeroes them at the source. Adding
  // must come first, or the period's counts would be lost. Both happen without system tags too,
  // which keeps old counts from piling up.
  io::DriverStatistics& drivers = ProfilerDriverStatistics();
  profiler.AddDriverCounts(drivers.reads, drivers.writes);
  drivers = io::DriverStatistics{};
  if (systemTags) systemTags->UpdateStatistics(profiler);
}

void SystemTagsModule::ResetProfiler() {
  profiler.Reset();
  ProfilerDriverStatistics() = io::DriverStatistics{};
}

void SystemTagsModule::UpdateRestartWatchdog() {
  if (frame_) watchdog.Update(frame_->TagDatabase(), *this);
}

void SystemTagsModule::SetProjectSystemTags(CMainFrame& frame) {
  CTagDatabase* database = frame.TagDatabase();
  if (!database) return;
  if (CTag* path = database->FindTag(SystemTags::kNames[SystemTags::kProjectPath])) {
    const std::u16string folder = GetProjectFolder() ? GetProjectFolder() : u"";
    // The flag is lowered just for this write and raised again after it. The length passed counts
    // the terminating zero: a folder of 10 characters gives 11.
    path->SetReadOnlyFlag(0);
    path->SetText(folder.c_str(), true, static_cast<int32_t>(folder.size()) + 1);
    path->SetReadOnlyFlag(1);
  }
  // Cleared before the early return below, so a name given by the tag file leaves this empty and a
  // later lookup falls back to "localhost".
  hostName.fill(0);
  CTag* computer = database->FindTag(SystemTags::kNames[SystemTags::kComputerName]);
  // A computer name given by the tag file stays; "#IPAddress" is then left to the tick.
  if (computer && computer->GetText() && *computer->GetText()) return;
  std::string name;
  if (!platform::hostName(&name)) return;
  // Copies at most 64 bytes into the zeroed 65, so a name of 70 bytes is cut and still ends in a
  // zero.
  std::memcpy(hostName.data(), name.data(), std::min(name.size(), kHostNameBytes - 1));
  if (computer) {
    const std::u16string wide = platform::fromCodePage(std::string_view(hostName.data())).substr(0, 64);
    computer->SetReadOnlyFlag(0);
    computer->SetText(wide.c_str(), true, 64);
    computer->SetReadOnlyFlag(1);
  }
  SetIPAddressTag(frame);
}

bool SystemTagsModule::SetIPAddressTag(CMainFrame& frame) {
  CTagDatabase* database = frame.TagDatabase();
  CTag* tag = database ? database->FindTag(SystemTags::kNames[SystemTags::kIPAddress]) : nullptr;
  if (!tag) return false;
  // The host's own addresses; the name service only when the interfaces cannot be read.
  std::vector<uint32_t> addresses = platform::ownIpv4Addresses();
  if (addresses.empty()) {
    const std::string host(hostName.data());
    addresses = platform::resolveIpv4(host.empty() ? std::string("localhost") : host);
  }
  if (addresses.empty()) return false;
  const std::u16string preferred = frame.m_dataLog.network->GetNetworkPath(false);
  const uint32_t address = PickHostAddress(preferred.c_str(), addresses);
  const std::u16string text = platform::fromUtf8(platform::ipv4ToText(address)).substr(0, 64);
  // An unchanged address sends no write; a null text compares as empty.
  if (text != (tag->GetText() ? std::u16string(tag->GetText()) : std::u16string())) {
    tag->SetReadOnlyFlag(0);
    frame.SendMessage(
        WMR_WRITETAG, 1,
        reinterpret_cast<platform::LParam>(NewTagWriteText(tag->GetId(), kFieldValue, text.c_str())));
    // Raised only after SendMessage returns, so the tag is writable while the message is handled.
    tag->SetReadOnlyFlag(1);
  }
  return true;
}

}  // namespace hmi
