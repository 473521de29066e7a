// The program-wide parts of the modules that are not built yet, with the
// least behaviour: nothing is loaded, built or kept, and what is freed was
// never set up. Each module replaces its part here when it is built.
#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/panel_network.h"
#include "hmi/app/screen_objects.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/services/script_services.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/io/driver_manager.h"
#include "hmi/objects/translated_text.h"
#include "hmi/trends/trend_object.h"
#include "hmi/users/user_list.h"

namespace hmi {

// ---- Screen objects.
// CreateAlarmDisplayObject: built (hmi/panels/alarm_display_object.cpp).
// The trend objects (hmi/trends/trend_object.h).
CGraphicItem* CreateTrendObject(int32_t typeId) { return NewTrendObject(typeId); }
CGraphicItem* CreateHistoricalTrendObject(int32_t typeId) { return NewHistoricalTrendObject(typeId); }
// The language table of the translated texts (hmi/objects/translated_text.h).
void FreeLanguageTable() { ClearLanguageTable(); }

// ---- Scripts.
// The script-function libraries: built (hmi/expressions/script_libraries.cpp).
// FreeFunctionNameTable: built (function_names.cpp).
// FreeScriptObjectLists: built (main_frame_script_objects.cpp).

// ---- Devices: the driver host (hmi/io).
io::DriverStatistics& ProfilerDriverStatistics() {
  static io::DriverStatistics statistics;
  return statistics;
}

void FreeDriverHost() {
  io::CDriverManager::Instance().DeleteAll();
  io::FreeDriverList();
}

// ---- Program-wide state of the other modules.
// CreateTrendSharedTable, CreateHistoricalTrendSharedTable, FreeTrendSharedTable,
// FreeHistoricalTrendSharedTable: built (main_frame_trends.cpp).
// ResetTickStatistics, StopTickThread: built (main_frame_tick.cpp).
// FreeAlarmFolder: built (hmi/alarms/alarm_settings.cpp).
// The alarm definition list.
void FreeAlarmHistoryObjects() { FreeAlarmDefinitions(); }
// FreeDialogPositions: built (hmi/dialogs/dialog_positions.cpp).
// The data-logging settings' texts (Log.txt).
void FreeDataLogTexts() { FreeLogSettings(); }
// The panel network's settings (Network.txt).
void FreePanelNetworkTexts() { FreeNetworkSettings(); }
// FreeUserList: the user list (hmi/users).
void FreeUserList() { UserList::Free(); }

}  // namespace hmi
