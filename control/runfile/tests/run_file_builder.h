// Byte-level makers of run files for the tests: a well-formed container from a list of sections, and
// the fields that a test breaks on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runfiletest {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void put64(Bytes& b, uint64_t v);
// A stream text: u32 count, one byte per character.
void putText(Bytes& b, const std::string& text);
void set32(Bytes& b, size_t at, uint32_t v);
uint32_t get32(const Bytes& b, size_t at);

struct Section {
  uint32_t id;
  Bytes bytes;
};

// Lays out header, sections (ascending, no gaps) and directory. The optional fields replace what the
// layout would write.
struct RunFileBuilder {
  uint32_t magic = 0x19941994;
  uint32_t version = 5;
  uint32_t directoryMagic = 0x19941994;
  std::vector<Section> sections;
  std::optional<uint32_t> directoryOffset;
  std::optional<uint32_t> entryCount;
  // Offsets of single entries, by index.
  std::vector<std::pair<size_t, uint32_t>> entryOffsets;

  Bytes build() const;
};

// Sections with the controller's tokens and recognisable content, in the loader's order.
Bytes solverConfigSection(uint16_t startToken = 0xFF60, uint16_t version = 5, uint16_t endToken = 0xFF61,
                          uint16_t startMode = 1, uint16_t forces = 1, uint16_t forceCold = 0,
                          const std::string& name = "Solver1");
Bytes projectInfoSection(uint16_t version = 2, uint32_t publish = 1, uint16_t startToken = 0xFFB0,
                         uint16_t endToken = 0xFFB1, const std::string& target = "Line 4 Press",
                         const std::string& second = "Press");
// A section of `size` bytes that starts with `token` and continues with a counting pattern.
Bytes tokenSection(uint16_t token, size_t size);

// A sound run file: sections 11, 2, 5, 3, 4, 100, 101 and 12.
RunFileBuilder goodRunFile();

// The tests' inputs (sound and damaged files), by name, for the fuzzer's seed corpus.
std::vector<std::pair<std::string, Bytes>> seedInputs();

}  // namespace runfiletest
