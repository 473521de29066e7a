/*
 * Builds run files in memory, byte by byte and low byte first, so that tests can state exactly
 * what a reader gets. The put functions append to a buffer, the section makers use them to form
 * contents, and build() lays these out between a 12-byte header and a directory. Damage is applied
 * to single fields while the rest of the layout stays as computed. The same inputs, sound and
 * damaged, are written out as seed files by the child role at the end.
 */
#include "control/runfile/tests/run_file_builder.h"

#include <filesystem>
#include <fstream>

#include "platform/testing/test_support.h"

namespace runfiletest {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The count is in bytes and no terminator follows: "Solver1" becomes 07 00 00 00 and seven
// characters, 11 bytes in all.
void putText(Bytes& b, const std::string& text) {
  put32(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

// Overwrites four existing bytes and never grows the buffer; at() throws if the range does not lie
// inside it.
void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

Bytes RunFileBuilder::build() const {
  Bytes b;
  put32(b, magic);
  put32(b, version);
  put32(b, 0);  // directory offset, below
  std::vector<uint32_t> offsets;
  for (const Section& s : sections) {
    // The offset is taken before the bytes are appended. In goodRunFile() section 11 starts at 12,
    // right after the header, and its 68 bytes put section 2 at 80.
    offsets.push_back(uint32_t(b.size()));
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
  }
  uint32_t dir = uint32_t(b.size());
  // A replaced offset changes the header field alone; the directory itself still goes to the end
  // of the sections.
  set32(b, 8, directoryOffset.value_or(dir));
  put32(b, directoryMagic);
  put32(b, entryCount.value_or(uint32_t(sections.size())));
  // Replaced after the layout, so the section bytes stay where they are and only the entry points
  // elsewhere. An index without a section throws.
  for (const auto& [index, offset] : entryOffsets) offsets.at(index) = offset;
  for (size_t i = 0; i < sections.size(); ++i) {
    put32(b, sections[i].id);
    put32(b, offsets[i]);
  }
  return b;
}

// The unused fields hold distinct values, so a reader that is off by a field gets a recognisable
// wrong number. With the default name the section has 33 bytes.
Bytes solverConfigSection(uint16_t startToken, uint16_t version, uint16_t endToken, uint16_t startMode,
                          uint16_t forces, uint16_t forceCold, const std::string& name) {
  Bytes b;
  put16(b, startToken);
  put16(b, version);
  put16(b, 0x1111);  // not used by the controller
  put16(b, startMode);
  put16(b, forces);
  put16(b, 0x2222);
  put16(b, forceCold);
  put16(b, 0x3333);
  put16(b, 0x4444);
  putText(b, name);
  put16(b, 0x5555);
  put16(b, endToken);
  return b;
}

Bytes projectInfoSection(uint16_t version, uint32_t publish, uint16_t startToken, uint16_t endToken,
                         const std::string& target, const std::string& second) {
  Bytes b;
  put16(b, startToken);
  put16(b, version);
  for (uint32_t w = 1; w <= 4; ++w) put32(b, 0x01010101u * w);
  putText(b, target);
  putText(b, second);
  putText(b, "third");
  // Version 1 has no publish field: the argument is then ignored and the section is four bytes
  // shorter.
  if (version >= 2) put32(b, publish);
  put64(b, 0x0123456789ABCDEFull);
  put16(b, endToken);
  return b;
}

Bytes tokenSection(uint16_t token, size_t size) {
  Bytes b;
  put16(b, token);
  // Only the low byte is kept: for token 0xFF20 the byte at index 2 is 14 + 0x20 = 0x2E.
  for (size_t i = 2; i < size; ++i) b.push_back(uint8_t(i * 7 + token));
  // Matters only for sizes 0 and 1, where the two token bytes are already too many.
  b.resize(size);
  return b;
}

// Tests address these sections by index, for example 2 for section 5 and 7 for section 12, so new
// ones belong at the end.
RunFileBuilder goodRunFile() {
  RunFileBuilder f;
  f.sections = {{11, projectInfoSection()},   {2, tokenSection(0xFF20, 40)}, {5, solverConfigSection()},
                {3, tokenSection(0xFF30, 24)}, {4, tokenSection(0xFF10, 300)}, {100, tokenSection(0xFF42, 16)},
                {101, tokenSection(0xFF44, 10)}, {12, tokenSection(0xFFC0, 0x50)}};
  return f;
}

std::vector<std::pair<std::string, Bytes>> seedInputs() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("good", goodRunFile().build());
  RunFileBuilder f = goodRunFile();
  f.version = 3;
  out.emplace_back("version_3", f.build());
  f = goodRunFile();
  f.entryCount = 0xFF01;
  out.emplace_back("count_ff01", f.build());
  f = goodRunFile();
  // Index 1 is the entry of section 2.
  f.entryOffsets = {{1, 0x7FFFFFF0u}};
  out.emplace_back("offset_past_end", f.build());
  f = goodRunFile();
  // Section 5 now claims to start at 12 while section 2 before it starts at 80, which gives
  // section 2 a size of -68.
  f.entryOffsets = {{2, 12}};
  out.emplace_back("offsets_descend", f.build());
  f = goodRunFile();
  // The second entry with id 2 comes after the first and has another token, so it shows which of
  // the two a reader took.
  f.sections.insert(f.sections.begin() + 3, Section{2, tokenSection(0xEE20, 8)});
  out.emplace_back("duplicate_id", f.build());
  f = goodRunFile();
  f.sections[2].bytes = solverConfigSection(0xFF60, 5, 0xFF62);
  f.sections[0].bytes = projectInfoSection(1, 0);
  out.emplace_back("config_bad_end_info_v1", f.build());
  return out;
}

}  // namespace runfiletest

// Writes the seed corpus of the container's fuzz target from the tests' inputs.
QZ_CHILD_ROLE(write_seed_corpus) {
  if (args.empty()) return 2;
  std::filesystem::create_directories(args[0]);
  for (const auto& [name, bytes] : runfiletest::seedInputs()) {
    // One file per input, named after it; a file of that name from an earlier run is replaced.
    std::ofstream out(std::filesystem::path(args[0]) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return 0;
}
