// Instruction lengths and opcode names.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "control/logic/compiler/code_block.h"

namespace control {
namespace {

// Answers how many words an instruction takes and what it is called, from tables indexed by
// opcode. Two length tables are built at compile time: one for opcodes as the program's records
// give them, one for opcode words found in compiled code, which starts as a copy of the first and
// then departs from it. In both, 0 means that the opcode has no length there. Names are kept as a
// sparse list and spread over a full table on the first request. The lookups can be called in any
// order; of the shared state, only InstructionLength touches the compiler's error record, when it
// finds no length.
constexpr uint32_t kTableSize = kHighestOpcode + 1;

// Both ends belong to the range, so a single opcode is written with the same number twice, as in
// {94, 94}.
struct Range {
  uint32_t first;
  uint32_t last;
};

using LengthTable = std::array<uint8_t, kTableSize>;

// Plain assignment, so a later call replaces what an earlier one put there; MakeCodeLengths relies
// on this to change entries it has copied.
constexpr void Fill(LengthTable& table, uint8_t words, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges) {
    for (uint32_t op = r.first; op <= r.last; ++op) table[op] = words;
  }
}

// Words reserved per file opcode.
constexpr LengthTable MakeFileLengths() {
  // The braces zero the table, so an opcode that no line below covers keeps length 0, and
  // InstructionLength reports it as an error.
  LengthTable t{};
  // A length counts the opcode word itself: 1 means no operand words follow.
  Fill(t, 1, {{10, 10}, {94, 94}, {134, 134}});
  Fill(t, 2, {{0, 1}, {3, 9}, {11, 12}, {15, 18}, {50, 55}, {95, 97}, {102, 104}, {136, 136}, {239, 239},
              {247, 249}});
  // Three words are the opcode and two operand words. Opcode 179, for instance, is written as the
  // opcode, the accumulator's address and the label slot.
  Fill(t, 3, {{19, 30}, {40, 41}, {65, 69}, {90, 92}, {98, 99}, {111, 129}, {179, 180}, {250, 254}, {258, 258},
              {268, 268}, {270, 279}, {289, 289}, {296, 298}});
  Fill(t, 4, {{13, 14}, {31, 39}, {42, 49}, {56, 64}, {72, 89}, {130, 133}, {137, 138}, {142, 143}, {145, 146},
              {148, 148}, {150, 150}, {152, 152}, {154, 154}, {156, 156}, {158, 159}, {162, 162}, {165, 165},
              {168, 168}, {171, 171}, {174, 174}, {191, 191}, {244, 246}, {256, 257}, {259, 261}, {264, 266},
              {280, 280}, {287, 287}, {290, 294}});
  // Only the odd opcodes are file forms here. The even ones between them, 198 to 232, keep 0 in
  // this table and get their length in MakeCodeLengths.
  for (uint32_t op = 197; op <= 233; op += 2) t[op] = 4;
  Fill(t, 5, {{101, 101}, {105, 110}, {262, 263}, {267, 267}, {288, 288}});
  // Opcode 194 reserves six words here because its record becomes two instructions: a pop of two
  // words and an operator of four. The code table gives the pop alone.
  Fill(t, 6, {{100, 100}, {194, 194}, {269, 269}});
  return t;
}

// Words per opcode word in compiled code.
constexpr LengthTable MakeCodeLengths() {
  // Start from the file lengths, then override. The order matters: the lines below must run after
  // the copy, because they clear entries (102 to 104) and shorten one (194, from 6 words to 2).
  LengthTable t = MakeFileLengths();
  // File forms that are never written as themselves.
  Fill(t, 0, {{102, 104}});
  // Instructions that only the frame, the function-block calls or the IL generator produce.
  Fill(t, 2, {{2, 2}, {70, 70}});
  Fill(t, 1, {{93, 93}});
  // Typed forms chosen by the generators: the length of their file form.
  Fill(t, 4, {{139, 140}, {144, 144}, {160, 161}, {163, 164}, {166, 167}, {169, 170}, {172, 173}, {175, 176},
              {192, 193}, {234, 235}, {237, 238}});
  // The odd numbers are the DInt forms of the even Boolean operators. An AND read as 146 is
  // written as 147 when its second operand is a DInt, and both take four words.
  for (uint32_t op = 147; op <= 157; op += 2) t[op] = 4;
  for (uint32_t op = 198; op <= 232; op += 2) t[op] = 4;
  // The pops that open a deferred operation (six words: pop, then the operator).
  Fill(t, 2, {{194, 196}});
  return t;
}

// Being constexpr, both tables are computed by the compiler, and a range above kHighestOpcode
// would index past the array and stop the build instead of corrupting memory at run time.
constexpr LengthTable kFileLengths = MakeFileLengths();
constexpr LengthTable kCodeLengths = MakeCodeLengths();

// Entries are placed by their opcode field, so their order in the list has no effect on the result
// and gaps are allowed.
struct NameEntry {
  uint32_t opcode;
  const char* name;
};

// Names for disassembly. Typed forms carry a suffix: .B Bool, .I DInt, .R DReal, .A arrays.
constexpr NameEntry kNames[] = {
    {0, "END"},          {1, "RUNG"},          {2, "SUSPEND"},      {3, "JMP"},         {4, "LINK"},
    {5, "BR.OPEN"},      {6, "BR.NEXT"},       {7, "BR.CLOSE"},     {8, "JMPL"},        {9, "CALL"},
    {10, "RET.IF"},      {11, "CONTACT"},      {12, "CONTACT.N"},   {13, "EDGE.R"},     {14, "EDGE.F"},
    {15, "COIL"},        {16, "COIL.N"},       {17, "COIL.S"},      {18, "COIL.R"},     {19, "EQ.I"},
    {20, "EQ.R"},        {21, "NE.I"},         {22, "NE.R"},        {23, "LE.I"},       {24, "LE.R"},
    {25, "LT.I"},        {26, "LT.R"},         {27, "GT.I"},        {28, "GT.R"},       {29, "GE.I"},
    {30, "GE.R"},        {31, "AND"},          {32, "AND.AA"},      {33, "AND.AS"},     {34, "OR"},
    {35, "OR.AA"},       {36, "OR.AS"},        {37, "XOR"},         {38, "XOR.AA"},     {39, "XOR.AS"},
    {40, "NOT"},         {41, "NOT.A"},        {42, "SHL"},         {43, "SHL.A"},      {44, "SHR"},
    {45, "SHR.A"},       {46, "ROL"},          {47, "ROL.A"},       {48, "ROR"},        {49, "ROR.A"},
    {50, "TON"},         {51, "TOF"},          {52, "TP"},          {53, "CTU"},        {54, "CTD"},
    {55, "CTUD"},        {56, "ADD.I"},        {57, "ADD.R"},       {58, "SUB.I"},      {59, "SUB.R"},
    {60, "MUL.I"},       {61, "MUL.R"},        {62, "DIV.I"},       {63, "DIV.R"},      {64, "MOD.I"},
    {65, "MOV.I"},       {66, "MOV.R"},        {67, "MOV.BA"},      {68, "MOV.IA"},     {69, "MOV.RA"},
    {70, "CALLOP"},      {72, "GETEL.B"},      {73, "SETEL.B"},     {74, "GETEL.I"},    {75, "SETEL.I"},
    {76, "GETEL.R"},     {77, "SETEL.R"},      {78, "GETBIT"},      {79, "SETBIT"},     {80, "GETBIT.A"},
    {81, "SETBIT.A"},    {82, "GETBYTE"},      {83, "SETBYTE"},     {84, "GETBYTE.A"},  {85, "SETBYTE.A"},
    {86, "GETWORD"},     {87, "SETWORD"},      {88, "GETWORD.A"},   {89, "SETWORD.A"},  {90, "CVT.IR"},
    {91, "CVT.RI"},      {92, "MOV.RI"},       {93, "HRET"},        {94, "POWER"},      {95, "CFB"},
    {96, "INC"},         {97, "DEC"},          {98, "TOBCD"},       {99, "FROMBCD"},    {100, "BLKCPY"},
    {101, "FILL"},       {102, "COIL*"},       {103, "COIL.S*"},    {104, "COIL.R*"},   {105, "GETEL2.B"},
    {106, "SETEL2.B"},   {107, "GETEL2.I"},    {108, "SETEL2.I"},   {109, "GETEL2.R"},  {110, "SETEL2.R"},
    {111, "BO.CONTACT"}, {112, "BO.CONTACT.N"}, {113, "BO.COIL"},   {114, "BO.COIL.N"}, {115, "BN.CONTACT"},
    {116, "BN.CONTACT.N"}, {117, "BN.COIL"},   {118, "BN.COIL.N"},  {119, "BC.CONTACT"}, {120, "BC.CONTACT.N"},
    {121, "BC.COIL"},    {122, "BC.COIL.N"},   {123, "BNC.CONTACT"}, {124, "BNC.CONTACT.N"}, {125, "BNC.COIL"},
    {126, "BNC.COIL.N"}, {127, "MOV.S"},       {128, "MOV.IA.S"},   {129, "MOV.S.IA"},  {130, "ADD.DT"},
    {131, "SUB.DT"},     {132, "ADD.T"},       {133, "SUB.T"},      {134, "RET"},       {136, "CALLB"},
    {137, "LD.B"},       {138, "LD.I"},        {139, "LD.R"},       {140, "LD.B2"},     {142, "ST.B"},
    {143, "ST.I"},       {144, "ST.R"},        {145, "STN.B"},      {146, "AND.B"},     {147, "AND.I"},
    {148, "ANDN.B"},     {149, "ANDN.I"},      {150, "OR.B"},       {151, "OR.I"},      {152, "ORN.B"},
    {153, "ORN.I"},      {154, "XOR.B"},       {155, "XOR.I"},      {156, "XORN.B"},    {157, "XORN.I"},
    {158, "NOT.B"},      {159, "CEQ.B"},       {160, "CEQ.I"},      {161, "CEQ.R"},     {162, "CNE.B"},
    {163, "CNE.I"},      {164, "CNE.R"},       {165, "CGT.B"},      {166, "CGT.I"},     {167, "CGT.R"},
    {168, "CGE.B"},      {169, "CGE.I"},       {170, "CGE.R"},      {171, "CLT.B"},     {172, "CLT.I"},
    {173, "CLT.R"},      {174, "CLE.B"},       {175, "CLE.I"},      {176, "CLE.R"},     {179, "JMPC"},
    {180, "JMPCN"},      {191, "PUSHLD.B"},    {192, "PUSHLD.I"},   {193, "PUSHLD.R"},  {194, "POP.B"},
    {195, "POP.I"},      {196, "POP.R"},       {197, "SIN.I"},      {198, "SIN.R"},     {199, "COS.I"},
    {200, "COS.R"},      {201, "TAN.I"},       {202, "TAN.R"},      {203, "ASIN.I"},    {204, "ASIN.R"},
    {205, "ACOS.I"},     {206, "ACOS.R"},      {207, "ATAN.I"},     {208, "ATAN.R"},    {209, "SINH.I"},
    {210, "SINH.R"},     {211, "COSH.I"},      {212, "COSH.R"},     {213, "TANH.I"},    {214, "TANH.R"},
    {215, "SQRT.I"},     {216, "SQRT.R"},      {217, "LN.I"},       {218, "LN.R"},      {219, "EXP.I"},
    {220, "EXP.R"},      {221, "LOG.I"},       {222, "LOG.R"},      {223, "ATAN2.I"},   {224, "ATAN2.R"},
    {225, "EXPT.I"},     {226, "EXPT.R"},      {227, "ABS.I"},      {228, "ABS.R"},     {229, "RAD.I"},
    {230, "RAD.R"},      {231, "DEG.I"},       {232, "DEG.R"},      {233, "LDN.B"},     {234, "LDN.I"},
    {235, "LDN.R"},      {236, "LABEL"},       {237, "STN.I"},      {238, "STN.R"},     {239, "EDGE.IL"},
    {244, "PUSH.B"},     {245, "PUSH.I"},      {246, "PUSH.R"},     {247, "POP.B2"},    {248, "POP.I2"},
    {249, "POP.R2"},     {250, "CVTU.IR"},     {251, "CVTU.RI"},    {252, "ASSIGN"},    {253, "TOBOOL.B"},
    {254, "TOBOOL.I"},   {255, "UDFB.REC"},    {256, "EDGE.R#"},    {257, "EDGE.F#"},   {258, "CFB#"},
    {259, "UDFB"},       {260, "SEQ"},         {261, "CONCAT"},     {262, "INSERT"},    {263, "DELETE"},
    {264, "FIND"},       {265, "LEFT"},        {266, "RIGHT"},      {267, "MID"},       {268, "LEN"},
    {269, "REPLACE"},    {270, "STOI"},        {271, "STOR"},       {272, "STOB"},      {273, "ITOS"},
    {274, "RTOS"},       {275, "BTOS"},        {276, "UPPER"},      {277, "LOWER"},     {280, "FINDLAST"},
    {287, "CHAR"},       {288, "SETCHAR"},     {289, "REVERSE"},    {290, "SNE"},       {291, "SGT"},
    {292, "SGE"},        {293, "SLT"},         {294, "SLE"},        {296, "OP296"},     {297, "OP297"},
    {298, "OP298"},
};

}  // namespace

