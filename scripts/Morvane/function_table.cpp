/*
 * Answers the host's questions about the script functions: which there are, how they group into
 * classes, what arguments they take and which help topic describes them. The answers come from
 * constant tables with one row per function. The function table and the usage texts must keep the
 * same row order, because class ranges found in the first are used as indexes into the second; the
 * help tables are searched by name. A one-time pass strips the class markers and records where
 * each class starts. FunctionIndex and MatchClass trigger that pass themselves, whereas a caller
 * of ClassStarts has to run PrepareTable first.
 */
#include "scripts/Morvane/function_table.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/text/ustring.h"

namespace morvane {
namespace {

// One row of a help table, tying a script function to its topic in the help file that goes with
// the table.
struct HelpContext {
  // The name as scripts write it, which can differ from the export's name: "Random" here is the
  // export RandomNum.
  const char16_t* name;
  // Written to the caller as it stands. The values 0 and -1 must stay free, since FunctionHelp
  // uses them for an unknown name and an unknown selector.
  int32_t id;
};

// The function table: the class marker leads the first entry of each class.
const char16_t* g_functionTable[kFunctionCount] = {
    u".CLASSBREAK.PanelOpen,|w|wxx,101",
    u"PanelClose,|w,102",
    u"PanelHide,|w,105",
    u"PanelShow,|w,106",
    u"PanelPrint,w,107",
    u"PanelIndex,,152",
    u".CLASSBREAK.Logon,|ss,109",
    u"Logoff,,110",
    u"EditUserList,,214",
    u".CLASSBREAK.LoadRecipe,s|sx,115",
    u"SaveRecipe,ss|ssx,198",
    u"SetLanguage,s,221",
    u"AssignIndirect,tt|ttx,100",
    u"RestartWindows,|x,219",
    u"RunCommand,ws,156",
    u"AssignIndiFromStr,ts|tsx,199",
    u"LogGroupEnable,wx,146",
    u"LogGroupPeriod,wx,228",
    u"SystemExit,|x,108",
    u"LogEvent,s,190",
    u"DeviceChangeDriver,s,191",
    u"ChangeDeviceParameters,ss,230",
    u"GetDayOfWeek,,212",
    u"GetDayOfYear,,213",
    u"ValidateRecipe,s|st|stx,227",
    u"SetDisplayBrightness,x,231",
    u".CLASSBREAK.Random,xx,159",
    u"ToggleDiscrete,t,153",
    u"Message,s|sx,116",
    u"SendEmail,tsssss|tssssss|tssssssss,224",
    u"GetTagDescription,tt,232",
    u"SetTagDescription,ts,233",
    u"VantorLogToHistorianCSV,ss|ssx|xxxs,234",
    u".CLASSBREAK.PlaySound,s,112",
    u"Beep,|x,174",
    u".CLASSBREAK.AppExec,s|sx|sxt,111",
    u"ActivateApp,s|sx,113",
    u"AppShow,sx|sxx,157",
    u"AppHelp,s|ss,158",
    u".CLASSBREAK.StringCopy,ts,118",
    u"CopyTimeToString,t|tx,140",
    u"CopyDateToString,t|tx,141",
    u"CopyUserToString,t,142",
    u"StringCompare,ss|ssx,149",
    u"StringConcat,ts,154",
    u"StringLength,s,164",
    u"StringToNum,s|sx,160",
    u"SubString,tsxx,161",
    u"StringFromNum,tx|txxx,162",
    u"StringPos,ss|ssx,163",
    u"DecToASCII,tx|txx,167",
    u"ASCIIToDec,s|sx,168",
    u"HexStringFromNum,tx|txx|txxx,229",
    u".CLASSBREAK.AlarmPrint,w,120",
    u"AlarmFirst,w,121",
    u"AlarmLast,w,122",
    u"AlarmPrev,w,123",
    u"AlarmNext,w,124",
    u"AlarmPgUp,w,125",
    u"AlarmPgDn,w,126",
    u"AlarmFilter,w|ws,127",
    u"AlarmPriority,w|wx,128",
    u"AlarmClearAll,w,129",
    u"AlarmClear,w,130",
    u"AlarmAck,w,131",
    u"AlarmVarAck,t,132",
    u"AlarmGrpAck,w|wx,133",
    u"AlarmGroupEnable,wxx,147",
    u"AlarmGroupCount,w,148",
    u"AlarmGroupCountAll,w,151",
    u".CLASSBREAK.TrendSetRange,w|wxx,134",
    u"TrendSetRate,w|wx,135",
    u"TrendClear,w,136",
    u"TrendEdit,w,137",
    u"TrendPrint,w,138",
    u"TrendTrigger,w,139",
    u"TrendPauseDisplay,w,206",
    u"TrendContinueDisplay,w,207",
    u".CLASSBREAK.FileCopy,ss|ssx,175",
    u"FileMove,ss|ssx,176",
    u"FileDelete,s,177",
    u"FileRename,ss,178",
    u"FileSetDemoMode,x,179",
    u".CLASSBREAK.ComPortOpen,xs,180",
    u"ComPortClose,x,181",
    u"ComPortFlush,x,182",
    u"ComPortGet,xtxx,183",
    u"ComPortPut,xs|xsx,184",
    u"ComPortGetHex,xtxx,185",
    u"ComPortPutHex,xs,186",
    u"ComPortPutFile,xs,187",
    u"ComPortGetFile,xsxx|xsxxss,188",
    u".CLASSBREAK.NetChangeServer,s,119",
    u".CLASSBREAK.ChangeBitmap,wss,195",
    u"TriggerInput,ts|tsxx|tsxxx,196",
    u".CLASSBREAK.PanelToJpeg,ws,211",
    u"PanelToBitmap,ws,208",
    u"PublishDocument,sssx|sssxxx,209",
    u"PublishDirectory,s,210",
    u"RollOverDocument,s,215",
    u"HttpCopy,sst,222",
    u"HttpDelete,st,223",
};

// Usage texts, in the order of the function table (every class in the same index range).
const char16_t* const kUsageTexts[kFunctionCount] = {
    u"PanelOpen panName ',numAtX, numAtY",
    u"PanelClose panName",
    u"PanelHide panName",
    u"PanelShow panName",
    u"PanelPrint panName",
    u"PanelIndex panName",
    u"Logon 'strUserName,strPassword",
    u"Logoff",
    u"EditUserList",
    u"LoadRecipe strFileName ',numExtensionNumber",
    u"SaveRecipe strTemplateFile, strFileName ',numExtensionNumber",
    u"SetLanguage strLanguageName",
    u"AssignIndirect VarIndirect, VarDirect ',numOffsetCount",
    u"RestartWindows 'numDontAskConfirm",
    u"RunCommand moduleName, strCommandString",
    u"AssignIndiFromStr VarIndirect, strVarRealName ',numOffsetCount",
    u"LogGroupEnable loggrpName, numLogState",
    u"LogGroupPeriod loggrpName, numSeconds",
    u"SystemExit 'numDontAskConfirm",
    u"LogEvent strEventString",
    u"DeviceChangeDriver strDeviceName",
    u"ChangeDeviceParameters strDeviceName, strNewParameters",
    u"GetDayOfWeek",
    u"GetDayOfYear",
    u"ValidateRecipe strFileName ',numLineInError, numExtensionNumber",
    u"SetDisplayBrightness numBrightness",
    u"Random numMinRange, numMaxRange",
    u"ToggleDiscrete VardisVarToToggle",
    u"Message strMessageString ',numChooseButtons",
    u"SendEmail tagStatus, strSTMPServer, strTo, strFrom, strSubject, strBody, 'strAttachmentFilename, strLogin, strPassword",
    u"GetTagDescription strTagName, strVarReturnDescription",
    u"SetTagDescription strTagName, strDescription",
    u"VantorLogToHistorianCSV strStartDate, strHistorianServerName,',dateFormat, Month, Day, Year",
    u"PlaySound strWaveFile",
    u"Beep 'numBeepSound",
    u"AppExec strFileName ',numStartupMode",
    u"ActivateApp strAppTitleOrClassName ',numSearchForClassFlag",
    u"AppShow strAppTitleOrClassName, numShowMode ',numSearchForClassFlag",
    u"AppHelp strHelpFile ',strSearchKey",
    u"StringCopy strVarDestination, strSource",
    u"CopyTimeToString strVarDestination",
    u"CopyDateToString strVarDestination",
    u"CopyUserToString strVarDestination",
    u"StringCompare strString1,strString2 'CaseSensitive",
    u"StringConcat strVarDestination, strSource",
    u"StringLength,strVar",
    u"StringToNum strVarSource',numMode",
    u"SubString strVarDestination,strSource, numStartingAt, numMaxCount",
    u"StringFromNum strVarDestination,numSource ',numDigits,numDecimals",
    u"StringPos strPatternString, strSearchString ', numCaseSensitive",
    u"DecToASCII strtagDestination, numDec ', numBytes",
    u"ASCIIToDec strSource ', numBytes",
    u"HexStringFromNum strVarDestination,numSource ', numBytes,reversedOrder",
    u"AlarmPrint almobjName",
    u"AlarmFirst almobjName",
    u"AlarmLast almobjName",
    u"AlarmPrev almobjName",
    u"AlarmNext almobjName",
    u"AlarmPgUp almobjName",
    u"AlarmPgDn almobjName",
    u"AlarmFilter almobjName ',strNewFilter",
    u"AlarmPriority almobjName ',numNewPriority",
    u"AlarmClearAll almobjName",
    u"AlarmClear almobjName",
    u"AlarmAck almobjName",
    u"AlarmVarAck VarToAck",
    u"AlarmGrpAck almgrpGroupToAck ',numSkipAckPrompt",
    u"AlarmGroupEnable almgrpGroupName,numAlarmParameter,numNewValue",
    u"AlarmGroupCount almgrpName",
    u"AlarmGroupCountAll almgrpName",
    u"TrendSetRange trnobjName ',numNewMin, numNewMax",
    u"TrendSetRate trmobjName ',numNewRate",
    u"TrendClear trnobjName",
    u"TrendEdit trnobjName",
    u"TrendPrint trnobjName",
    u"TrendTrigger trnobjName",
    u"TrendPauseDisplay trnobjName",
    u"TrendContinueDisplay trnobjName",
    u"FileCopy strSource, strDestination,',numFailIfExists",
    u"FileMove strSource, strDestination,',numFailIfExists",
    u"FileDelete strFileName",
    u"FileRename strOldName, strNewName",
    u"FileSetDemoMode numNewMode '1 for demo mode, 0 for real",
    u"ComPortOpen numPortNumber, strPortSettingsString ' as BAUD,PARITY,DATABITS,STOPBITS,FLOWCONTROL(N|X|C|D",
    u"ComPortClose numPortNumber",
    u"ComPortFlush numPortNumber",
    u"ComPortGet numPortNumber, strVarDestination, numMaxNumChars, numTimeoutInMs",
    u"ComPortPut numPortNumber,strOutputString",
    u"ComPortGetHex numPortNumber, strVarDestination, numMaxNumChars, numTimeoutInMs",
    u"ComPortPutHex numPortNumber,strOutputString",
    u"ComPortPutFile numPortNumber, strFileName",
    u"ComPortGetFile numPortNumber, strFileName, numMaxNumChars, numTimeoutInMs ', strStartCode, strStopCode",
    u"NetChangeServer strServerTargetName",
    u"ChangeBitmap panName, strObjName, strBmpFileName",
    u"TriggerInput VarName, strInputString, 'numLoLimit, numHiLimit, usePasswordMask",
    u"PanelToJpeg panName, strFileName",
    u"PanelToBitmap panName, strFileName",
    u"PublishDocument strDestinationFolder,strVarReplace,strPanReplace,numCopiesToKeep,'numSupressIndexGen, numRollOverPeriod",
    u"PublishDirectory strDestinationFolder",
    u"RollOverDocument strDestinationFolder",
    u"HttpCopy strSource, strDestination, varReturnStatus",
    u"HttpDelete strURL, varReturnStatus",
};

// Topics for selector 0. The row order is free because FunctionHelp looks rows up by name, but all
// kFunctionCount rows must be filled: a missing one would still compile, leave a null name, and be
// read through by the search.
const HelpContext kHelpContexts0[kFunctionCount] = {
    {u"PanelOpen", 132},
    {u"PanelClose", 128},
    {u"PanelHide", 129},
    {u"PanelShow", 135},
    {u"PanelPrint", 133},
    {u"PanelIndex", 131},
    {u"Logon", 95},
    {u"Logoff", 94},
    {u"EditUserList", 79},
    {u"LoadRecipe", 91},
    {u"SaveRecipe", 103},
    {u"SetLanguage", 495},
    {u"AssignIndirect", 52},
    {u"RestartWindows", 255},
    {u"RunCommand", 102},
    {u"AssignIndiFromStr", 51},
    {u"LogGroupEnable", 93},
    {u"LogGroupPeriod", 496},
    {u"SystemExit", 116},
    {u"LogEvent", 92},
    {u"DeviceChangeDriver", 78},
    {u"ChangeDeviceParameters", 501},
    {u"GetDayOfWeek", 250},
    {u"GetDayOfYear", 249},
    {u"ValidateRecipe", 177},
    {u"SetDisplayBrightness", 502},
    {u"Random", 100},
    {u"ToggleDiscrete", 117},
    {u"Message", 96},
    {u"SendEmail", 499},
    {u"GetTagDescription", 503},
    {u"SetTagDescription", 504},
    {u"VantorLogToHistorianCSV", 505},
    {u"PlaySound", 99},
    {u"Beep", 98},
    {u"AppExec", 48},
    {u"ActivateApp", 30},
    {u"AppShow", 50},
    {u"AppHelp", 49},
    {u"StringCopy", 111},
    {u"CopyTimeToString", 64},
    {u"CopyDateToString", 63},
    {u"CopyUserToString", 65},
    {u"StringCompare", 109},
    {u"StringConcat", 110},
    {u"StringLength", 161},
    {u"StringToNum", 114},
    {u"SubString", 115},
    {u"StringFromNum", 112},
    {u"StringPos", 113},
    {u"DecToASCII", 159},
    {u"ASCIIToDec", 160},
    {u"HexStringFromNum", 500},
    {u"AlarmPrint", 45},
    {u"AlarmFirst", 35},
    {u"AlarmLast", 40},
    {u"AlarmPrev", 44},
    {u"AlarmNext", 41},
    {u"AlarmPgUp", 43},
    {u"AlarmPgDn", 42},
    {u"AlarmFilter", 34},
    {u"AlarmPriority", 46},
    {u"AlarmClearAll", 33},
    {u"AlarmClear", 32},
    {u"AlarmAck", 31},
    {u"AlarmVarAck", 47},
    {u"AlarmGrpAck", 39},
    {u"AlarmGroupEnable", 38},
    {u"AlarmGroupCount", 36},
    {u"AlarmGroupCountAll", 37},
    {u"TrendSetRange", 122},
    {u"TrendSetRate", 123},
    {u"TrendClear", 119},
    {u"TrendEdit", 120},
    {u"TrendPrint", 121},
    {u"TrendTrigger", 126},
    {u"TrendPauseDisplay", 125},
    {u"TrendContinueDisplay", 124},
    {u"FileCopy", 80},
    {u"FileMove", 82},
    {u"FileDelete", 81},
    {u"FileRename", 83},
    {u"FileSetDemoMode", 84},
    {u"ComPortOpen", 59},
    {u"ComPortClose", 54},
    {u"ComPortFlush", 55},
    {u"ComPortGet", 56},
    {u"ComPortPut", 60},
    {u"ComPortGetHex", 58},
    {u"ComPortPutHex", 62},
    {u"ComPortPutFile", 61},
    {u"ComPortGetFile", 57},
    {u"NetChangeServer", 97},
    {u"ChangeBitmap", 53},
    {u"TriggerInput", 127},
    {u"PanelToJpeg", 175},
    {u"PanelToBitmap", 176},
    {u"PublishDocument", 162},
    {u"PublishDirectory", 163},
    {u"RollOverDocument", 251},
    {u"HttpCopy", 497},
    {u"HttpDelete", 498},
};

// Topics for selector 1. Many ids are those of the first table plus 300, such as PanelOpen with
// 132 and 432, but not all: SetLanguage has 495 in both, and GetDayOfWeek goes from 250 to 494.
// The second table therefore can't be computed from the first.
const HelpContext kHelpContexts1[kFunctionCount] = {
    {u"PanelOpen", 432},
    {u"PanelClose", 428},
    {u"PanelHide", 429},
    {u"PanelShow", 435},
    {u"PanelPrint", 433},
    {u"PanelIndex", 431},
    {u"Logon", 395},
    {u"Logoff", 394},
    {u"EditUserList", 379},
    {u"LoadRecipe", 391},
    {u"SaveRecipe", 403},
    {u"SetLanguage", 495},
    {u"AssignIndirect", 352},
    {u"RestartWindows", 255},
    {u"RunCommand", 402},
    {u"AssignIndiFromStr", 351},
    {u"LogGroupEnable", 393},
    {u"LogGroupPeriod", 496},
    {u"SystemExit", 416},
    {u"LogEvent", 392},
    {u"DeviceChangeDriver", 378},
    {u"ChangeDeviceParameters", 501},
    {u"GetDayOfWeek", 494},
    {u"GetDayOfYear", 493},
    {u"ValidateRecipe", 177},
    {u"SetDisplayBrightness", 502},
    {u"Random", 400},
    {u"ToggleDiscrete", 417},
    {u"Message", 396},
    {u"SendEmail", 499},
    {u"GetTagDescription", 503},
    {u"SetTagDescription", 504},
    {u"VantorLogToHistorianCSV", 505},
    {u"PlaySound", 399},
    {u"Beep", 398},
    {u"AppExec", 348},
    {u"ActivateApp", 330},
    {u"AppShow", 350},
    {u"AppHelp", 349},
    {u"StringCopy", 411},
    {u"CopyTimeToString", 364},
    {u"CopyDateToString", 363},
    {u"CopyUserToString", 365},
    {u"StringCompare", 409},
    {u"StringConcat", 410},
    {u"StringLength", 461},
    {u"StringToNum", 414},
    {u"SubString", 415},
    {u"StringFromNum", 412},
    {u"StringPos", 413},
    {u"DecToASCII", 459},
    {u"ASCIIToDec", 460},
    {u"HexStringFromNum", 500},
    {u"AlarmPrint", 345},
    {u"AlarmFirst", 335},
    {u"AlarmLast", 340},
    {u"AlarmPrev", 344},
    {u"AlarmNext", 341},
    {u"AlarmPgUp", 343},
    {u"AlarmPgDn", 342},
    {u"AlarmFilter", 334},
    {u"AlarmPriority", 346},
    {u"AlarmClearAll", 333},
    {u"AlarmClear", 332},
    {u"AlarmAck", 331},
    {u"AlarmVarAck", 347},
    {u"AlarmGrpAck", 339},
    {u"AlarmGroupEnable", 338},
    {u"AlarmGroupCount", 336},
    {u"AlarmGroupCountAll", 337},
    {u"TrendSetRange", 422},
    {u"TrendSetRate", 423},
    {u"TrendClear", 419},
    {u"TrendEdit", 420},
    {u"TrendPrint", 421},
    {u"TrendTrigger", 426},
    {u"TrendPauseDisplay", 425},
    {u"TrendContinueDisplay", 424},
    {u"FileCopy", 380},
    {u"FileMove", 382},
    {u"FileDelete", 381},
    {u"FileRename", 383},
    {u"FileSetDemoMode", 384},
    {u"ComPortOpen", 359},
    {u"ComPortClose", 354},
    {u"ComPortFlush", 355},
    {u"ComPortGet", 356},
    {u"ComPortPut", 360},
    {u"ComPortGetHex", 358},
    {u"ComPortPutHex", 362},
    {u"ComPortPutFile", 361},
    {u"ComPortGetFile", 357},
    {u"NetChangeServer", 397},
    {u"ChangeBitmap", 353},
    {u"TriggerInput", 427},
    {u"PanelToJpeg", 475},
    {u"PanelToBitmap", 476},
    {u"PublishDocument", 462},
    {u"PublishDirectory", 463},
    {u"RollOverDocument", 251},
    {u"HttpCopy", 497},
    {u"HttpDelete", 498},
};

// The order must follow the class markers in the function table, as the marker found at position k
// opens the class named at position k. A new class needs both a name here and a marker on its
// first function.
const char16_t* const kClassNames[kClassCount] = {
    u"Panels", u"Security",  u"System",    u"Miscellaneous", u"Sound",     u"App Control", u"String",
    u"Alarm",  u"Trends",    u"File I/O",  u"Com Ports",     u"Network",   u"Animation",   u"Web",
};

// Class k covers the rows from entry k up to, but not including, entry k + 1, hence the one extra
// entry that closes the last class. The -1 in the first entry means that Prepare has not run; the
// remaining entries start at 0.
int32_t g_classStarts[kClassCount + 1] = {-1};
// Lets Prepare run once even when several threads ask their first question at the same moment.
std::once_flag g_prepared;

// Counts 16-bit units up to the terminator, which is not included; copies therefore add one. The
// text must not be null.
size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A text shorter than the prefix is handled without a length check: its terminator differs from
// the next prefix character, so the loop returns before reading past the end.
bool StartsWith(const char16_t* text, const char16_t* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// Compares whole names, unlike UsageNames, which accepts a name followed by arguments. Neither
// pointer may be null.
bool EqualNoCase(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (platform::toUpper(*a) != platform::toUpper(*b)) return false;
  }
  // The loop stops at the end of the shorter text, so the two are equal only if both ended here.
  // For "Logon" and "Log" this compares 'o' with the terminator and gives false.
  return *a == *b;
}

// The usage test: the text begins with the whole name (letter case aside), followed by its end or a blank.
bool UsageNames(const char16_t* usage, const char16_t* name, size_t nameLength) {
  // The test for the end of the usage text comes first, so a name longer than the text fails there
  // instead of reading beyond it.
  for (size_t i = 0; i < nameLength; ++i) {
    if (usage[i] == 0 || platform::toUpper(usage[i]) != platform::toUpper(name[i])) return false;
  }
  // Keeps a name from matching a longer one that begins with it: "AlarmClear" meets "AlarmClearAll
  // almobjName" first, finds 'A' after its ten characters and is refused there. An empty name
  // matches nothing, as no usage text is empty or starts with a blank.
  return usage[nameLength] == 0 || usage[nameLength] == u' ';
}

// Changes the function table in place, so it must be complete before the table or the class starts
// are read. Go through PrepareTable rather than calling it directly.
void Prepare() {
  // A second pass would find no markers left, clear the starts and write kFunctionCount over the
  // first one, which would lose every class range.
  if (g_classStarts[0] != -1) return;
  // Also removes the -1, so entries that no marker fills are 0.
  std::memset(g_classStarts, 0, sizeof(g_classStarts));
  // Counts the classes opened so far and is the slot for the next start.
  int32_t k = 0;
  for (int32_t j = 0; j < kFunctionCount; ++j) {
    // A row without a marker belongs to the class opened last, so functions of one class must
    // stand together.
    if (!StartsWith(g_functionTable[j], kClassMarker)) continue;
    // With the present table, row 0 (PanelOpen) gives start 0, row 6 (Logon) start 6 and row 9
    // (LoadRecipe) start 9. The bound keeps surplus markers from writing past the array; they are
    // still stripped below but open no class.
    if (k < kClassCount) g_classStarts[k++] = j;
    // Moves the pointer past the marker and leaves the literal itself alone. kClassMarkerChars has
    // to be the exact length of kClassMarker, or the names handed out would be cut or keep part of
    // the marker.
    g_functionTable[j] += kClassMarkerChars;
  }
  // Closes the last class found: "Web" starts at row 95 and ends before 102. Should there be fewer
  // markers than class names, the slots after this one stay 0 and the loop in MatchClass finds
  // empty ranges for the classes left over.
  g_classStarts[k] = kFunctionCount;
}

}  // namespace

// Cheap to call again, and a thread that arrives during the first pass waits until it has
// finished.
void PrepareTable() { std::call_once(g_prepared, &Prepare); }

// The table is prepared before it is handed out, as the host would otherwise see marker text in
// front of the first function of each class. Each entry reads name, argument forms separated by
// '|', and ordinal. The array remains the library's.
const char16_t* const* FunctionIndex(int32_t* count) {
  PrepareTable();
  // The count is optional; a caller that passes null gets just the table.
  if (count) *count = kFunctionCount;
  return g_functionTable;
}

// Needs no preparation, because the names are constant and don't depend on the markers.
const char16_t* const* ClassList(int32_t* count) {
  if (count) *count = kClassCount;
  return kClassNames;
}

// Does not prepare the table itself. Read before PrepareTable, the first entry is -1 and must not
// be used as a row.
const int32_t* ClassStarts() { return g_classStarts; }

// Selector 1 with the name "beep" writes "OHScripts.chm" and 398. The file name and the topic are
// answered independently, so either output pointer may be null.
void FunctionHelp(int32_t selector, const char16_t* name, char16_t* helpFile, int32_t* contextId) {
  // Set in advance, so that a name missing from the table leaves 0 while the file name is still
  // delivered.
  if (contextId) *contextId = 0;
  const HelpContext* table = nullptr;
  const char16_t* file = nullptr;
  if (selector == 0) {
    table = kHelpContexts0;
    file = u"XJScrpt.chm";
  } else if (selector == 1) {
    table = kHelpContexts1;
    file = u"OHScripts.chm";
  } else {
    // Separates an unknown selector from an unknown name, which gives 0. The file buffer is not
    // written on this path.
    if (contextId) *contextId = -1;
    return;
  }
  // The added one copies the terminator. No buffer size is passed in, so the caller has to provide
  // enough room for the name.
  if (helpFile) std::memcpy(helpFile, file, (Length(file) + 1) * sizeof(char16_t));
  // A null name is a valid way to ask for the help file alone; the context id is then 0.
  if (!name || !contextId) return;
  for (int32_t i = 0; i < kFunctionCount; ++i) {
    // The whole name must agree, so a name with arguments behind it is not found here.
    if (EqualNoCase(table[i].name, name)) {
      *contextId = table[i].id;
      return;
    }
  }
}

// Looks the name up in the usage texts without regard to case and returns the text with its
// argument list. The function table is not used, so no preparation is needed.
const char16_t* FunctionArgs(const char16_t* name, char16_t* buffer) {
  if (!name) return name;
  const size_t n = Length(name);
  for (const char16_t* usage : kUsageTexts) {
    if (!UsageNames(usage, name, n)) continue;
    // Without a buffer the caller gets the constant text itself, which it may read but not change
    // or free.
    if (!buffer) return usage;
    // The buffer has to hold the entire text and its terminator; the one for SendEmail runs to
    // more than 100 characters.
    std::memcpy(buffer, usage, (Length(usage) + 1) * sizeof(char16_t));
    return buffer;
  }
  // No text fitted: the caller gets its own pointer back and the buffer is left untouched, so the
  // result and not the buffer must be read.
  return name;
}

// For "Security" and "logoff" the class is number 1, its rows are 6 to 8, and row 7 matches,
// giving 1. With "security" in lower case the class is not found and the answer is 0.
int32_t MatchClass(const char16_t* className, const char16_t* name) {
  // Must come before the class starts are read: unprepared, the first class would begin at row -1.
  PrepareTable();
  if (!className || !name) return 0;
  int32_t k = 0;
  while (k < kClassCount && std::u16string_view(kClassNames[k]) != std::u16string_view(className)) ++k;
  // The search ran through all class names without a match, and k is no valid class number here.
  if (k == kClassCount) return 0;
  const size_t n = Length(name);
  // The range was measured in the function table but indexes the usage texts, which is why a
  // function added to one has to be added at the same row of the other. Reading entry k + 1 is
  // valid for the last class too, thanks to the extra closing entry.
  for (int32_t i = g_classStarts[k]; i < g_classStarts[k + 1]; ++i) {
    if (UsageNames(kUsageTexts[i], name, n)) return 1;
  }
  return 0;
}

}  // namespace morvane
