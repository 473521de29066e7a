// The helpers of the file functions that the rest of the library shares: the project folder the HMI names,
// file and path existence, the folder path creation and the folder tree copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

// Panel paths and file name parts are at most this many characters.
inline constexpr size_t kMaxPathChars = 259;
inline constexpr size_t kMaxNamePartChars = 513;

// The HMI's project folder, ending in a folder separator: asked of `host` once (message 2181) and then
// answered from the library's copy (empty when the HMI named none).
std::u16string ProjectFolder(scriptlib::ScriptHostWindow host);

// A file exists when it opens for reading (a folder does not).
bool FileExists(std::u16string_view path);
// A path exists when its attributes can be read (files and folders).
bool PathExists(std::u16string_view path);
// Creates the folder, and once its parent when that is what was missing; true when it was created.
bool CreateFolderPath(std::u16string_view path);

// Status of the folder tree copy: 0 everything copied, 82 a folder could not be created, 1013 a file could
// not be copied or its time stamp not read or set; the error text then names the path.
inline constexpr int32_t kTreeCopyFolderFailed = 82;
inline constexpr int32_t kTreeCopyFileFailed = 1013;
// Copies the folder `source` with everything below it into `destination` (a file: to that file), moving
// each copy's last-write time by `timeOffset` (100 ns units).
void CopyFolderTree(std::u16string_view source, std::u16string_view destination, int64_t timeOffset,
                    int32_t* status, std::u16string* errorText);

}  // namespace morvane
