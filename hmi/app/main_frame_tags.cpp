/*
 * Connects the main window to its tag database. TagModule owns the database and passes each
 * start-up step on to the tag functions, giving them MainFrameTagHost where they need something of
 * the window. Init has to come first, as it makes that host and chooses the tag access for the
 * other modules. The database pointer stays empty until the loading step, so the later steps check
 * it before use.
 */
#include "hmi/app/main_frame_tags.h"

#include "hmi/alarms/panel_network.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_datalog.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/raw_value.h"
#include "hmi/tags/tag.h"

namespace hmi {

// The database is looked up at every call through a reference to the module's pointer, so a later
// load or CleanUp needs no new access object.
CTag* DatabaseTagAccess::Tag(int32_t id) const { return database_ ? database_->GetTag(id) : nullptr; }

bool DatabaseTagAccess::FindTag(std::u16string_view name, int32_t* id) const {
  CTag* tag = database_ ? database_->FindTag(name) : nullptr;
  if (!tag) return false;
  // A null id asks just whether the name exists; on a miss the caller's id stays as it was.
  if (id) *id = tag->GetId();
  return true;
}

std::u16string DatabaseTagAccess::GetText(int32_t id) const {
  const CTag* tag = Tag(id);
  return tag ? std::u16string(tag->GetText()) : std::u16string();
}

void DatabaseTagAccess::SetReadOnly(int32_t id, bool readOnly) {
  if (CTag* tag = Tag(id)) tag->SetReadOnlyFlag(readOnly ? 1 : 0);
}

void DatabaseTagAccess::WriteTextAsOperator(int32_t id, std::u16string_view text) {
  if (!Tag(id)) return;
  // A view need not end in a null character, but the request carries a bare pointer, so this copy
  // must live until WriteTag returns.
  const std::u16string copy(text);
  TagWriteRequest request;
  request.id = id;
  request.fieldCode = kFieldValue;
  request.type = kWriteTypeText;
  request.value.text = copy.c_str();
  frame_.WriteTag(request, true, false, 0);
}

NetworkRegistrationNames PanelNetworkRegistrationNames() {
  NetworkRegistrationNames names;
  if (IsNetworkEnabled() && !GetNetworkSettings().secondNodeText.empty()) {
    names.nodeName = GetAlarmNodeName();
    names.takeOver = true;
  }
  return names;
}

bool MainFrameTagHost::IsIoSimulated() { return frame_.ioSimulated != 0; }

platform::WindowId MainFrameTagHost::GetMessageOwner() { return frame_.GetSafeHwnd(); }

CAlarmGroup* MainFrameTagHost::FindAlarmGroup(std::u16string_view name) {
  return frame_.m_alarmGroups.FindAlarmGroup(name);
}

CLogGroup* MainFrameTagHost::FindLogGroup(std::u16string_view name) {
  CFrameDataLog* log = frame_.m_dataLogHost.get();
  return log ? log->Engine().FindLogGroup(name) : nullptr;
}

void MainFrameTagHost::BringToFront() { frame_.BringToTop(); }

TagNodeDirectory* MainFrameTagHost::GetNodeDirectory() { return frame_.m_panelNetwork.nodeDirectory.get(); }

std::u16string MainFrameTagHost::GetLocalNodeName() { return hmi::GetLocalNodeName(); }

std::u16string MainFrameTagHost::GetOwnNodeName() { return frame_.m_dataLog.network->GetNetworkPath(false); }

void TagModule::Init(CMainFrame& frame) {
  host_ = std::make_unique<MainFrameTagHost>(frame);
  // ownAccess_ is a member, so this pointer must not be used after the module is gone.
  access = frame.Services().tags ? frame.Services().tags : &ownAccess_;
}

void TagModule::CleanUp(CMainFrame&) { tagDatabase.reset(); }

bool TagModule::LoadTagDatabase() { return hmi::LoadTagDatabase(*host_, tagDatabase); }

void TagModule::BindTagsToGroups() {
  if (tagDatabase) hmi::BindTagsToGroups(*host_, *tagDatabase);
}

// Without a database the answer is 0, the same as for no duplicate.
int32_t TagModule::CheckTagDatabase() { return tagDatabase ? hmi::CheckTagDatabase(*host_, *tagDatabase) : 0; }

void TagModule::ResolveAliasTags() {
  if (tagDatabase) hmi::ResolveAliasTags(*tagDatabase);
}

int32_t TagModule::CreateRemotePlaceholders() {
  if (!tagDatabase) return 0;
  // The directory goes in before the placeholders are made and may be null.
  tagDatabase->SetNodeDirectory(host_->GetNodeDirectory());
  return tagDatabase->CreateRemotePlaceholders(host_->GetOwnNodeName());
}

double TagModule::ConvertRawValue(const CTag& tag, double raw) { return hmi::ConvertRawValue(tag, raw); }

double TagModule::ScaleRawValue(const CTag& tag, double value, bool clamp) {
  return hmi::ScaleRawValue(tag, value, clamp);
}

}  // namespace hmi
