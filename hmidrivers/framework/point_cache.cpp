/*
 * Keeps the last known value of each point in cache_, by slot, and collects what the host has yet
 * to hear in pending_. A read value reaches pending_ through Update or Set only if it differs from
 * the cached one, and a failed point is listed under its negated id. Host writes raise a per-slot
 * counter in RecordWrite and ReleaseWrite lowers it; Update does not look at that counter, so the
 * caller asks IsWriteIdle first. One recursive lock covers both tables.
 */
#include "hmidrivers/framework/point_cache.h"

#include <cstring>

#include "hmidrivers/framework/trace_log.h"
#include "platform/time/ticks.h"

namespace hmidrv {

namespace {

// Null counts as empty text. The loop stops at the first difference or at the end of `a`, so "ab"
// and "abc" differ by terminator against 'c'.
bool CacheTextsEqual(const char16_t* a, const char16_t* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The negated point id of a bad report, without overflow for the lowest id.
int32_t CacheBadId(int32_t pointId) { return static_cast<int32_t>(0u - static_cast<uint32_t>(pointId)); }

}  // namespace

TCache::TCache() { HMIDRV_TRACE(u"TCache::TCache()", 132, u"Object constructed"); }

TCache::~TCache() { HMIDRV_TRACE(u"TCache::~TCache()", 132, u"Object destroyed"); }

bool TCache::Initialize(int32_t pointCount, int32_t stringPointCount) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!pending_.Initialize(pointCount, stringPointCount >= 1 ? 1 : 0)) return false;
  if (!cache_.Initialize(pointCount, 0)) return false;
  // Slots are written by index rather than appended, so the last index is set at once: 9 for 10
  // points.
  cache_.SetLastIndex(pointCount - 1);
  return true;
}

// Takes no lock itself, so callers must hold it. The scan is linear and the first match wins.
int32_t TCache::FindSlot(int32_t pointId) const {
  // An empty slot carries the point id -1; it is no point's slot.
  if (pointId == -1) return kNoIndex;
  const int32_t count = cache_.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (cache_.PointId(i) == pointId) return i;
  }
  return kNoIndex;
}

// Needs the lock held and a valid index. A change of type always counts as a change; with equal
// types the values decide, and an unchanged value touches neither table.
void TCache::UpdateLocked(int32_t cacheIndex, int32_t pointId, const DriverValue& value, uint32_t type) {
  const uint32_t held = cache_.ValueType(cacheIndex);
  bool changed;
  if (held != type) {
    changed = true;
  } else if (type == kValueNumber) {
    // NaN differs from itself, so a point that keeps reading NaN is listed on every update.
    changed = cache_.Record(cacheIndex)->Number() != value.AsNumber();
  } else if (type == kValueText) {
    changed = !CacheTextsEqual(cache_.Text(cacheIndex), value.AsText());
  } else {
    changed = false;
  }
  if (!changed) return;
  cache_.SetPointId(cacheIndex, pointId);
  cache_.SetValue(cacheIndex, value, type);
  pending_.Add(pointId, value, type);
}

void TCache::Update(int32_t cacheIndex, int32_t pointId, const DriverValue& value, uint32_t type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!ValidIndex(cacheIndex)) return;
  UpdateLocked(cacheIndex, pointId, value, type);
}

// A slot gets its point id only through an update by index. Until then, or after the slot was
// emptied as bad, the value goes to pending_ with no comparison.
void TCache::Set(int32_t pointId, const DriverValue& value, uint32_t type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t slot = FindSlot(pointId);
  if (slot != kNoIndex) {
    UpdateLocked(slot, pointId, value, type);
  } else {
    pending_.Add(pointId, value, type);
  }
}

// Point 12 is listed as -12 with the value 0.0.
void TCache::AppendBad(int32_t pointId) { pending_.AddNumber(CacheBadId(pointId), 0.0); }

// An invalid index only skips the emptying; the bad report is listed either way.
int TCache::MarkBad(int32_t cacheIndex, int32_t pointId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (ValidIndex(cacheIndex)) {
    cache_.ClearEntry(cacheIndex);
    // The emptied slot has no point id any more, so no write answer can find it to lower its counter: a
    // counter left standing would keep read values away from the point for good.
    cache_.Record(cacheIndex)->writeCount = 0;
  }
  AppendBad(pointId);
  return 1;
}

int TCache::MarkBadById(int32_t pointId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t slot = FindSlot(pointId);
  if (slot != kNoIndex) {
    cache_.ClearEntry(slot);
    cache_.Record(slot)->writeCount = 0;
  }
  AppendBad(pointId);
  return 1;
}

