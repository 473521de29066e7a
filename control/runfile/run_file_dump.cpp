/*
 * Prints a listing that goes from the whole file inwards: size and checksum, header, directory,
 * then the decoded sections. A fault in the header or directory ends the listing, since nothing
 * behind it can be located. A later fault prints its line and clears one flag, and the listing
 * goes on, so that one run shows as many problems as it can. That flag decides the exit value.
 */
#include "control/runfile/run_file_dump.h"

#include <cinttypes>
#include <vector>

#include "control/base/error_record.h"
#include "control/runfile/controller_sections.h"
#include "control/runfile/run_file_image.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/variable_section_dump.h"
#include "platform/text/utf.h"

namespace {

std::string quotedText(const std::u16string& text) { return "\"" + platform::toUtf8(text) + "\""; }

void printError(std::FILE* out, uint32_t id, const control::ErrorRecord& error) {
  std::fprintf(out, "problem: section %u: %s (module %u, code %d)\n", id, platform::toUtf8(error.Message()).c_str(),
               error.module, error.code);
}

bool printProjectInfo(ipstream& in, std::FILE* out) {
  ProjectInfo info;
  control::ErrorRecord error;
  bool ok = ReadProjectInfo(in, &info, &error);
  // Printed before the verdict, also for a damaged section. The reader resets the struct first, so
  // fields it did not reach show as 0 or empty text.
  std::fprintf(out, "project information: version %u, target name %s, second name %s, third text %s, publish %u\n",
               info.version, quotedText(info.targetName).c_str(), quotedText(info.secondName).c_str(),
               quotedText(info.thirdText).c_str(), info.publish);
  if (!ok) printError(out, kSectionProjectInfo, error);
  return ok;
}

bool printSolverConfig(ipstream& in, std::FILE* out) {
  SolverConfig config;
  control::ErrorRecord error;
  bool ok = ReadSolverConfig(in, &config, &error);
  std::fprintf(out, "solver configuration: version %u, name %s, start mode %u, forces enabled %u, force cold %u\n",
               config.version, quotedText(config.name).c_str(), config.startMode, config.forcesEnabled,
               config.forceCold);
  if (!ok) printError(out, kSectionSolverConfig, error);
  return ok;
}

// Decoders of single sections, printed after the directory in this order. A decoder reads from the start
// of its section and answers false when the section is damaged, after printing a "problem:" line.
// The variable section comes in the loader's order, between the two controller sections.
struct SectionDecoder {
  uint32_t id;
  bool (*print)(ipstream& in, std::FILE* out);
};
// A row here also makes its section mandatory: DumpRunFile reports a directory that lacks it as a
// problem.
const SectionDecoder kDecoders[] = {
    {kSectionProjectInfo, printProjectInfo},
    {kSectionVariables, control::PrintVariableSection},
    {kSectionSolverConfig, printSolverConfig},
};

}  // namespace

int DumpRunFile(const uint8_t* image, size_t size, const std::string& name, std::FILE* out) {
  std::fprintf(out, "file: %s\n", name.c_str());
  std::fprintf(out, "size: %zu bytes\n", size);
  std::fprintf(out, "crc32: 0x%08X\n", RunFileCrc32(image, size));

  VersionedIpstream reader(image, size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0) {
    std::fprintf(out, "problem: %s\n", reader.Problem().c_str());
    return 1;
  }
  std::fprintf(out, "header: magic 0x%08X, version %u, directory at offset %u\n", reader.Magic(), reader.Version(),
               reader.DirectoryOffset());
  bool sound = true;
  // Not a reason to stop: the directory and the sections are still listed, but the file no longer
  // counts as sound.
  if (reader.Version() != kRunFileVersion) {
    std::fprintf(out, "problem: file version %u; the controller loads version %u only\n", reader.Version(),
                 kRunFileVersion);
    sound = false;
  }
  std::vector<RunFileEntry> entries;
  if (!reader.ReadDirectory(&entries)) {
    std::fprintf(out, "problem: %s\n", reader.Problem().c_str());
    return 1;
  }
  std::fprintf(out, "directory: %zu entries\n", entries.size());
  std::fprintf(out, "  %-5s %-6s %-24s %10s %10s  %s\n", "entry", "id", "section", "offset", "size", "first word");
  for (size_t i = 0; i < entries.size(); ++i) {
    const RunFileEntry& e = entries[i];
    char sizeText[24] = "bad";
    if (e.size >= 0) std::snprintf(sizeText, sizeof sizeText, "%" PRId64, e.size);
    char first[32] = "-";
    // The size check keeps both byte reads inside the section. The word is little-endian: bytes 60
    // FF print as 0xFF60.
    if (e.size >= 2) std::snprintf(first, sizeof first, "0x%04X", unsigned(image[e.offset] | image[e.offset + 1] << 8));
    std::fprintf(out, "  %-5zu %-6u %-24s %10u %10s  %s%s\n", i, e.id, RunFileSectionName(e.id).c_str(), e.offset,
                 sizeText, first, e.used ? "" : "  (shadowed by an earlier entry)");
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const RunFileEntry& e = entries[i];
    // Shadowed entries are skipped, so a bad size in one of them shows in the table above but does
    // not make the file unsound.
    if (!e.used || e.size >= 0) continue;
    // A section ends where the next entry's starts, or at the directory for the last entry. With
    // offsets 100 and 180 and the directory at 300, the entries run from 100 to 180 and from 180
    // to 300.
    uint32_t end = i + 1 < entries.size() ? entries[i + 1].offset : reader.DirectoryOffset();
    // The first match wins, so the order matters: an offset past the end of the file is usually
    // past the directory too and must be tested first. The last case is what remains, such as a
    // start at 100 with the next entry at 400 and the directory at 300.
    const char* why = e.offset < kRunFileHeaderSize          ? "it starts inside the header"
                      : e.offset > size                        ? "it starts past the end of the file"
                      : e.offset > reader.DirectoryOffset()    ? "it starts inside the directory"
                      : end < e.offset                         ? "backwards: the offsets do not ascend"
                                                               : "it runs into the directory";
    std::fprintf(out, "problem: entry %zu (section %u) runs from offset %u to %u: %s\n", i, e.id, e.offset, end, why);
    sound = false;
  }
  for (const SectionDecoder& d : kDecoders) {
    // A new reader for each decoder, so that a failure in one section does not carry over to the
    // next.
    VersionedIpstream section(image, size, kRunFileVersion, kRunFileMagic);
    // A negative answer with a clean status means that the directory simply lacks the section.
    // With a status set, control goes on to SeekSection, whose branch prints the reader's own
    // message.
    if (section.FindSection(d.id) < 0 && section.Status() == 0) {
      std::fprintf(out, "problem: the directory has no section %u (%s)\n", d.id, RunFileSectionName(d.id).c_str());
      sound = false;
      continue;
    }
    if (section.SeekSection(d.id) != 0) {
      std::fprintf(out, "problem: %s\n", section.Problem().c_str());
      sound = false;
      continue;
    }
    // The decoder has already printed its problem line, so only the verdict is taken over.
    if (!d.print(section, out)) sound = false;
  }
  return sound ? 0 : 1;
}
