/*
 * Ties the alarm manager to the main window: it chooses where alarm records go, prepares the
 * digital tags' alarm words, runs the history writer and answers the manager's questions about
 * session, tags and project. Init connects the outputs first; CreateHistoryWriter later swaps only
 * the list among them, so it has to come after Init. History failures return as messages to the
 * main window. ShutdownAlarmObjects sets a flag that the history entry points here and the service
 * calls in the header test before they act.
 */
#include "hmi/app/main_frame_alarms.h"

#include <cstdio>
#include <string>

#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/resource/resource.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace {

// The system tag that switches the alarm history on, read by name.
constexpr std::u16string_view kAlarmLoggingTagName = u"#AlarmLogging";

}  // namespace

// The manager is declared ahead of frame_, so it is constructed while frame_ is still unbound; its
// constructor may keep the host reference but must not call it.
AlarmModule::AlarmModule(CMainFrame& frame) : manager(*this), frame_(frame) {}

void AlarmModule::Init(CMainFrame& frame) {
  const AlarmOutputs* outputs = frame.Services().alarmOutputs;
  if (outputs != nullptr) {
    manager.SetOutputs(*outputs);
  } else {
    AlarmOutputs own;
    own.list = &ownList;
    own.displays = &frame.m_alarmDisplays.registry;
    own.email = frame.m_email.Delivery();
    manager.SetOutputs(own);
  }
}

void AlarmModule::CleanUp(CMainFrame& frame) { ShutdownAlarmObjects(frame); }

// Runs once; later calls return at the flag. The outputs are cleared first because they may point
// at the writer destroyed below, and the flag is set before any object goes.
void AlarmModule::ShutdownAlarmObjects(CMainFrame& frame) {
  if (cleanedUp_) return;
  manager.SetOutputs(AlarmOutputs{});
  cleanedUp_ = true;
  historyWriter.reset();  // writes the pending history lines and the buffer file
  frame.m_alarmGroups.groups.RemoveAll();
  printer.reset();
}

void AlarmModule::InitDigitalAlarmDefaults() {
  CTagDatabase* database = frame_.TagDatabase();
  if (database == nullptr) return;
  for (int32_t id = 0; id < database->GetCount(); ++id) {
    CTag* tag = database->GetTag(id);
    if (tag == nullptr || tag->GetDataType() != kTagTypeDigital) continue;
    // With these limits the level check raises Lo for 0 and Hi for 1.
    tag->SetAlarmLimitValue(kFieldHiLmt, 0.6);
    tag->SetAlarmLimitValue(kFieldLoLmt, 0.4);
    if (CTagAlarm* level = tag->GetAlarmRecord(kAlarmClassLevel)) level->SetDeadband(0.1);
    // The low four bits of the word as the tag file left them name the condition.
    const uint32_t flags = tag->GetAlarmFlags();
    // Only bits 8 to 15 survive beside the new condition: 0x8102 keeps 0x8100 and gains the Lo
    // bit. The word is rewritten in place, so this must run once, on the flags as loaded.
    const uint32_t kept = flags & 0xFF00u;
    switch (flags & 0xFu) {
      case 0:
        break;
      case 1:  // alarm while 1
        tag->SetAlarmFlags(kept | kAlarmFlagHi);
        // A device tag starts at the value that is not in alarm, 0 here and 1 for the opposite
        // condition.
        if (tag->GetKind() == kTagKindDevice) tag->SetValue(0.0, kFieldValue);
        break;
      case 2:  // alarm while 0
        tag->SetAlarmFlags(kept | kAlarmFlagLo);
        if (tag->GetKind() == kTagKindDevice) tag->SetValue(1.0, kFieldValue);
        break;
      case 3:
        tag->SetAlarmFlags(kept | kAlarmFlagLo);
        break;
      // Conditions 4 to 15 clear the whole word, the kept bits included.
      default:
        tag->SetAlarmFlags(0);
        break;
    }
  }
}

