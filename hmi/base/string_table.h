// Texts by id and the message boxes of the HMI program.
//
// Every text the operator sees is a number in the HMI's text catalogue, the
// resource file "Textpack_VEZEV.res.txt" beside the program (the resource
// library "Textpack_VEZEV.dll" by the naming of platform/resource). A few
// texts come from the program's own resources (GetLocal).
//
// Look-ups hand out their text in a ring of 20 buffers of 256 characters, so
// a caller can hold several texts at once without freeing anything; a text
// stays valid until 20 further look-ups. Each thread has a ring of its own
// (made at its first look-up, freed when the thread ends), so look-ups made
// at the same moment on different threads never share a buffer, and one
// thread's look-ups never overwrite another thread's texts.
//
// The message-box helpers record the text as a system error when asked to
// (through the installed logger: the main window's, once it exists) and show
// nothing, answering OK, while message boxes are suppressed (App.txt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/controls/dialog.h"
#include "platform/window/window.h"

namespace hmi {

// The caption of the HMI's message boxes, and the built-in caption used when
// that text cannot be had.
inline constexpr uint32_t kTextMessageCaption = 6300;
inline constexpr std::u16string_view kBuiltInMessageCaption = u"Vantor Runtime Message";
// The resource library of the HMI's texts.
inline constexpr std::string_view kTextLibraryName = "Textpack_VEZEV.dll";
// The level of a system error recorded for a message box.
inline constexpr int32_t kMessageBoxLogLevel = 999;

class CStringTable {
 public:
  static constexpr int kRingSize = 20;
  static constexpr int kBufferChars = 256;  // the terminating zero included

  // Loads the text library from the resource folder. On failure shows
  // "Resource <path> not found" (with the file's fault on a second line when
  // the file exists but is faulty) under the built-in caption, logged, and
  // returns false. Also makes the memory pool's messages use these texts.
  static bool Load();
  // Unloads the library and frees the calling thread's ring.
  static void Free();
  static bool IsLoaded();

  // The text of `id` in the next buffer of the thread's ring, cut to 255
  // characters; never null. A missing text comes back empty and, unless the
  // id is quiet, "Resource <id> not found" is shown (caption text 6300, or the
  // built-in caption when the library is not loaded or 6300 itself is missing).
  static const char16_t* Get(uint32_t id);
  // The same from the program's own resources; a missing text shows
  // "Local Resource <id> not found!". A text defined empty is returned silently.
  static const char16_t* GetLocal(uint32_t id);
  // 6000 and 10000 to 10999: missing texts of these ids are not reported.
  static bool IsQuietId(uint32_t id);
};

// Records a message-box text as a system error: (text, object or null, value,
// level). Installed by the main window while it exists; null: not recorded.
using SystemErrorLogger = void (*)(std::u16string_view text, const void* object, int32_t value, int32_t level);
// Installs the logger; returns the previous one.
SystemErrorLogger SetSystemErrorLogger(SystemErrorLogger logger);

// Answers whether message boxes are suppressed (non-zero: suppressed). Null
// restores the default, the App.txt setting of CAppSettings.
using MessageBoxSuppression = int32_t (*)();
MessageBoxSuppression SetMessageBoxSuppression(MessageBoxSuppression provider);
// Hears the text of every message box that is not shown because boxes are suppressed (a program that no
// operator watches prints them). Null: none. Returns the previous one.
using SuppressedMessageSink = void (*)(std::u16string_view text);
SuppressedMessageSink SetSuppressedMessageSink(SuppressedMessageSink sink);

// Show `text` with the given owner and style (platform::kMessageBox*) and
// return the button pressed; 1 (OK) without showing anything while message
// boxes are suppressed. With `log` set the text is first recorded as a
// system error (level 999).
int ShowMessageText(platform::WindowId owner, std::u16string_view text, uint32_t style, bool log);
int ShowMessageBox(platform::WindowId owner, std::u16string_view text, std::u16string_view caption,
                   uint32_t style, bool log);
int ShowMessageId(platform::WindowId owner, uint32_t textId, uint32_t style, bool log);

}  // namespace hmi
