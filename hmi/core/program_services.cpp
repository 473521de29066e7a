// The program-wide parts of the modules that are not built yet, with the
// least behaviour: nothing is loaded, built or kept, and what is freed was
// never set up. Each module replaces its part here when it is built.
#include <mutex>
#include <vector>

#include "hmi/core/services/device_services.h"
#include "hmi/core/services/program_globals.h"
#include "hmi/core/services/screen_objects.h"
#include "hmi/core/services/script_services.h"

namespace hmi {
namespace {

std::mutex g_factoryLock;
std::vector<ObjectFactoryCallback>& ObjectFactoryList() {
  static std::vector<ObjectFactoryCallback> factories;
  return factories;
}

int32_t g_scriptLibraryHolders = 0;

}  // namespace

// ---- Screen objects.
void RegisterObjectFactory(ObjectFactoryCallback callback) {
  if (callback == nullptr) return;
  std::lock_guard lock(g_factoryLock);
  ObjectFactoryList().push_back(callback);
}

std::vector<ObjectFactoryCallback> RegisteredObjectFactories() {
  std::lock_guard lock(g_factoryLock);
  return ObjectFactoryList();
}

void ClearObjectFactories() {
  std::lock_guard lock(g_factoryLock);
  ObjectFactoryList().clear();
}

CGraphicObject* CreateAlarmDisplayObject(int32_t) { return nullptr; }
CGraphicObject* CreateTrendObject(int32_t) { return nullptr; }
CGraphicObject* CreateHistoricalTrendObject(int32_t) { return nullptr; }
CGraphicObject* CreateNewerGraphicObject(int32_t) { return nullptr; }
void FreeScreenObjectNameTables() {}
void FreeLanguageTable() {}

// ---- Scripts.
void LoadScriptLibraries(uintptr_t, int32_t, int32_t) { ++g_scriptLibraryHolders; }
void UnloadScriptLibraries() {
  if (g_scriptLibraryHolders > 0) --g_scriptLibraryHolders;
}
int32_t LoadedScriptLibraryHolders() { return g_scriptLibraryHolders; }
// FreeFunctionNameTable: built (function_names.cpp).
void FreeScriptLibraryTables() {}
void FreeScriptObjectLists() {}

// ---- Devices.
CDriverManager& CDriverManager::Instance() {
  static CDriverManager manager;
  return manager;
}

int32_t CDriverManager::GetLogSettings(int32_t, int32_t* level, int32_t* switchA, int32_t* switchB) {
  if (level) *level = 0;
  if (switchA) *switchA = 0;
  if (switchB) *switchB = 0;
  return 0;
}

// ---- Program-wide state of the other modules.
void CreateTrendSharedTable() {}
void CreateHistoricalTrendSharedTable() {}
void FreeTrendSharedTable() {}
void FreeHistoricalTrendSharedTable() {}
// ResetTickStatistics, StopTickThread: built (main_frame_tick.cpp).
void FreeAlarmHistoryBuffer() {}
void FreeAlarmHistoryObjects() {}
void FreeDialogPositions() {}
void FreeDataLogTexts() {}
void FreePanelNetworkTexts() {}
void FreeUserList() {}

}  // namespace hmi
