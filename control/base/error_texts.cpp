// The error-code table and the program's string resources.
#include "control/base/error_texts.h"

#include <algorithm>
#include <array>

#include "platform/text/format.h"

namespace control {
namespace {

// One row of the string resources. The numbers are a set of their own, apart from the error codes:
// 124 is "CFB Instruction failed call %s" here and "QZ Project Info" among the error codes. A text
// may hold placeholders such as %s or 0x%08X; the look-ups below hand them on unfilled.
struct ResourceText {
  uint32_t number;
  // Points at a string literal, which lives as long as the program, so the pointer can be handed
  // out and nobody frees it.
  const char16_t* text;
};

// Searched from the first entry to the last; the order is the table's own.
constexpr ErrorTextEntry kErrorTexts[] = {
    {1, u"Missing SOT"},
    {2, u"Unsupported File Version (DMSymTbl)"},
    {3, u"Table size too large"},
    {4, u"Stream Error"},
    {5, u"EOT not found"},
    {6, u"Invalid Var ID"},
    {7, u"Add Failed"},
    {8, u"EOV not found"},
    {9, u"Invalid Variable Type"},
    {10, u"Invalid System Variable"},
    {11, u"Incorrect Variable Size"},
    {12, u"Missing SVVT"},
    {13, u"Unsupported DAT File Version"},
    {14, u"DAT: Var Id Mismatch"},
    {15, u"Missing EVV"},
    {16, u"DAT: Number of Vars "},
    {17, u"EVVT not found"},
    {20, u"Missing SFL"},
    {21, u"DAT: Force Error"},
    {22, u"EFL not found"},
    {23, u"Invalid array dimension"},
    {50, u"LabelTable: No SOLT"},
    {51, u"Invalid Label Type"},
    {52, u"Missing EOL"},
    {53, u"Invalid Label Size"},
    {54, u"Invalid Label Id"},
    {55, u"Invalid Label Type"},
    {56, u"Missing EOLT"},
    {60, u"Bad Operand Type"},
    {61, u"Wrong # of Operands"},
    {62, u"Operand Type MisMatch"},
    {63, u"Too Many Temp Bool's on Rung"},
    {64, u"Too Many Temp DInt's on Rung"},
    {65, u"Too Many Temp DReal's on Rung"},
    {66, u"Too Many Nested Branches on Rung"},
    {67, u"Branch End without Branch Start"},
    {68, u"Bad OpCode"},
    {69, u"Missing SOR"},
    {70, u"Bad Label Id For Rung"},
    {71, u"Unknown CFB Instruction"},
    {72, u"Too Many Operands"},
    {73, u"Array Ref out of range"},
    {74, u"Bad Struct Field Id"},
    {80, u"No Start Label"},
    {81, u"No Start Rung"},
    {82, u"No End Label"},
    {83, u"No End Rung"},
    {84, u"No Exception Subroutine"},
    {85, u"Stream Error"},
    {86, u"LGProg: No SOP token found"},
    {87, u"Unsupported File Version (Logic)"},
    {88, u"Rung Contruct Failed"},
    {89, u"LGProg: Invalid EOP token"},
    {90, u"Invalid array dimension"},
    {100, u"Bad Switch"},
    {101, u"Invalid Solver Config Token"},
    {102, u"Invalid File Version (Config)"},
    {103, u"Program Validity Flag is Not Set"},
    {104, u"Invalid Solver Config Token"},
    {105, u"DAT File Vars"},
    {106, u"DAT File Forces"},
    {107, u"Controller is not currently supported on this operating system."},
    {110, u"DAT File Control Area"},
    {111, u"Missing SCL"},
    {112, u"Bad Version"},
    {113, u"Missing ECL"},
    {114, u"Clearing Semaphore"},
    {115, u"Flushing Registry"},
    {116, u"Solver Config"},
    {117, u"Label Table"},
    {118, u"Logic"},
    {119, u"Bad ExecMode"},
    {124, u"QZ Project Info"},
    {125, u"No module name"},
    {126, u"Download incomplete"},
    {120, u"No Multimedia timers"},
    {121, u"timeBeginPeriod error"},
    {122, u"timeEndPeriod error"},
    {130, u"Missing Start of Driver"},
    {131, u"Invalid File Version (Driver Data)"},
    {132, u"Invalid VarID"},
    {133, u"Invalid Array Index"},
    {134, u"Invalid Structure Reference"},
    {135, u"Invalid Expression"},
    {136, u"Invalid Level Number"},
    {137, u"Validity check Failed"},
    {138, u"Missing End of Item"},
    {139, u"Missing Function"},
    {140, u"Invalid File Version (Registry)"},
    {141, u"OLL File format error."},
    {142, u"Driver Config Missing."},
    {143, u"Driver Software Error."},
    {144, u""},
    {145, u"Bad CFB Version."},
    {146, u"Bad CFB Instruction ID. "},
    {147, u"Bad CFB Load. "},
    {148, u"Bad SFC File Version. "},
    {149, u"Bad SFC Configuration. "},
    {150, u"Missing Step Variable for SFC step."},
    {152, u"Missing Boolean Variable for SFC transition."},
    {65533, u"Heap Allocation Error. "},
    {161, u"Error occurred while parsing UDFB call"},
    {162, u"Heap size to small.  The CE OS has the heap size configured to be 128K, You need to install a CE OS with a 256K heap size.  Please contact customer support to get the 256K heap size CE OS."},
};

// Codes that this runtime reports beyond the table: looked up after it, in the same way.
constexpr ErrorTextEntry kOwnErrorTexts[] = {
    {123, u"Retentive image does not match the retained variables"},
    {151, u"Missing Label for SFC action or transition code."},
};

// Sorted by number.
constexpr ResourceText kResourceTexts[] = {
    {0, u"No Error"},
    {101, u"Registry not setup properly.  Ensure that Controller setup program has been run."},
    {102, u"Error locating file: %s.  Software may not be properly installed."},
    {103, u"File version mismatch: %d.  Software may not be properly installed."},
    {104, u"File Parse Error: %s"},
    {105, u"Automatically Starting Controller."},
    {107, u"OCL Command Error: %s"},
    {108, u"Invalid Run File Name"},
    {109, u"Error Creating File: %s"},
    {120, u"Could not open CFB Library."},
    {121, u"CFB missing function: %s"},
    {122, u"CFB missing mandatory function: %s"},
    {123, u"CFB returned incorrect DM Signature (%d).  An error may have occurred in SetupCallbacks and an updated CFB must be obtained."},
    {124, u"CFB Instruction failed call %s"},
    {125, u"CFB Instruction Error"},
    {126, u"CFB config size mismatch. Expected: %d, File: %d."},
    {127, u"CFB parameter mismatch. Expected: %d, File: %d."},
    {128, u"S/W exception occurred in Execute function: 0x%08X."},
    {129, u"InstructionState call failed. State: %d, Error: %d."},
    {130, u"Replace call failed. Error: %d."},
    {131, u"S/W exception occurred in InstructionState function: 0x%08X."},
    {132, u"S/W exception occurred in Replace function: 0x%08X."},
    {133, u"S/W exception occurred in GetErrorString function: 0x%08X."},
    {134, u"S/W exception occurred in GetInstrDetail function: 0x%08X."},
    {135, u"S/W exception occurred in GetParamDetail function: 0x%08X."},
    {136, u"S/W exception occurred during LoadLibrary call: 0x%08X."},
    {137, u"S/W exception occurred during CFB load sequence: 0x%08X."},
    {138, u"S/W exception occurred during FreeLibrary call: 0x%08X."},
    {139, u"Could not open CFB Library at %s."},
    {180, u"S/W exception occurred during LoadLibrary: 0x%08X."},
    {181, u"S/W exception occurred during registration: 0x%08X."},
    {182, u"S/W exception occurred during initialization: 0x%08X."},
    {183, u"S/W exception occurred in ioStart function: 0x%08X."},
    {184, u"S/W exception occurred in ioStop function: 0x%08X."},
    {185, u"S/W exception occurred in ioRead function: 0x%08X."},
    {186, u"S/W exception occurred in ioWrite function: 0x%08X."},
    {187, u"S/W exception occurred during error logging: 0x%08X."},
    {188, u"S/W exception occurred during driver unload: 0x%08X."},
    {189, u"Error performing Run Mode Store."},
    {190, u"Invalid Label Table detected"},
    {800, u"Retentive memory Internal Error. Please contact Kesmark Platforms for support"},
    {816, u"Retentive memory card has a port conflict with another card or the system needs to be rebooted to get access to the card\u2019s port."},
    {817, u"Retentive memory card did not pass an integrity test.  Either the memory address is invalid or the card's memory is invalid."},
    {820, u"New retentive memory card configuration saved. System must be restarted before new settings will take effect."},
    {821, u"Error opening dual I/O port memory on Retentive memory card, possible conflict with another device. Please verify card settings."},
    {822, u"Error opening Retentive memory card. Possible conflict with another device. Change the card settings."},
    {823, u"Can't find PCI Retentive memory card. Check to see that the card is installed and properly seated in its slot."},
    {824, u"Retentive Memory Invalid privileges. Unable to configure Windows NT registry. Administrative privileges required."},
    {825, u"The cards device driver is not be properly installed. Unable to access card."},
    {826, u"Retentive memory cards battery is low or dead.  Data integrity cannot be guaranteed (applies only to Synergetic CIF40 cards)."},
    {850, u"Retentive memory card is disabled."},
    {851, u"Retentive memory card has different header information and cannot be restored."},
    {852, u"Retentive Memory card is a different version and cannot be restored."},
    {853, u"Retentive Memory card did not match the runtime or dat CRC and cannot be restored."},
    {854, u"Retentive Memory card did not match the runtime CRC and cannot be restored."},
    {855, u"Number of variables stored on the retentive memory card does not match runfile and cannot be restored."},
    {860, u"Retentive memory can no longer be accessed.  Check if the retentive card is properly seated or check for proper operation"},
    {1800, u"Hot standby internal error. Contact Customer support."},
    {1814, u"Primary Node ID does not match reflective memory card ID."},
    {1815, u"Secondary Node ID does not match reflective memory card ID."},
    {1816, u"Reflective memory card has a port conflict with another card or the system needs to be rebooted to get access to the card\u2019s port."},
    {1817, u"Reflective memory card did not pass an integrity test.  Either the memory address is invalid or the card's memory is invalid."},
    {1818, u"Valid Reflective memory board was not selected."},
    {1820, u"New reflective memory card configuration saved. System must be restarted before new settings will take effect."},
    {1821, u"Error opening dual I/O port memory on reflective memory card, possible conflict with another device. Please verify card settings."},
    {1822, u"Error opening reflective memory card. Possible conflict with another device. Change the card settings."},
    {1823, u"Can't find PCI Reflective memory card. Check to see that the card is installed and properly seated in its slot."},
    {1824, u"Reflective Memory Invalid privileges. Unable to configure Windows NT registry. Administrative privileges required."},
    {1825, u"Can't allocate DMA memory for reflective memory card.  System must be restarted."},
    {1826, u"The cards device driver is not be properly installed. Unable to access card."},
    {1830, u"Data sent from peer controller is not in valid format or is different version."},
    {1831, u"Data sent from peer is in correct format, but data is invalid."},
    {1832, u"Primary controller connot sync up with active controller."},
    {1833, u"Secondary controller connot sync up with active controller."},
    {1834, u"Primary controller is running as the backup controller."},
    {1835, u"Primary controller is active; No Backup controller available."},
    {1836, u"Secondary controller is active; No Backup controller available."},
    {1837, u"Secondary controller has failed; Primary controller is active w/o backup."},
    {1838, u"Primary controller has failed; Secondary controller is active w/o backup."},
    {1839, u"Synchronization Failure; Both controllers are Active."},
    {1840, u"Synchronization Failure; Retry connection with Backup controller."},
    {1841, u"Synchronization Failure; Retry connection with Active controller."},
    {1842, u"Internal Error creating Sync table."},
    {1845, u"The Reflective memory data was not found so do a switch."},
    {1850, u"Hot standby option is disabled."},
    {1851, u"The Reply variable was not found (Warning)."},
    {1852, u"Redundant transfer mode is enabled on Reflective memory card.  This will slow data transfers and may cause synchronization issues."},
    {1900, u"#StandbyCommand forced active controller switch"},
    {1901, u"#StandbyCommand forced primary controller to become active"},
    {1902, u"#StandbyCommand forced secondary controller to become active"},
    {2830, u"Memory allocation occured.  Free up some resources"},
    {2831, u"Internal Error. Contact Customer support."},
    {2834, u"Attempting to attach to the remote machine."},
    {2835, u"Could not open the IPC port.  Check the computer address or Primary computer.operation."},
    {2836, u"Could not attach to Remote machine.  Check the computer address or Primary computer operation."},
    {2837, u"Attached to Remote machine but remote is not running."},
    {2840, u"Could not open a UDP connection."},
    {2841, u"Could not Transmit a UDP packet."},
    {2842, u"Did not receive a UDP packet"},
    {2845, u"Could not open the Comm port to switch to Secondary controller."},
    {2847, u"Computer name is invalid"},
    {2848, u"Cound not find the specified computer on the network."},
    {2850, u"The Secondary Computer is now the master.  Primary encountered an error."},
};

// Adding or dropping a row stops the build here until the count is changed too. The unit test
// expects the same 103 and also checks that the codes are unique, which this line does not. Codes
// 123 and 151 stand in kOwnErrorTexts and are not counted, so a further code added there leaves
// this number as it is.
static_assert(std::size(kErrorTexts) == 103, "the error-code table has 103 entries");
// FindResourceString relies on this order: with a row out of place, the binary search could miss
// numbers that are in the table. Equal neighbours pass the check, since neither is less than the
// other, and the look-up would then return the first of them. The error-code table could not pass
// such a check (126 is followed by 120), which is why it is searched row by row.
static_assert(std::is_sorted(std::begin(kResourceTexts), std::end(kResourceTexts),
                             [](const ResourceText& a, const ResourceText& b) { return a.number < b.number; }),
              "resource texts are looked up by binary search");

// Applies to the text alone, before the number is put in front. The shortest prefix, "[0] ", has 4
// characters, so a text cut to 256 still makes at least 260, and the limit of the result decides
// the final length.
constexpr size_t kResourceTextMax = 256;  // characters of a resource that are used
// Counts the prefix as well: after "[816] " with its 6 characters 249 are left for the text, after
// "[1902] " with 7 there are 248.
constexpr size_t kLoadedTextMax = 255;    // characters of the result

}  // namespace

// A view of the constant table, not a copy: it stays valid for the whole run and must not be used
// to look for codes 123 and 151, which GetErrorText finds in the second table.
std::span<const ErrorTextEntry> ErrorTextTable() { return kErrorTexts; }

// Tries the table, then the runtime's own codes, then falls back to the number, so a caller gets a
// result for any code. An empty result is possible and means a row with an empty text: 144 gives
// "", not "000000144".
std::u16string GetErrorText(int32_t code) {
  // The rows are not sorted by code (65533 stands between 152 and 161), so a binary search would
  // miss some of them. The first match wins.
  for (const ErrorTextEntry& entry : kErrorTexts) {
    // The table holds unsigned codes and the argument is signed. Compared directly, -1 would be
    // converted to 4294967295 and could match a row with that code; in 64 bits both keep their
    // value, and a negative code matches no row.
    if (static_cast<int64_t>(entry.code) == code) return entry.text;
  }
  // Reached only for codes that the table lacks. If a code were entered in both, the table's text
  // would hide the one here.
  for (const ErrorTextEntry& entry : kOwnErrorTexts) {
    if (static_cast<int64_t>(entry.code) == code) return entry.text;
  }
  // The precision counts digits, not the sign, and pads with zeros: 156 gives "000000156", -5
  // gives "-000000005", and 1234567890 keeps all of its ten digits.
  return platform::formatText(u"%.9d", code);
}

// Returns a pointer into the constant table, so the text needs no copy and no lock. Null means
// that the number has no row; a row with an empty text would return a pointer to that empty text
// instead, and LoadResourceText treats the two alike.
const char16_t* FindResourceString(uint32_t number) {
  const auto* end = std::end(kResourceTexts);
  // Finds the first row whose number is not less than the one asked for, which is not yet a match:
  // 106 has no row and lands on 107, and 3000 lands on the end. The comparison takes the row first
  // and the number second, as lower_bound calls it.
  const auto* it = std::lower_bound(std::begin(kResourceTexts), end, number,
                                    [](const ResourceText& r, uint32_t n) { return r.number < n; });
  // The end test must come first, since there is no row to read at the end. The second test turns
  // a neighbour, such as 107 for 106, into null.
  return (it != end && it->number == number) ? it->text : nullptr;
}

// Puts the number in front of the text, so that a log entry still identifies the resource when the
// text is missing. The result can serve as a format afterwards: its placeholders are filled by the
// caller, as the event log does with formatTextArgs.
std::u16string LoadResourceText(uint32_t number) {
  const char16_t* text = FindResourceString(number);
  std::u16string out;
  // The null test guards the read of the first character. An empty text takes the other branch
  // too, because a bare number would tell the reader nothing.
  if (text && *text) {
    std::u16string_view view(text);
    // The view only gets shorter; the constant text behind it is not touched.
    if (view.size() > kResourceTextMax) view = view.substr(0, kResourceTextMax);
    // Only the prefix goes through the formatter. The text is appended as it is, because
    // formatting it here would use up its %s or %d before the caller's arguments are known. 124
    // gives "[124] " and then "CFB Instruction failed call %s".
    out = platform::formatText(u"[%d] ", number);
    out.append(view);
  } else {
    // Also the result for numbers that exist only as error codes: 106 gives "[106] Undefined
    // Error." although the error-code table has a text for it.
    out = platform::formatText(u"[%d] Undefined Error.", number);
  }
  // Cuts from the end, so the number in front survives. The limit holds for the unfilled text;
  // filling in the arguments can make it longer again, so callers that need a limit cut once more.
  if (out.size() > kLoadedTextMax) out.resize(kLoadedTextMax);
  return out;
}

}  // namespace control
