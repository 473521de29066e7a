// Fuzz target: the run file's container, the controller's two sections and the section reply.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/runfile/controller_sections.h"
#include "control/runfile/run_file_section_reply.h"
#include "control/runfile/versioned_ipstream.h"

// Each step builds a fresh reader over the same input, so that no state left by one call reaches
// the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VersionedIpstream reader(data, size, kRunFileVersion, kRunFileMagic);
  std::vector<RunFileEntry> entries;
  reader.ReadDirectory(&entries);
  // Every entry costs a new reader and a section read, so the cap bounds the time of one run.
  if (entries.size() > 64) entries.resize(64);
  for (const RunFileEntry& e : entries) {
    VersionedIpstream r(data, size, kRunFileVersion, kRunFileMagic);
    std::unique_ptr<uint8_t[]> block;
    uint32_t n = 0;
    if (r.ReadSection(e.id, &block, &n) == 1 && n > 0) {
      // Touching both ends lets a memory checker catch a block shorter than n; volatile keeps the
      // reads from being optimized away.
      volatile uint8_t sink = block[0] ^ block[n - 1];
      (void)sink;
    }
  }
  {
    VersionedIpstream r(data, size, kRunFileVersion, kRunFileMagic);
    SolverConfig config;
    control::ErrorRecord error;
    if (r.SeekSection(kSectionSolverConfig) == 0) ReadSolverConfig(r, &config, &error);
  }
  {
    VersionedIpstream r(data, size, kRunFileVersion, kRunFileMagic);
    ProjectInfo info;
    control::ErrorRecord error;
    if (r.SeekSection(kSectionProjectInfo) == 0) ReadProjectInfo(r, &info, &error);
  }
  // Room for both replies of a form: the long one needs at most 10 + 100 and 10 + 50 bytes.
  std::vector<uint8_t> out(4096);
  for (int form : {kSectionReplyShort, kSectionReplyLong}) {
    MemStreamBuf buffer(out.data(), out.size());
    opstream s(&buffer);
    WriteRunFileSectionReply(data, size, kSectionStandby, kWholeSection, 100, form, s);
    WriteRunFileSectionReply(data, size, kSectionProjectInfo, 3, 50, form, s);
  }
  return 0;
}
