/*
 * Keeps the panel network's settings for the whole process and prepares the alarm group list for
 * groups of other panels. Reading the settings file replaces the one shared settings object, which
 * the accessors then query. On the group list, a '.' in the name decides what happens: names
 * without one get the alarm node's name in front, and groups with one can be replaced by remote
 * groups. Once names are qualified, all groups but the new root hold a '.', so the order of the
 * two list steps decides which groups are replaced.
 */
#include "hmi/alarms/panel_network.h"

#include "hmi/alarms/remote_alarm_groups.h"

#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"

namespace hmi {

// ---------------------------------------------------------------------------------------------------
// Network.txt

namespace {

// Created on first use and shared by all functions here. GetNetworkSettings hands out a reference
// to it, so a later read or free changes what a holder of that reference sees.
NetworkSettings& NetworkSettingsStore() {
  static NetworkSettings settings;
  return settings;
}

// The alarm node name is the text of 20216 unless the file names one; looked up when asked for.
NetworkSettings Defaults() { return NetworkSettings{}; }

std::u16string ReadText(CProjectFile& file) {
  std::u16string text;
  file.ReadString(text);
  return text;
}

}  // namespace

void ReadNetworkSettings(std::u16string_view path) {
  NetworkSettings& settings = NetworkSettingsStore();
  // Resetting first means that the early returns below leave the defaults and not the values of an
  // earlier read.
  settings = Defaults();
  // A missing project folder counts as empty text, and no separator is put between the folder and
  // the file name.
  std::u16string file = path.empty() ? std::u16string(GetProjectFolder() ? GetProjectFolder() : u"") +
                                           std::u16string(kNetworkSettingsFile)
                                     : std::u16string(path);
  CProjectFile reader;
  if (!reader.Open(file, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) return;
  int32_t version = 0;
  reader.ReadInt(version);
  if (!reader.IsGood()) return;
  settings.version = version;
  settings.ownNodeText = ReadText(reader);
  settings.secondNodeText = ReadText(reader);
  settings.thirdNodeText = ReadText(reader);
  reader.ReadInt(settings.value1).ReadInt(settings.value2).ReadInt(settings.value3).ReadInt(settings.networkingOn);
  // The fields have no names in the file, so they must be read in exactly this order. A version
  // 300 file ends before this one and keeps the local node ".".
  if (version >= 301) settings.localNodeName = ReadText(reader);
  if (version >= 302) {
    settings.alarmNodeName = ReadText(reader);
    // The flag, and not the text, tells that the file named a node: an empty name from the file is
    // used as it is.
    settings.alarmNodeNameRead = true;
  }
}

void FreeNetworkSettings() { NetworkSettingsStore() = Defaults(); }

const NetworkSettings& GetNetworkSettings() { return NetworkSettingsStore(); }

bool IsNetworkEnabled() { return NetworkSettingsStore().networkingOn != 0; }

std::u16string GetNetworkPath(bool addBackslash) {
  std::u16string path = NetworkSettingsStore().ownNodeText;
  if (addBackslash) path += u'\\';
  return path;
}

std::u16string GetAlarmNodeName() {
  const NetworkSettings& settings = NetworkSettingsStore();
  return settings.alarmNodeNameRead ? settings.alarmNodeName : std::u16string(CStringTable::Get(kTextDefaultAlarmNodeName));
}

std::u16string GetLocalNodeName() { return NetworkSettingsStore().localNodeName; }

// ---------------------------------------------------------------------------------------------------
// The group list

void QualifyAlarmGroupNames(CGroupList& groups, std::u16string_view alarmNodeName) {
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    CAlarmGroupBase* group = groups.GroupAt(i);
    const std::u16string_view name = group->Name();
    if (name.find(u'.') != std::u16string_view::npos) continue;
    group->SetName(std::u16string(alarmNodeName) + u"." + std::u16string(name));
  }
  // Renaming in place can break the sort order that lookups rely on, so the list is sorted before
  // anything is inserted. The new root comes last because the loop would have qualified it too; an
  // old "RootAlarmGroup" has by now become "<node>.RootAlarmGroup".
  groups.Resort();
  groups.Insert(new CAlarmGroup(kRootAlarmGroup, 0, std::nullopt));
}

std::unique_ptr<CAlarmGroup> MakeNetworkAlarmGroup(std::u16string_view name, int32_t passToParent,
                                                   std::u16string_view parentName, platform::WindowId mainWindow) {
  return std::make_unique<CRemoteAlarmGroup>(name, passToParent, std::optional<std::u16string_view>(parentName),
                                             mainWindow);
}

bool IsNetworkAlarmGroup(const CAlarmGroup& group) { return dynamic_cast<const CRemoteAlarmGroup*>(&group) != nullptr; }

int32_t CreateRemoteAlarmGroups(CGroupList& groups, platform::WindowId mainWindow, const RemoteAlarmGroupFactory& make) {
  // An empty factory selects the standard one; the reference keeps the chosen function object
  // alive until the end of the call.
  const RemoteAlarmGroupFactory& factory = make ? make : RemoteAlarmGroupFactory(&MakeNetworkAlarmGroup);
  // The groups to replace, in list order, before the list changes under the walk.
  std::vector<CAlarmGroup*> local;
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    auto* group = dynamic_cast<CAlarmGroup*>(groups.GroupAt(i));
    if (group && group->Name().find(u'.') != std::u16string_view::npos) local.push_back(group);
  }
  int32_t replaced = 0;
  for (CAlarmGroup* group : local) {
    // Set before the factory runs, which gets the parent name from this group. If the factory
    // returns nothing, the old group stays in the list but already has the root as parent.
    group->SetParentName(kRootAlarmGroup);
    std::unique_ptr<CAlarmGroup> remote =
        factory(group->Name(), group->PassToParent(), group->ParentName(), mainWindow);
    if (!remote) continue;
    // The words must be copied before the old group is deleted below. An unset word is passed on
    // as unset.
    for (int32_t k = 0; k < kKindWordCount; ++k) {
      const auto& word = group->KindWord(k);
      remote->SetKindWord(k, word ? std::optional<std::u16string_view>(*word) : std::nullopt);
    }
    for (int32_t s = 0; s < kStateWordCount; ++s) {
      const auto& word = group->StateWord(s);
      remote->SetStateWord(s, word ? std::optional<std::u16string_view>(*word) : std::nullopt);
    }
    // The group is looked up by its address because its index may have shifted with earlier
    // replacements.
    for (int32_t i = 0; i < groups.GetCount(); ++i) {
      if (groups.GroupAt(i) != group) continue;
      groups.RemoveAt(i);  // deletes the old group
      break;
    }
    groups.Insert(remote.release());
    ++replaced;
  }
  return replaced;
}

}  // namespace hmi