// Returns 0 both for an opcode beyond the table and for one without a file form, and records
// nothing, so it also serves to test whether an opcode is known.
uint32_t FileInstructionLength(uint32_t opcode) { return opcode < kTableSize ? kFileLengths[opcode] : 0; }

// The same answer as FileInstructionLength, but a 0 also leaves error 68 with the opcode in the
// compiler's error record. Callers that merely probe should use the silent function.
uint32_t InstructionLength(uint32_t opcode) {
  uint32_t words = FileInstructionLength(opcode);
  if (words == 0) CompilerError().Set(kModuleRungCodeGen, __LINE__, 68, static_cast<int32_t>(opcode));
  return words;
}

// For opcode words already in compiled code. The two lookups are not interchangeable: 147 has
// length 4 here and 0 as a file opcode, while 102 has 2 as a file opcode and 0 here.
uint32_t CodeLength(uint32_t opcode) { return opcode < kTableSize ? kCodeLengths[opcode] : 0; }

// The returned view points into a static table that is built once, on the first call, and never
// changed afterwards, so it stays valid until the program's static objects are destroyed.
std::string_view OpcodeName(uint32_t opcode) {
  static const std::array<std::string, kTableSize + 1> names = [] {
    std::array<std::string, kTableSize + 1> n;
    // Each opcode first gets its number as a name, so one missing from kNames still prints
    // usefully: 71 gives "OP71".
    for (uint32_t op = 0; op < kTableSize; ++op) n[op] = "OP" + std::to_string(op);
    // The extra last slot answers for numbers beyond the table.
    n[kTableSize] = "OP?";
    // Runs after the fallback loop so that real names replace the numbered ones. The index is not
    // checked here, so an opcode added to kNames must not exceed kHighestOpcode.
    for (const NameEntry& e : kNames) n[e.opcode] = e.name;
    return n;
  }();
  return opcode < kTableSize ? std::string_view(names[opcode]) : std::string_view(names[kTableSize]);
}

}  // namespace control
