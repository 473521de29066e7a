/*
 * Loads the run file's variable section into a temporary database and prints the resulting table,
 * one line per variable. PrintVariableSection sets up heaps, creates the system variables, runs
 * LoadSymbolTable and hands the database to DumpVariableTable, which builds each line from the
 * small formatters above it. Values go through FormatVariableValue, which picks a layout by type
 * and reaches single cells through Cell. The pool heap registration is state outside the database:
 * it must be in place before variables are created and last until they are destroyed.
 */
#include "control/variables/variable_section_dump.h"

#include <charconv>
#include <cinttypes>
#include <memory>
#include <string>

#include "control/base/error_record.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// Arrays longer than this are listed with their first elements only.
constexpr uint32_t kListedElements = 64;

// Without a format argument, to_chars gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 prints as 0.1. It writes no terminator, so the string ends at
// result.ptr.
std::string Number(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Cell and FormatVariableValue call each other. The recursion ends because the three scalar types
// that FormatVariableValue sends here return directly and never reach the default branch.
std::string Cell(Variable* cell) {
  if (cell == nullptr) return "?";
  switch (cell->GetType()) {
    case VarType::kBool: return std::to_string(static_cast<BoolVariable*>(cell)->GetValue());
    case VarType::kDInt: return std::to_string(static_cast<DIntVariable*>(cell)->GetValue());
    case VarType::kDReal: return Number(static_cast<DRealVariable*>(cell)->GetValue());
    default: return FormatVariableValue(cell);
  }
}

// Labels go by position: names[i] is printed for GetElement(i), so a name list must follow the
// element order of its type and hold at least count entries.
std::string Members(Variable* variable, const char* const* names, uint32_t count) {
  std::string text = "{";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
    text += '=';
    text += Cell(variable->GetElement(i));
  }
  return text + "}";
}

std::string Elements(Variable* array, uint32_t from, uint32_t count) {
  std::string text = "[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += Cell(array->GetElement(from + i));
  }
  return text + "]";
}

// Elements are numbered row by row, so a 2D array is cut into runs of dim2. A 10x10 array has 100
// elements, of which 64 are listed: six rows of 10, a seventh of 4, then " ... (100 elements)".
std::string ArrayValue(Variable* array) {
  const uint32_t count = array->GetElementCount();
  const uint32_t listed = count < kListedElements ? count : kListedElements;
  std::string text;
  VariableDescriptor d{};
  array->GetDescriptor(&d);
  // dim2 is the step of the row loop, which would never advance if it were 0; such an array is
  // listed flat instead.
  if (array->Is2D() && d.dim2 != 0) {
    const uint32_t columns = d.dim2;
    text = "[";
    for (uint32_t start = 0; start < listed; start += columns) {
      if (start > 0) text += ", ";
      const uint32_t n = listed - start < columns ? listed - start : columns;
      text += Elements(array, start, n);
    }
    text += "]";
  } else {
    text = Elements(array, 0, listed);
  }
  if (listed < count) text += " ... (" + std::to_string(count) + " elements)";
  return text;
}

std::string Dimensions(Variable* variable) {
  if (variable->IsArray()) {
    VariableDescriptor d{};
    variable->GetDescriptor(&d);
    if (variable->Is2D()) return std::to_string(d.dim1) + "x" + std::to_string(d.dim2);
    return std::to_string(variable->GetElementCount());
  }
  return "-";
}

// Walks the whole force table for each variable, since one id can have several entries, one per
// forced array element. Forces on elements 3 and 7 read "[3]=1 [7]=0"; a scalar shows just the
// value.
std::string Forces(VariableDatabase& database, uint32_t id, const Variable* variable) {
  std::string text;
  const ForceTable& forces = database.GetForceTable();
  for (int32_t i = 0; i < forces.Count(); ++i) {
    const ForceEntry* e = forces.Entry(i);
    if (e == nullptr || e->id != id) continue;
    if (!text.empty()) text += ' ';
    if (variable != nullptr && variable->IsArray()) text += "[" + std::to_string(e->index) + "]=";
    text += std::to_string(e->value);
  }
  return text.empty() ? "-" : text;
}

}  // namespace

