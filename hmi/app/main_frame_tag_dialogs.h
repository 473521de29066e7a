// The main window's tag dialogs: the tag status dialog (command 108), the point selection dialog of a
// panel object (the panel window's command 130) and the driver log settings dialog (command 111). Their
// writes go through the main window's WMR_WRITETAG; the driver log dialog reads and sets the drivers'
// settings through the driver manager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hmi/dialogs/tag_dialogs.h"

namespace hmi {

class CMainFrame;
class CAnimationRecord;

// Opens the tag status dialog modally when the user may configure and no other dialog of the main
// window is open.
void RunTagStatusDialog(CMainFrame& frame);
// The driver log settings dialog over the main window.
void RunDriverLogDialog(CMainFrame& frame);
// Installs the driver log dialog as the device module's dialog.
void InstallTagDialogs(CMainFrame& frame);
// The dialogs' link to the main window: writes through WMR_WRITETAG, the point scan through the devices.
std::unique_ptr<ITagDialogHost> MakeTagDialogHost(CMainFrame& frame);

// The panel system's part (panel_object_tags.cpp): installs the point selection dialog as the panels'
// object tag dialog over the main window g_mainFrame (the panel system does it while it exists), and takes
// it away again.
void InstallObjectTagDialog();
void UninstallObjectTagDialog();
// The tag references of an object's animations: the first 18 kinds that are on, every tag token of
// their compiled expressions, in order.
std::vector<TagReference> AnimationTagReferences(const CAnimationRecord& record);

}  // namespace hmi
