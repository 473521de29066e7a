// Morvane's start-up and shutdown: the text library, the slots of the texts by id and the panel's
// platform-information record, held from the library's attach step to its detach step.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/panelinfo/panel_info.h"

namespace morvane {

// The text library, looked for where the program's own texts are (the program's folder unless the
// resource folder is set).
inline constexpr const char* kTextLibraryName = "Textpack_VEZEV.dll";
inline constexpr int kTextSlotCount = 20;
inline constexpr int kTextSlotChars = 256;
// Texts by id that go through the slots are cut to this many characters.
inline constexpr int kSlotTextLimit = 199;

// The attach step: 1 when the library is ready, 0 when its load is to fail (no text library). Undoes what
// it set up when it fails.
int Attach();
// The detach step: frees what Attach set up.
void Detach();

// True between a successful Attach and Detach.
bool Attached();
// The number of text slots allocated (kTextSlotCount while attached, else 0).
int TextSlotCount();
// The platform-information record read at start-up (zeros when not attached or when it could not be read).
const std::array<uint8_t, platform::kPlatformInfoSize>& PlatformInfo();
// The text of `id` from the text library in the next of the rotating slots, cut to kSlotTextLimit
// characters; empty when the id has no text or the library is not attached. Valid until 20 further
// look-ups.
const char16_t* SlotText(uint32_t id);
// The same text as a copy of its own, taken while the slot cannot be reused: for callers on any thread,
// where another thread's 20 look-ups may come between the look-up and the use of a slot.
std::u16string SlotTextCopy(uint32_t id);

// The cached project and program folders of the file functions (empty until they are first asked for).
std::u16string& CachedProjectFolder();
std::u16string& CachedProgramFolder();

}  // namespace morvane