std::string FormatVariableValue(Variable* variable) {
  static const char* const kTimer[] = {"PT", "ET", "Q", "TI"};
  static const char* const kCounter[] = {"PV", "CV", "R", "UP", "QU", "QD", "Q"};
  static const char* const kDateTime[] = {"YR", "MO", "DAY", "HR", "MIN", "SEC", "MS"};
  static const char* const kTime[] = {"DAY", "HR", "MIN", "SEC", "MS"};
  static const char* const kStep[] = {"X", "T"};
  if (variable == nullptr) return "-";
  switch (variable->GetType()) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kDReal:
      return Cell(variable);
    case VarType::kBoolArray:
    case VarType::kDIntArray:
    case VarType::kDRealArray:
      return ArrayValue(variable);
    case VarType::kTimer: return Members(variable, kTimer, 4);
    case VarType::kCounter: return Members(variable, kCounter, 7);
    case VarType::kDateTime: return Members(variable, kDateTime, 7);
    case VarType::kTime: return Members(variable, kTime, 5);
    case VarType::kSfcStep: return Members(variable, kStep, 2);
    case VarType::kString: {
      auto* s = static_cast<StringVariable*>(variable);
      // The view is built from the stored length, so the text doesn't depend on a terminator.
      std::string text = "\"" + platform::toUtf8(std::u16string_view(s->Data(), s->Length())) + "\"";
      if (s->MaxLength() != 0) text += " (max " + std::to_string(s->MaxLength()) + ")";
      return text;
    }
    case VarType::kStructure: {
      auto* s = static_cast<StructureVariable*>(variable);
      std::string text = "members [";
      // Members are listed by id, not by value, so nested structures cause no recursion; their
      // values appear on the members' own lines.
      for (int32_t k = 0; k < s->MemberCount(); ++k) {
        if (k > 0) text += ", ";
        text += std::to_string(s->GetMemberId(static_cast<uint32_t>(k)));
      }
      return text + "]";
    }
    default:
      return "?";
  }
}

// Takes two passes because the heading needs the number of occupied entries before the first line
// is printed. Ids without a variable count as entries but get no line. The last column shows the
// value held at the time of the call, so it is the initial value only right after a load.
void DumpVariableTable(VariableDatabase& database, std::FILE* out) {
  int32_t entered = 0;
  for (int32_t id = 0; id < database.GetCount(); ++id) {
    if (database.GetVariableById(id) != nullptr) ++entered;
  }
  std::fprintf(out, "variables: %d entries, %d with a variable, %d forces (%s)\n", database.GetCount(), entered,
               database.GetForceTable().Count(), database.AreForcesEnabled() ? "enabled" : "not applied");
  std::fprintf(out, "  %-5s %-26s %-11s %-6s %-6s %-4s %-12s %s\n", "id", "name", "type", "dims", "flags", "attr",
               "force", "initial value");
  for (int32_t id = 0; id < database.GetCount(); ++id) {
    Variable* variable = database.GetVariableById(id);
    if (variable == nullptr) continue;
    const std::string name = platform::toUtf8(database.GetVariableName(id));
    std::fprintf(out, "  %-5d %-26s %-11s %-6s 0x%04X %-4u %-12s %s\n", id, name.c_str(),
                 VariableTypeName(variable->GetType()), Dimensions(variable).c_str(), database.GetFlags(id),
                 database.GetAttribute(id), Forces(database, id, variable).c_str(),
                 FormatVariableValue(variable).c_str());
  }
}

// The stream must stand at the section's start token. Returns true only if the error record is
// still clear after the load; on a load error the variables entered so far are listed before the
// problem line.
bool PrintVariableSection(ipstream& stream, std::FILE* out) {
  // The heaps of a table of our own, sized as the runtime sizes its own, so that the listing refuses what
  // the runtime would refuse. Variables come from the registered pool heaps, or from heaps of our own
  // while the program has none.
  DynHeapMgr tableHeap;
  DynHeapMgr nameHeap;
  DynHeapMgr poolHeap;
  if (!tableHeap.Init(kMediumCodeHeapSize) || !nameHeap.Init(kLargeCodeHeapSize)) {
    std::fprintf(out, "problem: section 2: no memory for the variable table\n");
    return false;
  }
  // Own pools are used only when neither pool is registered; if even one is, the registration is
  // left untouched.
  const bool ownPools = GetVariablePoolHeap(0) == nullptr && GetVariablePoolHeap(1) == nullptr;
  if (ownPools && poolHeap.Init(kVariableHeapSize)) {
    SetVariablePoolHeap(0, &poolHeap);
    SetVariablePoolHeap(1, &poolHeap);
  }
  bool sound;
  {
    // This inner scope destroys the database before the pools are unregistered and while the heaps
    // declared outside it still exist.
    DatabaseResources resources;
    resources.tableHeap = &tableHeap;
    resources.nameHeap = &nameHeap;
    VariableDatabase database(resources);
    database.CreateSystemVariables();
    ErrorRecord& error = database.GetErrorRecord();
    // System variables have to exist first, because records with ids below 25 are checked against
    // them. If creating them failed, the load is skipped and that first error is the one reported.
    if (!error.IsSet()) LoadSymbolTable(database, stream, 1);
    DumpVariableTable(database, out);
    sound = !error.IsSet();
    if (!sound) {
      std::fprintf(out, "problem: section 2: %s (module %u, code %d, argument %d)\n",
                   platform::toUtf8(error.Message()).c_str(), error.module, error.code, error.argument1);
    }
    // Clear drops what still points at retired variables, so they can be destroyed next, while the
    // database they are kept for and the pools still exist.
    database.Clear();
    ReleaseRetiredVariables(database);
  }
  // poolHeap is local to this function; leaving it registered would give later callers a dangling
  // pointer.
  if (ownPools) {
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }
  return sound;
}

}  // namespace control
