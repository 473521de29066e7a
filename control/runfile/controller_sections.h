// The two small sections of the run file that the controller reads itself: the solver configuration
// (section 5) and the project information (section 11). Both read from a stream positioned at the
// section's start (VersionedIpstream::SeekSection) and report a bad section in an ErrorRecord of the
// controller's states module (1002); the loading state applies the values and turns a failure into its
// own load error.
//
// Solver configuration, all fields u16 except the name:
//   0xFF60, version 5, (unused), start mode after lost retentive data, forces enabled, (unused),
//   force cold, (unused), (unused), name (stream text), (unused), 0xFF61
// Project information:
//   u16 0xFFB0, u16 version (1 or more), 4 × u32 (unused), target name, second name, third text (stream
//   texts), u32 publish flag (version 2 and later only), 8 bytes (unused), u16 0xFFB1
#pragma once

#include <cstdint>
#include <string>

#include "control/base/error_record.h"
#include "ipc/wire/pstream.h"

inline constexpr uint16_t kSolverConfigStart = 0xFF60;
inline constexpr uint16_t kSolverConfigEnd = 0xFF61;
inline constexpr uint16_t kSolverConfigVersion = 5;
inline constexpr uint16_t kProjectInfoStart = 0xFFB0;
inline constexpr uint16_t kProjectInfoEnd = 0xFFB1;

// Error codes of the two sections (module control::kModuleControllerStates).
inline constexpr int32_t kErrorSolverConfigToken = 101;     // "Invalid Solver Config Token" (start)
inline constexpr int32_t kErrorSolverConfigVersion = 102;   // "Invalid File Version (Config)"
inline constexpr int32_t kErrorSolverConfigEndToken = 104;  // "Invalid Solver Config Token" (end)
inline constexpr int32_t kErrorProjectInfo = 124;           // "QZ Project Info"

struct SolverConfig {
  uint16_t version = 0;
  uint16_t startMode = 0;      // the start mode to use when the retained values were lost
  uint16_t forcesEnabled = 0;  // non-zero: forces are enabled after a load
  uint16_t forceCold = 0;
  std::u16string name;
  // Fields the controller does not use, in file order (fields 3, 6, 8, 9 and 11).
  uint16_t unused[5] = {};
};

// Reads the section at the stream's position. True when it is sound. A bad start token (101) or version
// (102) stops the reading; a bad end token (104) leaves every field read before it in `config`. A section
// cut short fails on the token or field where it ends.
bool ReadSolverConfig(ipstream& in, SolverConfig* config, control::ErrorRecord* error);

struct ProjectInfo {
  uint16_t version = 0;
  uint32_t words[4] = {};
  std::u16string targetName;
  std::u16string secondName;
  std::u16string thirdText;
  uint32_t publish = 0;  // 0 for a section of version 1, which has no flag
  uint64_t reserved = 0;
};

// Reads the section at the stream's position. True when it is sound; a bad start token, version 0 or a bad
// end token set code 124 and answer false.
bool ReadProjectInfo(ipstream& in, ProjectInfo* info, control::ErrorRecord* error);
