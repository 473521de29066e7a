/*
 * Turns text ids into short-lived strings and shows message boxes. Get and GetLocal take a buffer
 * of the calling thread's ring, fill it from the loaded library or the program's resources, and
 * report a missing text through ShowMessageBox, which may log it, suppress it or show it. Load
 * must succeed before Get finds texts; without it Get still returns an empty string. The library
 * pointer is shared between threads under a lock, the installed callbacks are atomics, and the
 * rings need neither because they are per thread.
 */
#include "hmi/base/string_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "hmi/base/app_settings.h"
#include "hmi/base/memory_pool.h"
#include "platform/resource/resource.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// The loaded library; Get may run on worker threads while the GUI thread
// loads or frees it, so the pointer is read and replaced under a lock.
std::mutex g_libraryLock;
platform::ResourceModulePtr g_library;

// Returns a copy of the pointer, so the lock is held just for the copy; a text is read, and a box
// shown, outside it.
platform::ResourceModulePtr Library() {
  std::lock_guard lock(g_libraryLock);
  return g_library;
}

// A thread's ring of text buffers.
struct TextRing {
  std::array<std::array<char16_t, CStringTable::kBufferChars>, CStringTable::kRingSize> buffers{};
  uint32_t next = 0;  // 0..19: the buffer the next look-up fills

  char16_t* Take() {
    char16_t* buffer = buffers[next].data();
    next = (next + 1) % CStringTable::kRingSize;
    // A look-up that finds no text leaves this empty string, which is what the caller receives.
    buffer[0] = u'\0';
    return buffer;
  }
};

thread_local std::unique_ptr<TextRing> t_ring;

TextRing& Ring() {
  if (!t_ring) t_ring = std::make_unique<TextRing>();
  return *t_ring;
}

// Copies at most 255 characters and the terminating zero.
void CopyCut(char16_t* buffer, const std::u16string* text) {
  if (text == nullptr) return;
  const size_t n = std::min<size_t>(text->size(), CStringTable::kBufferChars - 1);
  std::copy_n(text->data(), n, buffer);
  buffer[n] = u'\0';
}

// The memory pool's messages read the library directly: no ring buffer and
// no message of their own.
std::u16string MemoryTextFromLibrary(uint32_t textId) {
  platform::ResourceModulePtr library = Library();
  const std::u16string* text = library ? library->text(textId) : nullptr;
  return text ? *text : std::u16string();
}

std::atomic<SystemErrorLogger> g_systemErrorLogger{nullptr};
std::atomic<MessageBoxSuppression> g_suppression{nullptr};
std::atomic<SuppressedMessageSink> g_suppressedSink{nullptr};

}  // namespace

bool CStringTable::Load() {
  platform::ResourceError error;
  platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName, &error);
  // A failed load returns before g_library is touched, so a library loaded earlier stays in use.
  if (!library) {
    std::u16string message =
        u"Resource " + platform::fromUtf8(platform::resourceFileFor(kTextLibraryName).string()) + u" not found";
    if (error.line > 0) message += u"\n" + platform::fromUtf8(error.text());  // the file is there but faulty
    ShowMessageBox(platform::kNoWindow, message, kBuiltInMessageCaption, platform::kMessageBoxIconHand, true);
    return false;
  }
  {
    std::lock_guard lock(g_libraryLock);
    g_library = std::move(library);
  }
  SetMemoryTextLookup(&MemoryTextFromLibrary);
  Ring();
  return true;
}

void CStringTable::Free() {
  SetMemoryTextLookup(nullptr);
  {
    std::lock_guard lock(g_libraryLock);
    g_library.reset();
  }
  // Texts this thread still holds from Get point into the ring and are invalid from here on.
  t_ring.reset();
}

bool CStringTable::IsLoaded() { return Library() != nullptr; }

bool CStringTable::IsQuietId(uint32_t id) { return id == 6000 || (id >= 10000 && id <= 10999); }

const char16_t* CStringTable::Get(uint32_t id) {
  char16_t* buffer = Ring().Take();
  platform::ResourceModulePtr library = Library();
  if (library) CopyCut(buffer, library->text(id));
  // Tests the buffer and not the text pointer, so a text defined empty is reported as missing too,
  // unlike in GetLocal.
  if (buffer[0] == u'\0' && !IsQuietId(id)) {
    const std::u16string message = platform::missingTextMessage(id);
    // Stops the recursion: a missing 20 looks up caption 6300, and if that is missing as well its
    // own report takes this branch instead of looking up 6300 again.
    if (!library || id == kTextMessageCaption) {
      ShowMessageBox(platform::kNoWindow, message, kBuiltInMessageCaption, platform::kMessageBoxIconHand, true);
    } else {
      ShowMessageBox(platform::kNoWindow, message, Get(kTextMessageCaption), platform::kMessageBoxIconHand, true);
    }
  }
  return buffer;
}

const char16_t* CStringTable::GetLocal(uint32_t id) {
  char16_t* buffer = Ring().Take();
  const std::u16string* text = platform::programResources()->text(id);
  CopyCut(buffer, text);
  if (text == nullptr) {
    const std::u16string message = u"Local Resource " + platform::fromUtf8(std::to_string(id)) + u" not found!";
    ShowMessageBox(platform::kNoWindow, message, Get(kTextMessageCaption), platform::kMessageBoxIconHand, true);
  }
  return buffer;
}

SystemErrorLogger SetSystemErrorLogger(SystemErrorLogger logger) { return g_systemErrorLogger.exchange(logger); }

MessageBoxSuppression SetMessageBoxSuppression(MessageBoxSuppression provider) {
  return g_suppression.exchange(provider);
}

SuppressedMessageSink SetSuppressedMessageSink(SuppressedMessageSink sink) { return g_suppressedSink.exchange(sink); }

int ShowMessageBox(platform::WindowId owner, std::u16string_view text, std::u16string_view caption,
                   uint32_t style, bool log) {
  if (log) {
    // Loaded once into a local, so another thread clearing the logger between test and call cannot
    // lead to a null call.
    if (SystemErrorLogger logger = g_systemErrorLogger.load()) logger(text, nullptr, 0, kMessageBoxLogLevel);
  }
  MessageBoxSuppression suppression = g_suppression.load();
  const int32_t suppressed = suppression ? suppression() : CAppSettings::AreMessageBoxesSuppressed();
  if (suppressed != 0) {
    if (SuppressedMessageSink sink = g_suppressedSink.load()) sink(text);
    return platform::kIdOk;
  }
  return platform::messageBox(owner, text, caption, style);
}

int ShowMessageText(platform::WindowId owner, std::u16string_view text, uint32_t style, bool log) {
  return ShowMessageBox(owner, text, CStringTable::Get(kTextMessageCaption), style, log);
}

int ShowMessageId(platform::WindowId owner, uint32_t textId, uint32_t style, bool log) {
  // Text and caption occupy two different ring buffers, so the caption look-up leaves the text
  // intact.
  const char16_t* text = CStringTable::Get(textId);
  return ShowMessageBox(owner, text, CStringTable::Get(kTextMessageCaption), style, log);
}

}  // namespace hmi
