// Morvane's exports: the six descriptive exports at ordinals 50 to 55, one export per script function
// under its export name and ordinal, and the attach step that loads the library's texts.
//
// The script functions reach the HMI through the host's window calls (host_window.h).
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/function_table.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/publishing.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/startup.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace {

// Registered by AttachLibrary and run when the library goes; the argument is the nullptr given at
// registration and carries nothing. The order matters: trend printing, serial ports, transfers and
// publishing are wound down first, while the host's calls are still set, and the library's own
// state goes last.
void DetachLibrary(void*) {
  morvane::ReleaseTrendPrint();
  morvane::CloseSerialPorts();
  morvane::ReleaseTransfers();
  morvane::ResetPublishing();
  // Clears the pointer that XJSetHostCalls stored. It comes after the four releases above, so that
  // anything they still ask of a host window can go through the host's calls, and before Detach,
  // so that no pointer into the host outlives the library's state.
  morvane::SetHostCalls(nullptr);
  // Counterpart of the Attach call in AttachLibrary. It must stay last, because the steps above
  // may still read what start-up loaded.
  morvane::Detach();
}

// The result is the one morvane::Attach gives, passed on unchanged to the platform's attach hook,
// so success or failure of loading is decided there and not here.
int AttachLibrary() {
  // Registered before Attach runs, so the clean-up is already in place whatever Attach answers.
  // DetachLibrary must therefore cope with a library whose start-up did not complete.
  platform::atLibraryDetach(&DetachLibrary, nullptr);
  return morvane::Attach();
}

}  // namespace

// Hands AttachLibrary to the platform as the module's attach step. Nothing else here calls it, so
// start-up and the registration of the clean-up both hang on this line.
QZ_LIBRARY_ATTACH(AttachLibrary)

QZ_EXPORT_C const char16_t* const* XJFunctionIndex(int32_t* count) { return morvane::FunctionIndex(count); }

// The first number is accepted for the sake of the signature and dropped. The selector picks one
// of two help files: 0 and 1 are known, any other value gives context id -1 and leaves helpFile as
// it was. The caller's helpFile buffer needs room for 14 characters, the longer file name with its
// terminator.
QZ_EXPORT_C void XJFunctionHelp(int32_t, int32_t selector, const char16_t* name, char16_t* helpFile,
                                int32_t* contextId) {
  morvane::FunctionHelp(selector, name, helpFile, contextId);
}

// Gives the same answer as XJFunctionArgs, since the library keeps one text per function, the
// usage line, and no separate description. Asking for "logon" through either export yields "Logon
// 'strUserName,strPassword".
QZ_EXPORT_C const char16_t* XJFunctionDesc(const char16_t* name, char16_t* buffer) {
  return morvane::FunctionArgs(name, buffer);
}

// The returned pointer has three possible sources: the caller's buffer after a copy, the library's
// constant text when buffer is null, or the caller's own name when no usage text fits. The caller
// must not free it on the assumption that it was allocated.
QZ_EXPORT_C const char16_t* XJFunctionArgs(const char16_t* name, char16_t* buffer) {
  return morvane::FunctionArgs(name, buffer);
}

// The host's window calls (contract/script_library.h); not in the ordinal table.
QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) { morvane::SetHostCalls(calls); }

// The names are constants of the library and stay its property. Their position is the class
// number, and a name from this list can be passed as it stands to XJFunctionMatchClass.
QZ_EXPORT_C const char16_t* const* XJFunctionClassList(int32_t* count) { return morvane::ClassList(count); }

// Answers 1 or 0. The class name must match letter for letter, while the function name is compared
// without regard to case; null for either gives 0.
QZ_EXPORT_C int32_t XJFunctionMatchClass(const char16_t* className, const char16_t* name) {
  return morvane::MatchClass(className, name);
}

// A script function of script_functions.h.
#define MORVANE_BUILT(name)                                                                \
  QZ_EXPORT_C int32_t name(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) { \
    return morvane::name(host, argc, args, result);                                          \
  }

