// Panel snapshots: the pieces of CPanelWnd::SaveSnapshotJpeg and SaveSnapshotBitmap (panel_window.h) that
// need no window.
//
// Row converters: one row of a snapshot image's pixels into the red, green, blue triples of the JPEG
// writer. 8 bits: indexes into the image's colour table; 16 bits: little-endian 5-5-5 words (red in bits
// 10-14), each part shifted left by 3; 24 bits: blue, green, red; 32 bits: blue, green, red and a skipped
// byte. Each returns 1.
//
// File names: a snapshot name comes from scripts and the main window's message, so it may lead only into
// the project folder or the panel's storage folder (a name without a backslash lies in the project
// folder, as it always did).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

// The quality of snapshot JPEG files.
inline constexpr int kSnapshotJpegQuality = 95;

// The colour table of an 8-bit image as three tables of 256 entries.
struct SnapshotPalette {
  uint8_t red[256] = {};
  uint8_t green[256] = {};
  uint8_t blue[256] = {};
  // From `count` (at most 256) entries of blue, green, red, reserved; missing entries stay black.
  static SnapshotPalette FromColorTable(const uint8_t* entries, size_t count);
};

int32_t ConvertRow8(uint8_t* out, const uint8_t* row, int32_t width, const SnapshotPalette& palette);
int32_t ConvertRow16(uint8_t* out, const uint8_t* row, int32_t width);
int32_t ConvertRow24(uint8_t* out, const uint8_t* row, int32_t width);
int32_t ConvertRow32(uint8_t* out, const uint8_t* row, int32_t width);

// The panel path of the snapshot file `name`: the project folder (ending with '\') followed by a name
// that holds no backslash, else the name itself (one without a leading backslash counts from the panel
// root). Empty (refused) for an empty name, a name with a ".." part, a drive-style name, or a file that
// does not lie below `projectFolder` or `storageFolder` (an empty folder allows nothing; symbolic links
// are followed for the test).
std::u16string ResolveSnapshotPath(std::u16string_view name, std::u16string_view projectFolder,
                                   std::u16string_view storageFolder);

}  // namespace hmi
