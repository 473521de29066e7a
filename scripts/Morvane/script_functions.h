// The script functions that the library has built, each of the contract's form: (host window, argument
// count, arguments, result). exports.cpp exports them under their export names and ordinals.
#pragma once

#include <cstdint>
#include <string>

#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

#define MORVANE_FUNCTION(name) \
  int32_t name(scriptlib::ScriptHostWindow host, int32_t argc, scriptlib::ScriptArg* args, double* result)

// Panels.
MORVANE_FUNCTION(WindowOpen);
MORVANE_FUNCTION(WindowClose);
MORVANE_FUNCTION(WindowIconize);
MORVANE_FUNCTION(WindowRestore);
MORVANE_FUNCTION(WindowHide);
MORVANE_FUNCTION(WindowShow);
MORVANE_FUNCTION(WindowPrint);
MORVANE_FUNCTION(WindowIndex);

// Alarms.
MORVANE_FUNCTION(AlarmPrint);
MORVANE_FUNCTION(AlarmFirst);
MORVANE_FUNCTION(AlarmLast);
MORVANE_FUNCTION(AlarmPrev);
MORVANE_FUNCTION(AlarmNext);
MORVANE_FUNCTION(AlarmPgUp);
MORVANE_FUNCTION(AlarmPgDn);
MORVANE_FUNCTION(AlarmFilter);
MORVANE_FUNCTION(AlarmPriority);
MORVANE_FUNCTION(AlarmClearAll);
MORVANE_FUNCTION(AlarmClear);
MORVANE_FUNCTION(AlarmAck);
MORVANE_FUNCTION(AlarmTagAck);
MORVANE_FUNCTION(AlarmGrpAck);
MORVANE_FUNCTION(AlarmGroupEnable);
MORVANE_FUNCTION(AlarmGroupCount);
MORVANE_FUNCTION(AlarmGroupCountAll);

// Trends.
MORVANE_FUNCTION(TrendSetRange);
MORVANE_FUNCTION(TrendSetRate);
MORVANE_FUNCTION(TrendClear);
MORVANE_FUNCTION(TrendEdit);
MORVANE_FUNCTION(TrendPrint);
MORVANE_FUNCTION(TrendTrigger);
MORVANE_FUNCTION(TrendPauseDisplay);
MORVANE_FUNCTION(TrendContinueDisplay);

// Security.
MORVANE_FUNCTION(Logon);
MORVANE_FUNCTION(Logoff);

// System.
MORVANE_FUNCTION(EditUserList);
MORVANE_FUNCTION(CopyUserToString);
MORVANE_FUNCTION(AssignIndirect);
MORVANE_FUNCTION(AssignIndiFromStr);
MORVANE_FUNCTION(RunCommand);
MORVANE_FUNCTION(SetLanguage);
MORVANE_FUNCTION(SystemExit);
MORVANE_FUNCTION(RestartDDE);
MORVANE_FUNCTION(RestartWindows);
MORVANE_FUNCTION(SetDisplayBrightness);
MORVANE_FUNCTION(ScreenSelectObject);
MORVANE_FUNCTION(ScreenSetCursorPos);

// Recipes and logging.
MORVANE_FUNCTION(LoadRecipe);
MORVANE_FUNCTION(SaveRecipe);
MORVANE_FUNCTION(ValidateRecipe);
MORVANE_FUNCTION(LogEvent);
MORVANE_FUNCTION(LogGroupEnable);
MORVANE_FUNCTION(LogGroupPeriod);

// Strings.
MORVANE_FUNCTION(StringCopy);
MORVANE_FUNCTION(StringConcat);
MORVANE_FUNCTION(StringCompare);
MORVANE_FUNCTION(StringLength);
MORVANE_FUNCTION(StringToNum);
MORVANE_FUNCTION(StringFromNum);
MORVANE_FUNCTION(HexStringFromNum);
MORVANE_FUNCTION(SubString);
MORVANE_FUNCTION(StringPos);
MORVANE_FUNCTION(DecToASCII);
MORVANE_FUNCTION(ASCIIToDec);

