/*
 * Decodes two token-framed sections from a forward-only stream. Both readers reset the caller's
 * struct, then check the start token and the version before taking any field, and check the end
 * token last. The order of the reads is the format itself: a read dropped or moved shifts every
 * field behind it.
 */
#include "control/runfile/controller_sections.h"

#include "ipc/wire/ut_string.h"

namespace {

std::u16string readText(ipstream& in) {
  UTString text;
  in.ReadUTString(text);
  return std::u16string(text.View());
}

}  // namespace

bool ReadSolverConfig(ipstream& in, SolverConfig* config, control::ErrorRecord* error) {
  *config = SolverConfig{};
  if (in.ReadU16() != kSolverConfigStart) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorSolverConfigToken);
    return false;
  }
  config->version = in.ReadU16();
  if (config->version != kSolverConfigVersion) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorSolverConfigVersion);
    return false;
  }
  config->unused[0] = in.ReadU16();
  config->startMode = in.ReadU16();
  config->forcesEnabled = in.ReadU16();
  config->unused[1] = in.ReadU16();
  config->forceCold = in.ReadU16();
  config->unused[2] = in.ReadU16();
  config->unused[3] = in.ReadU16();
  config->name = readText(in);
  config->unused[4] = in.ReadU16();
  if (in.ReadU16() != kSolverConfigEnd) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorSolverConfigEndToken);
    return false;
  }
  return true;
}

bool ReadProjectInfo(ipstream& in, ProjectInfo* info, control::ErrorRecord* error) {
  *info = ProjectInfo{};
  if (in.ReadU16() != kProjectInfoStart) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorProjectInfo);
    return false;
  }
  info->version = in.ReadU16();
  if (info->version == 0) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorProjectInfo);
    return false;
  }
  for (uint32_t& w : info->words) w = in.ReadU32();
  info->targetName = readText(in);
  info->secondName = readText(in);
  info->thirdText = readText(in);
  // A version 1 section goes from the third text straight to the 8 reserved bytes. Reading a flag
  // there would swallow 4 of them and misplace the end token.
  if (info->version >= 2) info->publish = in.ReadWord();
  // The low half comes first and needs its own statement, as the operands of | have no fixed
  // order. Halves 0x89ABCDEF, then 0x01234567 give 0x0123456789ABCDEF.
  uint32_t low = in.ReadU32();
  info->reserved = uint64_t{in.ReadU32()} << 32 | low;
  if (in.ReadU16() != kProjectInfoEnd) {
    error->Set(control::kModuleControllerStates, __LINE__, kErrorProjectInfo);
    info->publish = 0;
    return false;
  }
  return true;
}
