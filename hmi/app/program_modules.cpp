#include "hmi/app/program_modules.h"

#include <utility>

#include "hmi/app/screen_objects.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/services/script_services.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/base/string_table.h"
#include "hmi/base/window_list.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/trends/historical_trend_data.h"

namespace hmi {
namespace {

std::function<void(std::string_view)> g_programModulesTrace;

void ProgramModuleStep(std::string_view name) {
  if (g_programModulesTrace) g_programModulesTrace(name);
}

}  // namespace

void SetProgramModulesTrace(std::function<void(std::string_view)> trace) { g_programModulesTrace = std::move(trace); }

bool InitProgramModules() {
  // The text library and the program's own resources are found by name on
  // this panel: no instance handle is kept for them.
  ProgramModuleStep("register alarm display");
  RegisterObjectFactory(&CreateAlarmDisplayObject);
  ProgramModuleStep("create trend table");
  CreateTrendSharedTable();
  ProgramModuleStep("register trend");
  RegisterObjectFactory(&CreateTrendObject);
  ProgramModuleStep("create historical trend table");
  CreateHistoricalTrendSharedTable();
  ProgramModuleStep("register historical trend");
  RegisterObjectFactory(&CreateHistoricalTrendObject);
  // The data behind the historical trend windows: the data-log playback and the historian retrieval.
  SetHistoricalTrendDataMaker(&MakeHistoricalTrendData);
  ProgramModuleStep("load texts");
  const bool loaded = CStringTable::Load();
  ProgramModuleStep("register newer objects");
  RegisterObjectFactory(&CreateNewerGraphicObject);
  ProgramModuleStep("reset tick statistics");
  ResetTickStatistics();
  return loaded;
}

void FreeProgramModules() {
  ProgramModuleStep("alarm folder");
  FreeAlarmFolder();
  ProgramModuleStep("app strings");
  CAppSettings::FreeStrings();
  ProgramModuleStep("trend table");
  FreeTrendSharedTable();
  ProgramModuleStep("historical trend table");
  FreeHistoricalTrendSharedTable();
  SetHistoricalTrendDataMaker(nullptr);
  ProgramModuleStep("function names");
  FreeFunctionNameTable();
  FreeExprFunctionLookUp();
  ProgramModuleStep("dialog positions");
  FreeDialogPositions();
  ProgramModuleStep("device table");
  FreeDriverHost();
  ProgramModuleStep("script library tables");
  FreeScriptLibraryLists();
  ProgramModuleStep("project paths");
  CProjectPaths::FreeAll();
  ProgramModuleStep("data log texts");
  FreeDataLogTexts();
  ProgramModuleStep("texts");
  CStringTable::Free();
  ProgramModuleStep("panel network texts");
  FreePanelNetworkTexts();
  ProgramModuleStep("screen object names");
  // The attribute tables (face and fill-pattern names), the fill-pattern bitmaps and the shared default pen,
  // brush and font: no screen object is left by now.
  FreeSharedAttributeTables();
  DeleteFillPatternBitmaps();
  FreeSharedDefaults();
  ProgramModuleStep("paths");
  FreePaths();
  ProgramModuleStep("script objects");
  FreeScriptObjectLists();
  ProgramModuleStep("user list");
  FreeUserList();
  ProgramModuleStep("tick thread");
  StopTickThread();
  ProgramModuleStep("window list");
  WindowList::Free();  // start-up and close: the window list module exists
  ProgramModuleStep("language");
  FreeLanguageTable();
  ProgramModuleStep("alarm history objects");
  FreeAlarmHistoryObjects();
}

}  // namespace hmi