// Dates and times.
MORVANE_FUNCTION(CopyDateToString);
MORVANE_FUNCTION(CopyTimeToString);
MORVANE_FUNCTION(GetDayOfWeek);
MORVANE_FUNCTION(GetDayOfYear);

// Files.
MORVANE_FUNCTION(FileCopy);
MORVANE_FUNCTION(FileMove);
MORVANE_FUNCTION(FileDelete);
MORVANE_FUNCTION(FileRename);
MORVANE_FUNCTION(FileSetDemoMode);

// INI files.
MORVANE_FUNCTION(IniForceIniPath);
MORVANE_FUNCTION(IniReadString);
MORVANE_FUNCTION(IniWriteString);
MORVANE_FUNCTION(IniReadNumber);
MORVANE_FUNCTION(IniWriteNumber);

// Applications.
MORVANE_FUNCTION(AppExec);
MORVANE_FUNCTION(ActivateApp);
MORVANE_FUNCTION(AppShow);
MORVANE_FUNCTION(AppHelp);
MORVANE_FUNCTION(XJSendKeys);
MORVANE_FUNCTION(SendValue);

// Messages, sounds, tags, bitmaps, devices and the historian export.
MORVANE_FUNCTION(XJPlaySound);
MORVANE_FUNCTION(XJBeep);
MORVANE_FUNCTION(Message);
MORVANE_FUNCTION(RandomNum);
MORVANE_FUNCTION(ToggleDiscrete);
MORVANE_FUNCTION(GetTagDescription);
MORVANE_FUNCTION(SetTagDescription);
MORVANE_FUNCTION(ChangeBitmap);
MORVANE_FUNCTION(TriggerInput);
MORVANE_FUNCTION(NetChangeServer);
MORVANE_FUNCTION(DeviceChangeDriver);
MORVANE_FUNCTION(ChangeDeviceParameters);
MORVANE_FUNCTION(VantorLogToHistorianCSV);

// Serial ports.
MORVANE_FUNCTION(ComPortOpen);
MORVANE_FUNCTION(ComPortClose);
MORVANE_FUNCTION(ComPortFlush);
MORVANE_FUNCTION(ComPortGet);
MORVANE_FUNCTION(ComPortPut);
MORVANE_FUNCTION(ComPortGetHex);
MORVANE_FUNCTION(ComPortPutHex);
MORVANE_FUNCTION(ComPortPutFile);
MORVANE_FUNCTION(ComPortGetFile);

// E-mail.
MORVANE_FUNCTION(SendEmail);

// Panel snapshots.
MORVANE_FUNCTION(PanelToBitmap);
MORVANE_FUNCTION(PanelToJpeg);

// Web documents.
MORVANE_FUNCTION(PublishDocument);
MORVANE_FUNCTION(PublishDirectory);
MORVANE_FUNCTION(RollOverDocument);

// Web transfers.
MORVANE_FUNCTION(HttpCopy);
MORVANE_FUNCTION(HttpDelete);

// ActiveX controls on panels (activex_functions.cpp).
MORVANE_FUNCTION(ActiveXGetProperty);
MORVANE_FUNCTION(ActiveXSetProperty);
MORVANE_FUNCTION(ActiveXInvokeMethod);

#undef MORVANE_FUNCTION

// The INI path that the last INI call built (the folder and the file name).
std::u16string CurrentIniPath();

// Keeps a program that a script function started without waiting for it (0: none) and collects those
// kept before that have ended, so that no ended program stays behind in the process table.
void KeepStartedProgram(int pid);

// Closes every serial port still open (the library's detach step).
void CloseSerialPorts();

// Stops a trend print that is still waiting and releases the print worker (the library's detach step).
void ReleaseTrendPrint();

// Waits for the HTTP transfers still running and joins their workers (the library's detach step).
void ReleaseTransfers();

}  // namespace morvane
