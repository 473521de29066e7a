// Dated files: the name of the file of a day, and the deletion of the files of a folder that are as old as
// a dated name or older.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

// `folder` (ending in '\', none is added), `prefix` (at most 64 characters), the local date of now moved by
// `days` x 86400 seconds (forward or back) as "%04d%02d%02d_000000" (long form) or "%02d%02d%02d00" (short
// form: year modulo 100), "." and `extension`. Now is the platform clock's.
std::u16string MakeDatedFileName(std::u16string_view folder, std::u16string_view extension, int32_t days,
                                 std::u16string_view prefix, bool shortForm, bool forward);

class CBinaryFile {
 public:
  // Deletes the files of the dated path's folder with its extension whose path compares, ignoring case,
  // at or below the dated path (the dated file itself included). Short-form names across the century:
  // against a reference of the 1990s (first character '9') a name beginning with '0' stays; against one
  // beginning with '0' a name beginning with '9' goes. Answers the number deleted.
  static int32_t DeleteFilesUpTo(std::u16string_view datedPath);
};

}  // namespace hmi