// `value` is read according to `ioType`. The written value goes into the cache but not into
// pending_, so after a write of 7.0 a reading of 7.0 is no change and is not sent back to the
// host.
void TCache::RecordWrite(int32_t pointId, const void* value, int32_t ioType) {
  if (value == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t slot = FindSlot(pointId);
  if (slot == kNoIndex) return;
  DriverValueRecord* record = cache_.Record(slot);
  const bool wasIdle = record->writeCount == 0;
  // Stops at the top of the range instead of wrapping to a negative count.
  if (record->writeCount < INT16_MAX) ++record->writeCount;
  switch (IoTypeOf(ioType)) {
    case kIoTypeCoil: {
      const auto on = *static_cast<const unsigned char*>(value) != 0;
      cache_.SetValue(slot, DriverValue::Number(on ? 1.0 : 0.0), kValueNumber);
      break;
    }
    case kIoTypeRegister: {
      double number;
      // Copied bytewise because the untyped pointer need not be aligned for a double.
      std::memcpy(&number, value, sizeof number);
      cache_.SetValue(slot, DriverValue::Number(number), kValueNumber);
      break;
    }
    case kIoTypeString: {
      const char16_t* text;
      // `value` points to a pointer to the text, not to the characters.
      std::memcpy(&text, value, sizeof text);
      cache_.SetValue(slot, DriverValue::Text(text), kValueText);
      break;
    }
    default:
      // With the type set to empty, the next number or text read differs in type and is listed.
      cache_.SetValue(slot, DriverValue{}, kValueEmpty);
      break;
  }
  // The first outstanding write makes readings already waiting for this point stale. They are
  // renamed rather than removed, so the other entries keep their places; a bad report under the
  // negated id is not matched.
  if (wasIdle) {
    const int32_t count = pending_.Count();
    for (int32_t i = 0; i < count; ++i) {
      if (pending_.PointId(i) == pointId) pending_.SetPointId(i, kSkippedPointId);
    }
  }
}

bool TCache::IsWriteIdle(int32_t cacheIndex) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!ValidIndex(cacheIndex)) return true;
  return cache_.Record(cacheIndex)->writeCount == 0;
}

void TCache::ReleaseWrite(int32_t pointId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t slot = FindSlot(pointId);
  if (slot == kNoIndex) return;
  DriverValueRecord* record = cache_.Record(slot);
  // The floor of zero matters when a slot was marked bad with a write under way and has since got
  // its id back: the late answer finds a count of 0.
  if (record->writeCount > 0) --record->writeCount;
}

int32_t TCache::CopyOut(DriverValueRecord* records, int32_t* textIndexList, int32_t limit, char16_t* pool,
                        int32_t poolChars) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return pending_.CopyOutTo(records, textIndexList, limit, pool, poolChars);
}

// Goes past the cache, so a repeated value is listed again.
void TCache::AddPending(int32_t pointId, const DriverValue& value, uint32_t type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  pending_.Add(pointId, value, type);
}

void TCache::ResetPending() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A nonzero keep flag leaves the list as it is.
  if (keepPending_ == 0) pending_.Reset();
}

void TCache::SetKeepPending(int32_t keep) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  keepPending_ = keep;
}

int32_t TCache::KeepPending() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return keepPending_;
}

int32_t TCache::PendingCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return pending_.Count();
}

// Polls until the list is empty, with no time limit of its own. The caller must not hold the lock:
// it would stay held during the sleeps and keep other threads from draining the list.
bool TCache::WaitUntilDrained(const std::function<bool()>& stopRequested, const DrainWait& wait) {
  // A step of 0 would turn the wait into a busy loop.
  const uint32_t step = wait.stepMs == 0 ? 1 : wait.stepMs;
  for (;;) {
    // Tested before the stop request, so an empty list gives true even when a stop is wanted.
    if (PendingCount() == 0) return true;
    if (stopRequested && stopRequested()) return false;
    if (wait.sleep) {
      wait.sleep(step);
    } else {
      platform::sleepMs(step);
    }
  }
}

// Null gives an empty string, and longer text is cut to kParameterChars - 1 characters.
int TCache::SetParameterString(const char16_t* text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int32_t n = 0;
  if (text != nullptr) {
    while (n < kParameterChars - 1 && text[n] != 0) {
      parameters_[n] = text[n];
      ++n;
    }
  }
  parameters_[n] = 0;
  parameters_[kParameterChars - 1] = 0;
  return 1;
}

int32_t TCache::SlotCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return cache_.Count();
}

int32_t TCache::SlotPointId(int32_t cacheIndex) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An invalid index gives -1, the same answer as an empty slot.
  return ValidIndex(cacheIndex) ? cache_.PointId(cacheIndex) : -1;
}

uint32_t TCache::SlotValueType(int32_t cacheIndex) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ValidIndex(cacheIndex) ? cache_.ValueType(cacheIndex) : kValueEmpty;
}

int32_t TCache::SlotWriteCount(int32_t cacheIndex) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ValidIndex(cacheIndex) ? cache_.Record(cacheIndex)->writeCount : 0;
}

}  // namespace hmidrv
