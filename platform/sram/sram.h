// Battery-backed SRAM: a fixed-size memory region whose content survives a restart of the process and
// of the machine. It is the file "SRAM.bin" in the panel root, mapped shared into every process that
// uses it; flushSram() and the last unmapSram() write it through to the disk.
//
// The size is, in this order: setSramSize() before the SRAM is mapped, the setting QZ_SRAM_SIZE
// (bytes, "0x" hex, or with a K or M suffix for KiB or MiB), or 512 KiB. A size of 0 means the panel
// has no SRAM. A file of another size is resized when mapped: its content is kept up to the smaller
// size, the rest is zero; the view's `kept` tells how many bytes came from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr uint32_t kDefaultSramSize = 512 * 1024;

struct SramInfo {
  uint64_t address = 0;  // a non-zero token that stands for the region's address; 0 when there is none
  uint32_t size = 0;     // bytes; 0 when the panel has no SRAM
};

// The panel's "SRAM size" query.
SramInfo sramInfo();

// Sets the size for this process. False (lastError() 5) while the SRAM is mapped.
bool setSramSize(uint32_t bytes);
// Reads a size setting as QZ_SRAM_SIZE gives it; nothing for a malformed text.
std::optional<uint32_t> parseSramSize(std::string_view text);

struct SramView {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // The bytes at the start that the file held when it was mapped: `size`, unless the file was shorter
  // and the rest was padded with zeros (0 for a new or empty file).
  uint32_t kept = 0;
};

// Maps the SRAM (or counts one more user of the mapping already made) and returns it; a null view
// with lastError() set on failure (50 when the panel has no SRAM).
SramView mapSram();
// Writes the whole region through to the disk.
bool flushSram();
// Ends one use; the last one flushes and unmaps. False when it was not mapped or the flush failed.
bool unmapSram();

// The file that holds the SRAM.
std::filesystem::path sramFile();

}  // namespace platform
