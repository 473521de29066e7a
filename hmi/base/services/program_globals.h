// Program-wide state of the modules that lives outside any object: what the
// registration step sets up before the main window exists and the clean-up
// step frees at exit. Each function tolerates state that was never set up.
// The modules that are not built yet keep nothing here, so their functions
// do nothing.
#pragma once

namespace hmi {

// Real-time and historical trend objects' shared tables (12 entries each).
void CreateTrendSharedTable();
void CreateHistoricalTrendSharedTable();
void FreeTrendSharedTable();
void FreeHistoricalTrendSharedTable();
// The tick statistics and the tick thread.
void ResetTickStatistics();
void StopTickThread();
// The alarm folder path the alarm files are kept under, and the alarm history global object list.
void FreeAlarmFolder();
void FreeAlarmHistoryObjects();
// The remembered dialog positions.
void FreeDialogPositions();
// The data-log database module's and the panel network's global texts.
void FreeDataLogTexts();
void FreePanelNetworkTexts();
// The user list.
void FreeUserList();

}  // namespace hmi
