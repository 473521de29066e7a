// The variable table of a run file as the dump tool lists it.
#pragma once

#include <cstdio>
#include <string>

class ipstream;

namespace control {

class Variable;
class VariableDatabase;

// Lists every entry of a loaded table: id, name, type, dimensions, value, force, flags and attribute, one
// line per id ("-" for an id without a variable).
void DumpVariableTable(VariableDatabase& database, std::FILE* out);

// Loads the variable section at the stream's position into a table of its own, as the controller's
// loading state does (system variables first, then the section), and lists it. False when the section is
// refused; the error is printed as a "problem:" line after the entries read so far.
bool PrintVariableSection(ipstream& stream, std::FILE* out);

// The value of a variable as the listing shows it: numbers, "[...]" for arrays (rows in "[[...], ...]"),
// "{PT=..., ...}" for members, a quoted text with its maximum length for a String, the member ids of a
// Structure.
std::string FormatVariableValue(Variable* variable);

}  // namespace control
