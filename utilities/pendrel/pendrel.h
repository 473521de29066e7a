// Pendrel's dialog: waits until it can own a named mutex, then says so in its caption.
//
// The caption is the mutex name and the text "Waiting for <name>" while it waits; every 500 ms the dialog
// tries to take the mutex without waiting, and once it has it (released by its holder, or left behind by a
// holder that ended without releasing it) it lets it go again at once, closes it and shows "<name> acquired".
// The dialog then stays open until it is closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pendrel {

inline constexpr int kDialogId = 102;
inline constexpr int kTextId = 1000;
inline constexpr uintptr_t kTimerId = 519;
inline constexpr uint32_t kTimerPeriodMs = 500;
// Tries of the mutex's creation after a failed one, and the pause before each.
inline constexpr int kCreateRetries = 5;
inline constexpr uint32_t kCreateRetryPauseMs = 500;

// The object name of the mutex: "Global\<name>" on systems of major version 5 and later, else the name.
std::u16string MutexObjectName(std::u16string_view name, uint32_t systemMajorVersion);

// Shows the dialog for `name` until it is closed; the dialog's result (-1 when it could not be made).
intptr_t RunPendrel(const std::u16string& name);

}  // namespace pendrel
