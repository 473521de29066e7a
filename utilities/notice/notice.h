// Notice: one notice window at a time, shown until it is closed or replaced.
//
// The instance that shows the notice holds the named mutex "ShowNotice" and has created the named
// manual-reset event "CloseNotice"; setting that event closes its notice. A new instance that finds the
// mutex taken sets the event and waits (up to 500 rounds of 10 ms) until the showing instance has ended,
// then shows its own message, or nothing for "/c" or an empty command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace notice {

inline constexpr std::u16string_view kMutexName = u"ShowNotice";
inline constexpr std::u16string_view kEventName = u"CloseNotice";
inline constexpr int kDialogId = 101;
inline constexpr int kTextId = 1000;
inline constexpr int kEndRounds = 500;
inline constexpr uint32_t kEndRoundMs = 10;
// Narrower screens get the notice over the whole screen.
inline constexpr int kNarrowScreen = 640;

// Shown when the program runs without a message and closed no notice.
inline constexpr std::u16string_view kUsageText =
    u"Usage:\r\ncmd> Notice [message]\r\nmessage = Text to show in the notice.\r\n"
    u"Running without 'message' closes the existing Notice or shows usage.\r\n"
    u"Running with a new 'message' updates the Notice.\r\nUse '\\n' for a CR\\LF within the message.\r\n"
    u"Use '/c' to force close an existing Notice.";

// The message of a command line: the escapes "\r\n", "\n\r", "\r" and "\n" (backslash and letter, in that
// order) each become a carriage return and line feed.
std::u16string MessageText(std::u16string_view commandLine);

// Shows the notice with `text` until `closeEvent` is set or the dialog is closed; the dialog's result (-1
// when it could not be made). A worker thread waits for the event; it is ended through an event of its own
// when the dialog goes, never by force.
intptr_t ShowNotice(std::u16string_view text, platform::Event& closeEvent);

// What the program does for its command line (the whole text after the program's name). 0 when done,
// 1 when a notice shown before did not end or the named objects could not be had. `beforeShowing` runs
// only when a notice is about to be shown (the program opens its screen there: a run that shows nothing
// never opens a window on the display).
int RunNotice(std::u16string_view commandLine, const std::function<void()>& beforeShowing = {});

}  // namespace notice
