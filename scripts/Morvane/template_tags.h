// The template tags' helpers that tests and the publishing functions share: the sub-field codes of the
// "field" attribute and the date and time of a time-stamped document's name. The expansion itself is
// CTemplatePublisher::ExpandTag (template_engine.h), in template_tags.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time/clock.h"

namespace morvane {

// The sub-field code of a "field" name (letter case ignored); 0, the tag's value, for an empty or unknown one.
int32_t SubFieldCode(std::u16string_view name);

// The local date and time of a document named "Document_YYYYMMDD_HHMMSS.ext"; none when the name holds no
// valid date (a missing time part reads as midnight).
std::optional<platform::SystemTime> DocumentTimeStamp(std::u16string_view fileName);
// The date in the long form ("Monday, January 15, 2024") and the time ("2:30:00 PM").
std::u16string LongDateText(const platform::SystemTime& time);
std::u16string TimeText(const platform::SystemTime& time);

// Limits of the attributes that size what the expansion writes.
inline constexpr int32_t kMaxDecimals = 9;
inline constexpr size_t kMaxSizeDigits = 5;

}  // namespace morvane
