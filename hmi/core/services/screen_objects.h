// What the HMI needs of the screen objects: the registered factories that
// build screen objects from project files, and the program-wide name tables
// of the screen objects.
#pragma once

#include <cstdint>
#include <vector>

namespace hmi {

class CGraphicObject;  // a screen object

// Builds the object of a type id, owned by the caller; null for any other id.
using ObjectFactoryCallback = CGraphicObject* (*)(int32_t typeId);

// Appends a factory to the process-wide list (consulted in registration
// order for the ids the built-in switch does not build).
void RegisterObjectFactory(ObjectFactoryCallback callback);
// The registered factories in order.
std::vector<ObjectFactoryCallback> RegisteredObjectFactories();
// Empties the list (tests).
void ClearObjectFactories();

// Factories of the object types that live outside the built-in switch.
// They build nothing until their modules exist.
CGraphicObject* CreateAlarmDisplayObject(int32_t typeId);     // 10237
CGraphicObject* CreateTrendObject(int32_t typeId);            // 10239
CGraphicObject* CreateHistoricalTrendObject(int32_t typeId);  // 10246
CGraphicObject* CreateNewerGraphicObject(int32_t typeId);     // 10201 .. 10245

// Frees the font family names and fill-pattern names of the screen
// objects, and the language table.
void FreeScreenObjectNameTables();
void FreeLanguageTable();

}  // namespace hmi
