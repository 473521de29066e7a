// Dated files: the name of the file of a day; CBinaryFile::DeleteOlderFiles deletes the files of a folder
// that are as old as a dated name or older.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/base/binary_file.h"

namespace hmi {

// `folder` (ending in '\', none is added), `prefix` (at most 64 characters), the local date of now moved by
// `days` x 86400 seconds (forward or back) as "%04d%02d%02d_000000" (long form) or "%02d%02d%02d00" (short
// form: year modulo 100), "." and `extension`. Now is the platform clock's.
std::u16string MakeDatedFileName(std::u16string_view folder, std::u16string_view extension, int32_t days,
                                 std::u16string_view prefix, bool shortForm, bool forward);
// The same into `out` of `capacity` characters: 1 with the name and its terminating zero; 0 and an empty
// `out` when the name does not fit.
int32_t MakeDatedFileName(char16_t* out, size_t capacity, std::u16string_view folder, std::u16string_view extension,
                          int32_t days, std::u16string_view prefix, bool shortForm, bool forward);

}  // namespace hmi
