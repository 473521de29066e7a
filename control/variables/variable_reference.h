// Text references to control variables, as IPC clients write them.
//
//   Count          the whole variable                      kind 4
//   Timer1.PT      a member of a timer, counter, date,     kind 0
//                  time or SFC step
//   Count.X[5]     bit 5 (.B[n] byte, .W[n] word) of a     kind 1
//                  whole variable
//   Tab[3]         an element of an array                  kind 2
//   Tab[3].B[2]    a byte of an element                    kind 3
//   Tab[2,4]       an element of a two-dimensional array   kind 5  (also Tab[2][4])
//   Tab[2,4].X[7]  a bit of such an element                kind 6
//
// Names of structure members contain points themselves ("Motor.Speed"), so the
// parser asks the database where a variable's name ends: at a '.' or '[' it
// looks the text before it up, and a name that is a variable other than a
// structure ends there. Everything else is plain text work.
//
// ParseVariableReference only splits the text; ResolveVariableReference then
// finds the variable and the cell the record addresses.
#pragma once

#include <cstdint>
#include <string_view>

namespace control {

class Variable;
class VariableDatabase;

// Kinds of reference (VariableReference::kind).
inline constexpr uint32_t kReferenceMember = 0;           // name.member
inline constexpr uint32_t kReferenceSelected = 1;         // name.X[n] / .B[n] / .W[n]
inline constexpr uint32_t kReferenceElement = 2;          // name[i]
inline constexpr uint32_t kReferenceElementSelected = 3;  // name[i].X[n]
inline constexpr uint32_t kReferenceWhole = 4;            // name
inline constexpr uint32_t kReferenceElement2D = 5;        // name[i,j] or name[i][j]
inline constexpr uint32_t kReferenceElement2DSelected = 6;  // name[i,j].X[n]

// Selector codes (VariableReference::selector).
inline constexpr int16_t kSelectNone = 0;
inline constexpr int16_t kSelectBit = -254;   // .X[n], n 0..31
inline constexpr int16_t kSelectByte = -253;  // .B[n], n 0..3
inline constexpr int16_t kSelectWord = -252;  // .W[n], n 0..1

// The longest variable name a reference can carry; longer names are refused.
inline constexpr size_t kReferenceNameMax = 255;

// One parsed reference text.
struct VariableReference {
  char16_t name[kReferenceNameMax + 1];  // zero-terminated
  char16_t member[7];  // kind 0: '.' and the member's name (at most 5 units), zero-terminated
  int16_t selector;    // kSelect...
  // kind 1: numbers[1] = n; kinds 2 and 3: numbers[0] = i, numbers[1] = n;
  // kinds 5 and 6: numbers[0] = i, numbers[1] = j, numbers[2] = n.
  int16_t numbers[3];
  uint32_t kind;
};

// What the parser needs from the variable table: whether a name is a variable
// and of which type. Access is taken around each single look-up.
class ReferenceNameLookup {
 public:
  virtual ~ReferenceNameLookup() = default;
  // 1 when names may be looked up now, 0 when the table stays blocked.
  virtual int AcquireAccess() = 0;
  virtual void ReleaseAccess() = 0;
  // The type code of the variable of this name, or -1 when there is none.
  virtual int TypeOfName(std::u16string_view name) = 0;
};

// Splits `text` (up to its first zero unit) into `record`. 1 when the text is
// a valid reference; 0 otherwise, and the record must not be used then.
// Numbers are 0..32767; a number outside that range, a missing ']', a bad
// number, text behind a selector and a name of more than 255 units are all
// refused.
int ParseVariableReference(std::u16string_view text, VariableReference* record,
                           ReferenceNameLookup& names);
// The same against the variable database: access is acquired and released
// around each candidate name (a database that stays blocked makes the name end
// at the first '.' or '[').
int ParseVariableReference(std::u16string_view text, VariableReference* record,
                           VariableDatabase& database);

// 1 when `text`, upper-cased, is one of the member names of timers, counters,
// date and time values and SFC steps (PV CV R UP QU QD Q PT ET TI YR MO DAY HR
// MIN SEC MS X T T.DAY T.HR T.MIN T.SEC T.MS); 0 otherwise, also for no text.
int IsMemberName(std::u16string_view text);
// kSelectBit, kSelectByte or kSelectWord for a text that starts ".X[", ".B[" or
// ".W[" (either case); 0 otherwise.
int16_t GetSelectorCode(std::u16string_view text);
// 1 for optional white space, an optional sign and one or more digits, with
// nothing after them; 0 otherwise.
int IsIntegerText(std::u16string_view text);

// A reference record resolved against the database.
struct ResolvedReference {
  uint16_t id;         // the variable's id
  Variable* variable;  // the variable named
  Variable* element;   // the addressed cell: a member, an element or the variable itself
  // Member number as the IPC server counts them (for an SFC step: X 0,
  // T.DAY..T.MS 1..5), array index or row; 0 for a whole variable.
  uint16_t index1;
  uint16_t index2;          // column of a two-dimensional array
  int16_t selector;         // kSelect... applied to `element`
  uint16_t selectorIndex;   // bit, byte or word number
};

// Finds the variable and the cell that `record` addresses. The caller holds
// database access (VariableDatabase::AcquireAccess) for as long as it uses the
// pointers of `out`. 1 when the reference names an existing cell: the
// variable exists, the member belongs to its type, indexes lie inside the
// array, and a bit, byte or word is selected only in a DInt and within it. 0
// otherwise.
int ResolveVariableReference(VariableDatabase& database, const VariableReference& record,
                             ResolvedReference* out);

}  // namespace control
