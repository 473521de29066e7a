// The panel-network library "Meshlane.dll" as the HMI binds it: its 11 entry points, by name, with the
// argument lists both sides use. Every entry point returns a 32-bit result; non-zero means success. Texts
// are NUL-terminated UTF-16.
//
//   MLStartup(project folder, node source, "", node list, node list length in characters)
//       node list: one line per other panel, "name,address,,text,,value 2,value 1", each ended by a NUL,
//       then two NULs more; the length counts every character.
//   MLGetBufferPtr()         the mailbox (kMailboxChars characters), valid until MLShutdown
//   MLEndLocalWrite()        takes what the HMI wrote into the mailbox ("512" registration, "518" request)
//   MLStartLocalRead(ms)     non-zero once the mailbox holds the library's answer; 0 on failure or time-out
//   MLRequestInfo(-1)        puts the records that arrived for this panel into the mailbox
//   MLNextServer()           the mailbox holds "519" and a server text: switch to that server
//   MLShutdown()             stops the library
//   MLCreateBuffer, MLDestroyBuffer, MLRegister, MLSetInfo: bound, not called
#pragma once

#include <cstdint>

namespace hmi::panelnet {

extern "C" {
using MLStartupFn = int32_t (*)(const char16_t* projectFolder, const char16_t* nodeSource, const char16_t* reserved,
                                const char16_t* nodeList, int32_t nodeListChars);
using MLGetBufferPtrFn = char16_t* (*)();
using MLEndLocalWriteFn = int32_t (*)();
using MLStartLocalReadFn = int32_t (*)(int32_t timeoutMs);
using MLRequestInfoFn = int32_t (*)(int32_t which);
using MLNextServerFn = int32_t (*)();
using MLShutdownFn = int32_t (*)();
using MLUnusedFn = int32_t (*)();
}

// The library's file in the program folder.
inline constexpr char16_t kMeshlaneFile[] = u"Meshlane.dll";

// The entry points in the order the manager keeps them.
struct MeshlaneEntryPoints {
  MLUnusedFn createBuffer = nullptr;
  MLUnusedFn destroyBuffer = nullptr;
  MLGetBufferPtrFn getBufferPtr = nullptr;
  MLEndLocalWriteFn endLocalWrite = nullptr;
  MLRequestInfoFn requestInfo = nullptr;
  MLNextServerFn nextServer = nullptr;
  MLUnusedFn registerFn = nullptr;
  MLStartupFn startup = nullptr;
  MLShutdownFn shutdown = nullptr;
  MLUnusedFn setInfo = nullptr;
  MLStartLocalReadFn startLocalRead = nullptr;
};

// The time-outs the manager passes to MLStartLocalRead.
inline constexpr int32_t kMeshlaneNoTimeout = -1;
inline constexpr int32_t kMeshlaneExchangeTimeoutMs = 1800000;

}  // namespace hmi::panelnet
