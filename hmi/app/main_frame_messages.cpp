#include "hmi/app/main_frame_messages.h"

#include <string_view>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/menu.h"
#include "platform/resource/resource.h"

namespace hmi {
namespace messages_impl {

// A tag by id with an indexed tag resolved to its element; null when either is missing.
CTag* ResolvedTag(CMainFrame& frame, int32_t id) {
  CTagDatabase* database = frame.TagDatabase();
  CTag* tag = database ? database->GetTag(id) : nullptr;
  if (tag && tag->IsIndexed()) tag = tag->ResolveIndexed();
  return tag;
}

const char16_t* TextParam(platform::LParam lParam) { return reinterpret_cast<const char16_t*>(lParam); }

}  // namespace messages_impl

void MessageModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  TickModule& tick = frame.m_tick;
  TagWriteModule& writes = frame.m_writes;
  CMainFrame* f = &frame;

  // The tick and the scan.
  map.Add(WMR_TICK, [f, &tick](WParam, LParam) -> LResult {
    tick.OnTick(*f);
    return 0;
  });
  map.Add(WMR_SCAN, [f, &tick](WParam, LParam) -> LResult {
    tick.OnScan(*f);
    return 0;
  });
  map.Add(WMR_QUEUETAG, [this, f](WParam w, LParam) -> LResult { return OnQueueTag(*f, w); });

  // Tag writes.
  map.Add(WMR_WRITETAG, [f, &writes](WParam w, LParam l) -> LResult { return writes.OnWriteTag(*f, w, l); });
  map.Add(WMR_WRITETAGS,
          [f, &writes](WParam w, LParam l) -> LResult { return writes.OnWriteTags(*f, w, l); });
  map.Add(WMR_WRITETAGSBYNAME,
          [f, &writes](WParam w, LParam l) -> LResult { return writes.OnWriteTagsByName(*f, w, l); });
  map.Add(WMR_ENTERVALUE, [f, &writes](WParam, LParam l) -> LResult { return writes.OnEnterValue(*f, l); });

  // The main window's own handlers.
  map.Add(WMR_ASSIGNINDIRECT, [this, f](WParam, LParam l) -> LResult { return OnAssignIndirect(*f, l); });
  map.Add(WMR_TRAYICON, [this, f](WParam w, LParam l) -> LResult { return OnTrayIcon(*f, w, l); });
  // (A point's active mark, WMR_DRIVERWRITEDONE, is the device module's: DeviceModule::OnPointActive.)
  map.Add(WMR_RUNLIBFUNCTION,
          [this, f](WParam w, LParam l) -> LResult { return OnRunLibraryFunction(*f, w, l); });
  // The program's and project's paths for the script library and the other deliverables of the process:
  // lParam is the address of a text pointer that receives the result (for the built paths it holds the
  // sub-folder on the way in).
  map.Add(WMR_GETPROJECTFOLDER, [](WParam, LParam l) -> LResult {
    if (auto* out = reinterpret_cast<const char16_t**>(l)) *out = GetProjectFolder();
    return 1;
  });
  map.Add(WMR_PROJECTID, [](WParam, LParam l) -> LResult {
    if (auto* out = reinterpret_cast<const char16_t**>(l)) *out = GetProjectId();
    return 1;
  });
  map.Add(WMR_PROJECTFOLDERPATH, [](WParam w, LParam l) -> LResult {
    if (auto* io = reinterpret_cast<const char16_t**>(l)) *io = BuildProjectFolderPath(*io, w != 0);
    return 1;
  });
  map.Add(WMR_ROOTFOLDERPATH, [](WParam w, LParam l) -> LResult {
    if (auto* io = reinterpret_cast<const char16_t**>(l)) *io = BuildRootFolderPath(*io, w != 0);
    return 1;
  });
  map.Add(WMR_BEGINRECIPESAVE, [f](WParam, LParam) -> LResult {
    ++f->m_scripts.pendingRecipeSaves;
    return 1;
  });
  map.Add(WMR_ENDRECIPESAVE, [f](WParam, LParam) -> LResult {
    if (f->m_scripts.pendingRecipeSaves > 0) --f->m_scripts.pendingRecipeSaves;
    return 1;
  });
}

void MessageModule::RegisterSeams(CMainFrame&, platform::framework::MessageMap&) {
  // No message waits for its module now: the alarm module handles the events and system errors.
}

platform::LResult MessageModule::OnQueueTag(CMainFrame& frame, platform::WParam tagId) {
  CTagDatabase* database = frame.TagDatabase();
  CTag* tag = database ? database->GetTag(static_cast<int32_t>(tagId)) : nullptr;
  if (tag && !tag->IsQueued()) frame.QueueTagChange(tag, true);
  return 0;
}

platform::LResult MessageModule::OnAssignIndirect(CMainFrame& frame, platform::LParam ids) {
  const uint32_t value = static_cast<uint32_t>(ids);
  CTag* alias = messages_impl::ResolvedTag(frame, static_cast<int32_t>(value & 0xFFFF));
  CTag* target = messages_impl::ResolvedTag(frame, static_cast<int32_t>(value >> 16));
  if (!alias || !target) return -1;
  alias->LinkAlias(target, alias->GetId(), target->GetId());
  frame.QueueTagChange(alias, false);
  frame.QueueTagChange(target, false);
  return 0;
}

platform::LResult MessageModule::OnTrayIcon(CMainFrame& frame, platform::WParam iconId,
                                            platform::LParam mouse) {
  if (iconId != kTrayIconId) return 0;
  const uint32_t message = static_cast<uint32_t>(mouse);
  if (message != platform::kMsgLButtonDown && message != platform::kMsgLButtonDblClk &&
      message != platform::kMsgRButtonUp) {
    return 0;
  }
  platform::setForegroundWindow(frame.GetSafeHwnd());
  const platform::ResourceModulePtr texts = platform::loadResourceModule(kTextLibraryName);
  platform::MenuPtr menu = platform::loadMenu(texts.get(), platform::ResourceId(kTrayMenuId));
  platform::MenuPtr popup = menu ? platform::subMenu(menu, 0) : nullptr;
  if (!popup) return 0;
  platform::enableMenuItem(*popup, static_cast<int>(kCmdCloseMenu), false);
  const platform::Rect rect = platform::windowRect(frame.GetSafeHwnd());
  platform::trackPopupMenu(*popup, platform::Point{rect.left, rect.top}, frame.GetSafeHwnd());
  platform::enableMenuItem(*popup, static_cast<int>(kCmdCloseMenu), true);
  return 0;
}

platform::LResult MessageModule::OnRunLibraryFunction(CMainFrame& frame, platform::WParam entry,
                                                      platform::LParam text) {
  if (frame.modal != 0) return 0;
  const char16_t* name = messages_impl::TextParam(text);
  // Module n >= 1: the help export (ordinal 51) of extension library n - 1, with the window and the text.
  if (entry != 0) {
    if (entry > static_cast<platform::WParam>(INT32_MAX)) return 0;
    const auto window = static_cast<scriptlib::ScriptHostWindow>(platform::toWParam(frame.GetSafeHwnd()));
    ++frame.modal;  // no other command while the library's help runs
    const int32_t done = CallExtensionHelp(window, static_cast<int32_t>(entry) - 1, name ? name : u"");
    --frame.modal;
    return done != 0 ? 1 : 0;
  }
  if (!name) return 0;
  for (const LibraryCommandName& command : kLibraryCommandNames) {
    if (EqualNoCase(name, command.name)) {
      frame.PostMessage(platform::kMsgCommand, command.command, 0);
      return 1;
    }
  }
  return 0;
}

}  // namespace hmi
