// The program readers: the ladder section of the run file into the light logic context, and the frame of
// the project's instruction-list (".IL") image into the full logic context.
//
// Ladder section (section 4 of the run file):
//   u16 0xFF10, u16 version (5 or higher), string program name, u16 rung count, u16 cell count (size of
//   the cell arena), rung records (see rung_builder.h), u16 0xFF11
//
// IL image:
//   u16 0xFF14, u16 version (1), u16 IL label count, u16 block count, block records (il_block.h), u16 0xFF15
//
// Errors go to the context's error record: module 9001 for the ladder section's frame (85 stream, 86 no
// start token, 87 version, 88 a rung's function-block construct notification failed, 89 no end token),
// module 10002 for the IL image's frame (85, 156 no start token, 87, 89); errors of a rung or a block
// (module 9002, 10002 or 3004) are copied in. The rungs and blocks read before an error stay in the
// context until it is cleared.
//
// The caller installs the compile binding of the program store being built; the readers take the compile
// lock. The label table is that of the registered program-store host's current store.
#pragma once

#include <cstddef>
#include <cstdint>

class ipstream;
class UTString;

namespace control {

class LightLogicContext;
class LogicContext;

inline constexpr uint16_t kLadderSectionStart = 0xFF10;
inline constexpr uint16_t kLadderSectionEnd = 0xFF11;
inline constexpr uint16_t kLadderSectionVersion = 5;
inline constexpr uint16_t kIlImageStart = 0xFF14;
inline constexpr uint16_t kIlImageEnd = 0xFF15;
inline constexpr uint16_t kIlImageVersion = 1;

namespace ProgramError {
inline constexpr int32_t kStream = 85;          // "Stream Error"
inline constexpr int32_t kNoStart = 86;         // "LGProg: No SOP token found"
inline constexpr int32_t kVersion = 87;         // "Unsupported File Version (Logic)", the version
inline constexpr int32_t kConstructFailed = 88; // "Rung Contruct Failed", the library's result
inline constexpr int32_t kNoEnd = 89;           // "LGProg: Invalid EOP token"
inline constexpr int32_t kIlNoStart = 156;      // (no text)
}  // namespace ProgramError

// Reads the ladder section at the stream's position (first load: a new cell arena of the section's size),
// constructs the rungs' function-block instances and resolves the light context's entries.
void LoadProgram(LightLogicContext& context, ipstream& stream);
// The same for a run-mode store reload: the running program's cell arena stays in use.
void ReloadProgram(LightLogicContext& context, ipstream& stream);

// Reads the IL image (null: the project has no IL program, which is no error) and resolves MAIN and
// FBDMAIN.
void LoadIlImage(LogicContext& context, const uint8_t* image, size_t size);
void ReloadIlImage(LogicContext& context, const uint8_t* image, size_t size);

// The program name of the last ladder section read.
const UTString& GetProgramName();

}  // namespace control
