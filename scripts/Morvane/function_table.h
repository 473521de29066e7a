// Morvane's descriptive side: the function table, the class list, the usage texts and the help contexts,
// and the look-ups that the exports 50 to 55 answer with (scripts/Morvane/contract/script_library.h).
#pragma once

#include <cstdint>

namespace morvane {

inline constexpr int32_t kFunctionCount = 102;
inline constexpr int32_t kClassCount = 14;

// The marker in front of the first entry of each class in the library's data; removed by the preparation.
inline constexpr char16_t kClassMarker[] = u".CLASSBREAK.";
inline constexpr int kClassMarkerChars = 12;

// Prepares the table once per process (thread-safe): every class marker is stepped over and the class
// starts are recorded.
void PrepareTable();
// The table (prepared) and its count.
const char16_t* const* FunctionIndex(int32_t* count);
// The class names and their count.
const char16_t* const* ClassList(int32_t* count);
// Table index of each class's first entry, then the entry count; the first element is -1 until prepared.
const int32_t* ClassStarts();
// The help file and context id of a function (see XJFunctionHelpFn).
void FunctionHelp(int32_t selector, const char16_t* name, char16_t* helpFile, int32_t* contextId);
// The usage text of a function copied into `buffer`, or `name` itself when there is none.
const char16_t* FunctionArgs(const char16_t* name, char16_t* buffer);
// 1 when the function belongs to the class.
int32_t MatchClass(const char16_t* className, const char16_t* name);

}  // namespace morvane