// Each line defines a C export that forwards its four arguments untouched to the function of the
// same name in namespace morvane. A new function needs a line here and a row in the ordinal list
// below. The ordinal is also the last field of its function table entry, and that ties a script
// name to a differently named export: "PanelOpen,|w|wxx,101" belongs to WindowOpen, and
// "Beep,|x,174" to XJBeep. Some exports, such as WindowIconize at 103 or SendValue at 117, have an
// ordinal but no function table entry.
MORVANE_BUILT(AssignIndirect)
MORVANE_BUILT(WindowOpen)
MORVANE_BUILT(WindowClose)
MORVANE_BUILT(WindowIconize)
MORVANE_BUILT(WindowRestore)
MORVANE_BUILT(WindowHide)
MORVANE_BUILT(WindowShow)
MORVANE_BUILT(WindowPrint)
MORVANE_BUILT(SystemExit)
MORVANE_BUILT(Logon)
MORVANE_BUILT(Logoff)
MORVANE_BUILT(AppExec)
MORVANE_BUILT(XJPlaySound)
MORVANE_BUILT(ActivateApp)
MORVANE_BUILT(XJSendKeys)
MORVANE_BUILT(LoadRecipe)
MORVANE_BUILT(Message)
MORVANE_BUILT(SendValue)
MORVANE_BUILT(StringCopy)
MORVANE_BUILT(NetChangeServer)
MORVANE_BUILT(AlarmPrint)
MORVANE_BUILT(AlarmFirst)
MORVANE_BUILT(AlarmLast)
MORVANE_BUILT(AlarmPrev)
MORVANE_BUILT(AlarmNext)
MORVANE_BUILT(AlarmPgUp)
MORVANE_BUILT(AlarmPgDn)
MORVANE_BUILT(AlarmFilter)
MORVANE_BUILT(AlarmPriority)
MORVANE_BUILT(AlarmClearAll)
MORVANE_BUILT(AlarmClear)
MORVANE_BUILT(AlarmAck)
MORVANE_BUILT(AlarmTagAck)
MORVANE_BUILT(AlarmGrpAck)
MORVANE_BUILT(TrendSetRange)
MORVANE_BUILT(TrendSetRate)
MORVANE_BUILT(TrendClear)
MORVANE_BUILT(TrendEdit)
MORVANE_BUILT(TrendPrint)
MORVANE_BUILT(TrendTrigger)
MORVANE_BUILT(CopyTimeToString)
MORVANE_BUILT(CopyDateToString)
MORVANE_BUILT(CopyUserToString)
MORVANE_BUILT(LogGroupEnable)
MORVANE_BUILT(AlarmGroupEnable)
MORVANE_BUILT(AlarmGroupCount)
MORVANE_BUILT(StringCompare)
MORVANE_BUILT(RestartDDE)
MORVANE_BUILT(AlarmGroupCountAll)
MORVANE_BUILT(WindowIndex)
MORVANE_BUILT(ToggleDiscrete)
MORVANE_BUILT(StringConcat)
MORVANE_BUILT(RunCommand)
MORVANE_BUILT(AppShow)
MORVANE_BUILT(AppHelp)
MORVANE_BUILT(RandomNum)
MORVANE_BUILT(StringToNum)
MORVANE_BUILT(SubString)
MORVANE_BUILT(StringFromNum)
MORVANE_BUILT(StringPos)
MORVANE_BUILT(StringLength)
MORVANE_BUILT(ScreenSelectObject)
MORVANE_BUILT(ScreenSetCursorPos)
MORVANE_BUILT(DecToASCII)
MORVANE_BUILT(ASCIIToDec)
MORVANE_BUILT(XJBeep)
MORVANE_BUILT(FileCopy)
MORVANE_BUILT(FileMove)
MORVANE_BUILT(FileDelete)
MORVANE_BUILT(FileRename)
MORVANE_BUILT(FileSetDemoMode)
MORVANE_BUILT(ComPortOpen)
MORVANE_BUILT(ComPortClose)
MORVANE_BUILT(ComPortFlush)
MORVANE_BUILT(ComPortGet)
MORVANE_BUILT(ComPortPut)
MORVANE_BUILT(ComPortGetHex)
MORVANE_BUILT(ComPortPutHex)
MORVANE_BUILT(ComPortPutFile)
MORVANE_BUILT(ComPortGetFile)
MORVANE_BUILT(LogEvent)
MORVANE_BUILT(DeviceChangeDriver)
MORVANE_BUILT(ChangeBitmap)
MORVANE_BUILT(TriggerInput)
MORVANE_BUILT(SaveRecipe)
MORVANE_BUILT(AssignIndiFromStr)
MORVANE_BUILT(IniReadString)
MORVANE_BUILT(IniWriteString)
MORVANE_BUILT(IniReadNumber)
MORVANE_BUILT(IniWriteNumber)
MORVANE_BUILT(IniForceIniPath)
MORVANE_BUILT(TrendPauseDisplay)
MORVANE_BUILT(TrendContinueDisplay)
MORVANE_BUILT(PanelToBitmap)
MORVANE_BUILT(PublishDocument)
MORVANE_BUILT(PublishDirectory)
MORVANE_BUILT(PanelToJpeg)
MORVANE_BUILT(GetDayOfWeek)
MORVANE_BUILT(GetDayOfYear)
MORVANE_BUILT(EditUserList)
MORVANE_BUILT(RollOverDocument)
MORVANE_BUILT(ActiveXGetProperty)
MORVANE_BUILT(ActiveXInvokeMethod)
MORVANE_BUILT(ActiveXSetProperty)
MORVANE_BUILT(RestartWindows)
MORVANE_BUILT(SetLanguage)
MORVANE_BUILT(HttpCopy)
MORVANE_BUILT(HttpDelete)
MORVANE_BUILT(SendEmail)
MORVANE_BUILT(ValidateRecipe)
MORVANE_BUILT(LogGroupPeriod)
MORVANE_BUILT(HexStringFromNum)
MORVANE_BUILT(ChangeDeviceParameters)
MORVANE_BUILT(SetDisplayBrightness)
MORVANE_BUILT(GetTagDescription)
MORVANE_BUILT(SetTagDescription)
MORVANE_BUILT(VantorLogToHistorianCSV)