bool AlarmModule::CreateHistoryWriter() {
  AlarmHistoryConfig config;
  config.slotCount = GetAlarmListSize();
  config.keepDays = GetHistoryKeepDays();
  config.folder = GetAlarmFolder();
  if (CAppSettings::IsRetentiveEnabled() != 0) {
    // A path that does not fit a path buffer keeps no list file.
    config.bufferPath = CAppSettings::GetRetentivePath() + std::u16string(kAlarmBufferFileName);
    if (config.bufferPath.size() >= kPathBufferChars) config.bufferPath.clear();
  }
  config.programFolder = GetProgramFolder();
  config.installedFolder = platform::resourceFolder();  // beside the programs, as the text catalogue
  // Guards against an id that now belongs to another tag. For the tag D_Bits the points "D_Bits"
  // and "D_Bits.x[3]" match, while "D_Bits2" does not.
  config.tagCheck = [this](int32_t tagId, const CAlarmRecord& record) {
    const CTag* tag = TagById(tagId);
    if (tag == nullptr) return false;
    const std::u16string_view point = record.GetPointName();
    const std::u16string_view name = tag->GetName();
    return point == name || (point.size() > name.size() && point.substr(0, name.size()) == name &&
                             point.substr(name.size(), 3) == u".x[");
  };
  // Posted, so the failure is handled from the message loop and not inside the write that failed.
  config.onWriteFailed = [this] { frame_.PostMessage(WMR_ALARMHISTORYFAIL, 0, 0); };
  config.log = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  historyWriter = std::make_unique<CAlarmHistoryWriter>(std::move(config));
  // Sent, not posted: the main window has handled the dropped slot before the writer goes on.
  historyWriter->SetSlotDroppedHandler(
      [this](int32_t slot) { frame_.SendMessage(WMR_ALARMCHANGED, static_cast<platform::WParam>(slot), 0); });
  if (frame_.Services().alarmOutputs == nullptr) {
    // Starts from a copy of the present outputs so that the displays and the mail delivery set in
    // Init stay connected.
    AlarmOutputs own = manager.Outputs();
    own.list = historyWriter.get();
    manager.SetOutputs(own);
  }
  historyWriter->StartHistoryFile();
  return true;
}

void AlarmModule::StartHistoryFile() {
  if (historyWriter && !cleanedUp_) historyWriter->StartHistoryFile();
}

void AlarmModule::CheckHistoryWriter() {
  if (!historyWriter || cleanedUp_ || !manager.IsAlarmLoggingOn()) return;
  // A folder that went away (a storage card taken out) has no free space to ask for: it is missing too.
  const std::optional<std::u16string> folder = GetAlarmFolder();
  // The missing-folder test must precede the dereference of folder.
  if (historyWriter->IsDiskSpaceLow() || !folder || !IsDirectory(*folder)) {
    frame_.PostMessage(WMR_ALARMHISTORYFAIL, 0, 0);
  }
}

uint32_t AlarmModule::TicksSinceStart() const { return GetTicksSinceStart(); }

bool AlarmModule::IsStartupComplete() const { return frame_.IsStarted(); }

bool AlarmModule::IsPanelNetworkingOn() const {
  IStartupServices* startup = frame_.Services().startup;
  return (startup != nullptr ? *startup : DefaultStartupServices()).IsPanelNetworkingOn();
}

std::u16string AlarmModule::CurrentUserName() const {
  // origin_ is set only while a ScopedOrigin lives, so a remote acknowledgement carries that name
  // instead of the logged-in user's.
  return origin_.empty() ? frame_.Session().CurrentUserName() : origin_;
}

CTag* AlarmModule::TagById(int32_t id) const {
  CTagDatabase* database = frame_.TagDatabase();
  // An id of -1 marks a system tag that was not found and gives null, as does a database not yet
  // loaded.
  return database != nullptr && id >= 0 ? database->GetTag(id) : nullptr;
}

CTag* AlarmModule::AlarmLoggingTag() const {
  CTagDatabase* database = frame_.TagDatabase();
  return database != nullptr ? database->FindExact(kAlarmLoggingTagName) : nullptr;
}

const AlarmTextLists& AlarmModule::TextLists() const { return frame_.m_alarmGroups.alarmTexts; }

void AlarmModule::StoreEventText(CTag& tag, std::u16string_view text) {
  // The value holds only a pointer and needs a terminator, which a view does not promise; the copy
  // must outlive the store call.
  const std::u16string copy(text);
  TagWriteValue value{};
  value.text = copy.c_str();
  frame_.StoreTagValue(tag, kFieldValue, value, kStoreEngineering, kTagStatusGood);
}

std::u16string AlarmModule::ProjectId() const {
  const char16_t* id = GetProjectId();
  return id != nullptr ? std::u16string(id) : std::u16string();
}

platform::WindowId AlarmModule::MailOwner() const { return frame_.GetSafeHwnd(); }

}  // namespace hmi
