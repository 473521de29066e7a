// What the alarms and the main window set up for the panel network: the panel's Network.txt settings, the
// panel-network manager behind an interface (the manager is hmi/panelnet's; a recording fake for tests is
// panel_network_testing.h), and the two start-up steps on the alarm group list: node-qualified names and the
// groups of other panels.
//
// Network.txt (a project file, text or binary form as CProjectFile reads it):
//   int version; string own node text; string second node text; string third node text; int number 1;
//   int number 2; int number 3; int client flag (panel networking on); with version >= 301 string local
//   node name; with version >= 302 string alarm node name.
// A missing file, or one whose version cannot be read, gives the defaults: empty texts, numbers 2, 2, 0,
// networking off, local node ".", the alarm node name of text 20216.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class CAlarmGroup;
class CGroupList;
class CNodeDirectory;
class CTag;
class CTagDatabase;
class IAlarmList;

inline constexpr std::u16string_view kNetworkSettingsFile = u"Network.txt";
inline constexpr uint32_t kTextDefaultAlarmNodeName = 20216;

struct NetworkSettings {
  int32_t version = 0;
  std::u16string ownNodeText;  // GetNetworkPath
  std::u16string secondNodeText;
  std::u16string thirdNodeText;
  int32_t value1 = 2;
  int32_t value2 = 2;
  int32_t value3 = 0;
  int32_t networkingOn = 0;  // the client flag: IsNetworkEnabled
  std::u16string localNodeName = u".";
  std::u16string alarmNodeName;  // when read from the file (version 302 and above)
  bool alarmNodeNameRead = false;
};

// Reads Network.txt from the project folder into the process-wide settings (the defaults when it cannot be
// read); `path` empty: GetProjectFolder() + "Network.txt".
void ReadNetworkSettings(std::u16string_view path = {});
// Back to the defaults (the program's final clean-up and tests).
void FreeNetworkSettings();
const NetworkSettings& GetNetworkSettings();
// The accessors the other parts ask.
bool IsNetworkEnabled();
std::u16string GetNetworkPath(bool addBackslash);
std::u16string GetAlarmNodeName();
std::u16string GetLocalNodeName();

// What the manager is started with.
struct PanelNetworkContext {
  platform::WindowId mainWindow = platform::kNoWindow;
  CTagDatabase* tags = nullptr;
  CGroupList* alarmGroups = nullptr;
  CNodeDirectory* nodes = nullptr;
  IAlarmList* alarmList = nullptr;
};

// The panel-network manager as the main window uses it.
class IPanelNetworkManager {
 public:
  virtual ~IPanelNetworkManager() = default;
  // Creates the manager when there is none and starts it; false when it could not.
  virtual bool StartPanelNetworkManager(const PanelNetworkContext& context) = 0;
  // Stops and deletes the manager; true on success and when there is none.
  virtual bool StopPanelNetworkManager() = 0;
  virtual bool IsRunning() const = 0;
  // Queues a write of the tag's value for the panel that mirrors it (no value: the tag's own).
  virtual void NetQueuePointWrite(CTag& tag, int32_t dependantId, const void* value) = 0;
  // Asks the manager, when it runs, to switch to another server.
  virtual void NetSwitchServer(std::u16string_view serverName) = 0;
};

// ---- The group list's start-up steps.

// Every group whose name has no '.' gets "<alarm node>.<name>"; the list is sorted again and a new root group
// "RootAlarmGroup" (pass-to-parent 0, no parent) is inserted.
void QualifyAlarmGroupNames(CGroupList& groups, std::u16string_view alarmNodeName);

// Makes the group that stands for a group of another panel: name, pass-to-parent flag, parent name, the
// main window.
using RemoteAlarmGroupFactory = std::function<std::unique_ptr<CAlarmGroup>(
    std::u16string_view name, int32_t passToParent, std::u16string_view parentName, platform::WindowId mainWindow)>;

// A group of another panel: a CRemoteAlarmGroup (remote_alarm_groups.h) with its record cache, whose dropped
// slots are told to the main window.
std::unique_ptr<CAlarmGroup> MakeNetworkAlarmGroup(std::u16string_view name, int32_t passToParent,
                                                   std::u16string_view parentName, platform::WindowId mainWindow);
// True for a group MakeNetworkAlarmGroup made.
bool IsNetworkAlarmGroup(const CAlarmGroup& group);

// Every group whose name holds '.' (in list order) is replaced by the factory's group of the same name and
// pass-to-parent flag under the parent "RootAlarmGroup", with its 13 kind words and 4 state words; e-mail
// settings are not carried over. Returns the number of groups replaced.
int32_t CreateRemoteAlarmGroups(CGroupList& groups, platform::WindowId mainWindow, const RemoteAlarmGroupFactory& make);

}  // namespace hmi
