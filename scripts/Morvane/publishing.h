// Document publishing: which template of a document folder is expanded into which document, when a document
// rolls over into a new copy (a period passed, the marker "RollOver_Now", a changed template, the marker
// "NewBuild"), how many time-stamped copies stay, the index of the document folders, and the copy of the
// project's web templates into the served web root. The script functions PublishDocument,
// PublishDirectory and RollOverDocument (script_functions.h) are built on these.
//
// The process-wide state (the documents deployed since the library was loaded, the folders being
// published) is kept under one lock; a folder that another thread is publishing is not published again
// meanwhile (that call fails). Dates, stamps and periods come from the clock and zone in force.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

// Roll-over periods.
inline constexpr int32_t kRollOverNever = 0;
inline constexpr int32_t kRollOverMinute = 2;
inline constexpr int32_t kRollOverHour = 3;
inline constexpr int32_t kRollOverDay = 4;
inline constexpr int32_t kRollOverMonth = 5;
inline constexpr int32_t kRollOverNow = 6;

// The served project folder ("<storage>\qzVantorRuntime\Project", no trailing separator): none when the
// panel names no storage folder or it does not exist.
std::optional<std::u16string> ServedProjectFolder();

// Publishes the templates of one document folder (ending in a separator); the last publication's result,
// false when the folder holds no template. `*changed` is set when the document started afresh.
bool PublishTemplateFolder(scriptlib::ScriptHostWindow host, const std::u16string& folder,
                           std::u16string_view variables, std::u16string_view names, int32_t copiesToKeep,
                           int32_t period, bool* changed);
// Whether the document `name` of the folder is due for a new copy under the period.
bool IsRollOverDue(const std::u16string& folder, std::u16string_view name, int32_t period);
// Publishes "Index.html" of a folder from its "Index_source.html".
bool RegenerateIndex(scriptlib::ScriptHostWindow host, const std::u16string& folder, int32_t keepCopies);
// Copies the project's web folder into the served web root when the document `name` is not served yet
// or the project holds a new "Index.html"; then clears the project's web folder but for its templates.
void DeployProjectWebFolder(scriptlib::ScriptHostWindow host, const std::u16string& served, std::u16string_view name);

// Two panel paths name one folder (canonical, case-folded host paths).
bool SameFolder(std::u16string_view a, std::u16string_view b);

// Forgets the documents deployed (the library's detach step).
void ResetPublishing();

}  // namespace morvane
