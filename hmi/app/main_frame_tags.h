// The main window's share of the tag database: the database itself (made by the start-up's loading
// step, deleted with the main window), the start-up steps that work on it, the raw values of devices,
// and the access to system tags that other modules of the main window use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "hmi/base/services/tag_services.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_file_loader.h"

namespace hmi {

class CTag;

// Access to system tags over the main window's own tag database; answers as an empty project while no
// database is loaded.
class DatabaseTagAccess : public ITagAccess {
 public:
  DatabaseTagAccess(CMainFrame& frame, const std::unique_ptr<CTagDatabase>& database)
      : frame_(frame), database_(database) {}
  bool FindTag(std::u16string_view name, int32_t* id) const override;
  std::u16string GetText(int32_t id) const override;
  void SetReadOnly(int32_t id, bool readOnly) override;
  // Through the main window's tag write, as the operator's: the change reaches the change queue.
  void WriteTextAsOperator(int32_t id, std::u16string_view text) override;

 private:
  CTag* Tag(int32_t id) const;
  CMainFrame& frame_;
  const std::unique_ptr<CTagDatabase>& database_;
};

// How this panel registers its tags with the panel network (Network.txt): under the alarm node name, taking
// its own tags over, when networking is on and the second network text is not empty; under "." otherwise.
NetworkRegistrationNames PanelNetworkRegistrationNames();

// What the tag start-up steps use of the main window.
class MainFrameTagHost : public TagStartupHost {
 public:
  explicit MainFrameTagHost(CMainFrame& frame) : frame_(frame) {}
  // From the main window's alarm group list.
  CAlarmGroup* FindAlarmGroup(std::u16string_view name) override;
  // From the data log's log group list.
  CLogGroup* FindLogGroup(std::u16string_view name) override;
  bool IsIoSimulated() override;
  platform::WindowId GetMessageOwner() override;
  void BringToFront() override;
  // The panel network's node directory (null while App.txt's networking switch is off) and Network.txt's
  // local node name.
  TagNodeDirectory* GetNodeDirectory() override;
  std::u16string GetLocalNodeName() override;
  // This panel's own node in the directory: the network services' first network path.
  std::u16string GetOwnNodeName();

 private:
  CMainFrame& frame_;
};

class TagModule : public FrameModule {
 public:
  explicit TagModule(CMainFrame& frame) : ownAccess_(frame, tagDatabase) {}
  std::string_view ModuleName() const override { return "tags"; }
  // Takes the tag access that the main window's services give (tests), else the own database's.
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;

  // The start-up steps: loading the tag file (false stops the start-up), binding the tags to their
  // groups, the duplicate check (non-zero: a name occurs twice) and the alias links.
  bool LoadTagDatabase();
  void BindTagsToGroups();
  int32_t CheckTagDatabase();
  void ResolveAliasTags();
  // Start-up step 11608: the placeholders of the other panels' tags. Ids found before it may have moved.
  int32_t CreateRemotePlaceholders();

  // A device's raw value as the tag's engineering value, and back (the write path always clamps).
  static double ConvertRawValue(const CTag& tag, double raw);
  static double ScaleRawValue(const CTag& tag, double value, bool clamp);

  std::unique_ptr<CTagDatabase> tagDatabase;
  ITagAccess* access = nullptr;

 private:
  std::unique_ptr<MainFrameTagHost> host_;
  DatabaseTagAccess ownAccess_;
};

}  // namespace hmi
