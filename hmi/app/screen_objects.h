// What the HMI needs of the screen objects: the registered factories that
// build screen objects from project files, and the program-wide name tables
// of the screen objects.
#pragma once

#include <cstdint>

#include "hmi/objects/object_factory.h"

namespace hmi {

// Factories of the object types whose modules (alarm displays, trends) register them at start-up beside
// the newer objects' CreateNewerGraphicObject.
CGraphicItem* CreateAlarmDisplayObject(int32_t typeId);     // 10237: hmi/objects/alarm_display_object.h
CGraphicItem* CreateTrendObject(int32_t typeId);            // 10239: hmi/trends/trend_object.h
CGraphicItem* CreateHistoricalTrendObject(int32_t typeId);  // 10246: hmi/trends/trend_object.h

// Frees the language table.
void FreeLanguageTable();

}  // namespace hmi
