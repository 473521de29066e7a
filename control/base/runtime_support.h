// Small services of the control runtime: the single-instance mutex and a
// case-blind comparison of UTF-16 texts. The thread base class is ut_thread.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/module/exports.h"
#include "platform/thread/thread.h"

namespace control {

// 1 when no other control runtime holds "qzControlIsActive" (this process
// then owns it), else 0. Failure to create the mutex counts as first.
int32_t IsFirstInstance();
// Creates the mutex owned by this process and keeps it for the process's life.
void ClaimInstance();
// Lets the mutex go (process end; tests).
void ReleaseInstance();

}  // namespace control

// Compares the first `count` characters of two UTF-16 texts without regard
// to case: -1, 0 or 1. Terminators compare like other characters, so `count`
// must not exceed the shorter text's length plus one.
QZ_EXPORT_C int tstrnicmp(const char16_t* a, const char16_t* b, uint32_t count);