// Every export by ordinal.
QZ_EXPORT_ORDINALS({50, "XJFunctionIndex"}, {51, "XJFunctionHelp"}, {52, "XJFunctionDesc"},
                   {53, "XJFunctionArgs"}, {54, "XJFunctionClassList"}, {55, "XJFunctionMatchClass"},
                   {100, "AssignIndirect"}, {101, "WindowOpen"}, {102, "WindowClose"}, {103, "WindowIconize"},
                   {104, "WindowRestore"}, {105, "WindowHide"}, {106, "WindowShow"}, {107, "WindowPrint"},
                   {108, "SystemExit"}, {109, "Logon"}, {110, "Logoff"}, {111, "AppExec"},
                   {112, "XJPlaySound"}, {113, "ActivateApp"}, {114, "XJSendKeys"}, {115, "LoadRecipe"},
                   {116, "Message"}, {117, "SendValue"}, {118, "StringCopy"}, {119, "NetChangeServer"},
                   {120, "AlarmPrint"}, {121, "AlarmFirst"}, {122, "AlarmLast"}, {123, "AlarmPrev"},
                   {124, "AlarmNext"}, {125, "AlarmPgUp"}, {126, "AlarmPgDn"}, {127, "AlarmFilter"},
                   {128, "AlarmPriority"}, {129, "AlarmClearAll"}, {130, "AlarmClear"}, {131, "AlarmAck"},
                   {132, "AlarmTagAck"}, {133, "AlarmGrpAck"}, {134, "TrendSetRange"}, {135, "TrendSetRate"},
                   {136, "TrendClear"}, {137, "TrendEdit"}, {138, "TrendPrint"}, {139, "TrendTrigger"},
                   {140, "CopyTimeToString"}, {141, "CopyDateToString"}, {142, "CopyUserToString"},
                   {146, "LogGroupEnable"}, {147, "AlarmGroupEnable"}, {148, "AlarmGroupCount"},
                   {149, "StringCompare"}, {150, "RestartDDE"}, {151, "AlarmGroupCountAll"},
                   {152, "WindowIndex"}, {153, "ToggleDiscrete"}, {154, "StringConcat"}, {156, "RunCommand"},
                   {157, "AppShow"}, {158, "AppHelp"}, {159, "RandomNum"}, {160, "StringToNum"},
                   {161, "SubString"}, {162, "StringFromNum"}, {163, "StringPos"}, {164, "StringLength"},
                   {165, "ScreenSelectObject"}, {166, "ScreenSetCursorPos"}, {167, "DecToASCII"},
                   {168, "ASCIIToDec"}, {174, "XJBeep"}, {175, "FileCopy"}, {176, "FileMove"},
                   {177, "FileDelete"}, {178, "FileRename"}, {179, "FileSetDemoMode"}, {180, "ComPortOpen"},
                   {181, "ComPortClose"}, {182, "ComPortFlush"}, {183, "ComPortGet"}, {184, "ComPortPut"},
                   {185, "ComPortGetHex"}, {186, "ComPortPutHex"}, {187, "ComPortPutFile"},
                   {188, "ComPortGetFile"}, {190, "LogEvent"}, {191, "DeviceChangeDriver"},
                   {195, "ChangeBitmap"}, {196, "TriggerInput"}, {198, "SaveRecipe"},
                   {199, "AssignIndiFromStr"}, {201, "IniReadString"}, {202, "IniWriteString"},
                   {203, "IniReadNumber"}, {204, "IniWriteNumber"}, {205, "IniForceIniPath"},
                   {206, "TrendPauseDisplay"}, {207, "TrendContinueDisplay"}, {208, "PanelToBitmap"},
                   {209, "PublishDocument"}, {210, "PublishDirectory"}, {211, "PanelToJpeg"},
                   {212, "GetDayOfWeek"}, {213, "GetDayOfYear"}, {214, "EditUserList"},
                   {215, "RollOverDocument"}, {216, "ActiveXGetProperty"}, {217, "ActiveXInvokeMethod"},
                   {218, "ActiveXSetProperty"}, {219, "RestartWindows"}, {221, "SetLanguage"},
                   {222, "HttpCopy"}, {223, "HttpDelete"}, {224, "SendEmail"}, {227, "ValidateRecipe"},
                   {228, "LogGroupPeriod"}, {229, "HexStringFromNum"}, {230, "ChangeDeviceParameters"},
                   {231, "SetDisplayBrightness"}, {232, "GetTagDescription"}, {233, "SetTagDescription"},
                   {234, "VantorLogToHistorianCSV"})
