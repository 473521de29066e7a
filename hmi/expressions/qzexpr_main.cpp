// qzexpr: evaluates one expression of the HMI's expression language over the tags of a project's tag file
// and prints its value and status. See Usage() (qzexpr --help).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/expression.h"
#include "hmi/expressions/tool_messages.h"
#include "hmi/expressions/tool_tag_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_file_loader.h"
#include "platform/controls/responder.h"
#include "platform/panel/panel_root.h"
#include "platform/cli/program_usage.h"
#include "platform/text/utf.h"

namespace qzexpr {

using namespace hmi;

// The list mode (qzexpr_list_main.cpp).
int RunList(int argc, char** argv);

// Turns a command line into one evaluation: arguments become Options, the tag file fills a
// database, --set and --status change it, and the expression is compiled and evaluated against the
// result. Each stage needs the one before it, and the first failure ends the run with the exit
// code of its kind. The usage code also covers assignments that parse but name no existing tag or
// carry a bad number. Results go to standard output, while a compile error goes to standard error.
constexpr int kExitEvaluated = 0;
constexpr int kExitCompileFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTagFile = 3;

constexpr char kUsage[] =
    "usage: qzexpr [options] TAGFILE EXPRESSION\n"
    "       qzexpr list [--panel-root DIR]   (the script function list: qzexpr list --help)\n"
    "\n"
    "Compiles EXPRESSION (the HMI's expression language) over the tags of TAGFILE and prints its value and\n"
    "status:\n"
    "  value <number>      the result, as %.15g prints it\n"
    "  status <code>       0 good; above 0 the worst status of the tags read (1 for a missing tag or an\n"
    "                      expression that cannot be evaluated)\n"
    "\n"
    "TAGFILE     a tag file, Tags.txt (text form) or Tags.bin (binary form: the name must end in BIN), as\n"
    "            tools/projgen writes it: gen_project.py tags 304 bin OUT_DIR writes OUT_DIR/Tags.bin with\n"
    "            the generator's sample tags. A host path, or a panel path beginning with '\\' (below the\n"
    "            panel root). Tags start with the values and statuses the file gives them: device tags and\n"
    "            calculated tags with status 1 (see --io-simulated); calculated tags are not recomputed.\n"
    "EXPRESSION  the text, e.g. \"(Analog_Plain + Level[01]) / 2 > Analog_Level:HiLmt\"\n"
    "\n"
    "Options (each may be given more than once where it names a tag or variable):\n"
    "  --set REF=VALUE     before evaluating, store VALUE into the tag reference REF (a tag name, or a\n"
    "                      name with a sub-field or bit, e.g. Tank:HiLmt=80, Tank:3=1); for a text tag the\n"
    "                      text VALUE\n"
    "  --status NAME=CODE  set the status code of tag NAME (0 good)\n"
    "  --var NAME=VALUE    declare the variable NAME (a name the expression may use besides the tags) with\n"
    "                      that value; a tag of the same name hides it\n"
    "  --single TYPE       compile as the target of a write: the text must be one tag of data type TYPE\n"
    "                      (digital, analog, text or any)\n"
    "  --io-simulated      device tags start with good status, as with device I/O simulated\n"
    "  --local-node NAME   this panel's node name: NAME.Tag names the local Tag\n"
    "  --tokens            also print the stored tokens (class and value), one a line\n"
    "  --panel-root DIR    the panel root for panel paths\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 evaluated (whatever its status), 1 the expression does not compile (the message is\n"
    "printed as 'error <text id>: <text>'), 2 bad arguments, 3 the tag file cannot be read.\n"
    "\n"
    "Example:\n"
    "  python3 tools/projgen/gen_project.py tags 304 bin /tmp/p\n"
    "  qzexpr --set Analog_Plain=4 /tmp/p/Tags.bin \"Analog_Plain * 2 + 1\"\n"
    "    value 9\n"
    "    status 0\n"
    "  qzexpr --status Analog_Plain=3 --var Gain=2 /tmp/p/Tags.bin \"Analog_Plain * Gain\"\n"
    "    value 25\n"
    "    status 3\n";

// Both halves stay text because the meaning of the value depends on the option and, for --set, on
// the type of the tag, which is known only once the tag file is loaded.
struct Assignment {
  std::string name;
  std::string value;
};

// The three lists keep command-line order, so repeated assignments to one tag are applied one
// after the other. dataType starts as "any" and is changed only by --single.
struct Options {
  std::vector<Assignment> sets;
  std::vector<Assignment> statuses;
  std::vector<Assignment> variables;
  bool single = false;
  int32_t dataType = kExprAnyDataType;
  bool ioSimulated = false;
  std::optional<std::string> localNode;
  bool tokens = false;
  std::string tagFile;
  std::string expression;
};

int Fail(int code, const std::string& text) { return hmi::ToolFail("qzexpr", code, text); }

// Splits at the first '=', so "A=B=C" gives name "A" and value "B=C". An empty value is accepted
// ("A="), an empty name is not, and on failure *out is left untouched.
bool SplitAssignment(const std::string& text, Assignment* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out->name = text.substr(0, eq);
  out->value = text.substr(eq + 1);
  return true;
}

// The whole text must be a number: "4x" stops strtod at the x and is refused. errno is cleared
// first because strtod sets it on a range error but never resets it. *value may be overwritten
// even when the result is false, so callers use it only on success.
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return end && *end == 0 && errno != ERANGE;
}

// Base 10 throughout, so "010" is 10. The explicit limits matter where long has 64 bits:
// 3000000000 then passes strtol without ERANGE but does not fit int32_t. Unlike ParseNumber, this
// writes *value only on success.
bool ParseInt(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (!end || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A wrong command line ends with what is wrong and the usage on standard error.
constexpr platform::ProgramUsage kProgramUsage{"qzexpr", kUsage};

// Parses the command line; returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and advances the loop's own i, so that argument is not looked at as
    // an option again. It is taken whatever it looks like: "--single --tokens" reads "--tokens" as
    // the data type and fails there.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    // Help ends the parse at once, so arguments after it are not checked, while a mistake before
    // it is reported first.
    if (arg == "-h" || arg == "--help") {
      return kProgramUsage.help();
    } else if (arg == "--set" || arg == "--status" || arg == "--var") {
      Assignment a;
      if (!value(&text) || !SplitAssignment(text, &a)) return kProgramUsage.wrong(arg + " needs NAME=VALUE");
      std::vector<Assignment>& list = arg == "--set"      ? options->sets
                                      : arg == "--status" ? options->statuses
                                                          : options->variables;
      list.push_back(a);
    } else if (arg == "--single") {
      if (!value(&text)) return kProgramUsage.wrong("--single needs a data type");
      options->single = true;
      if (text == "digital") {
        options->dataType = kTagTypeDigital;
      } else if (text == "analog") {
        options->dataType = kTagTypeAnalog;
      } else if (text == "text") {
        options->dataType = kTagTypeText;
      } else if (text == "any") {
        options->dataType = kExprAnyDataType;
      } else {
        return kProgramUsage.wrong("--single takes digital, analog, text or any, not '" + text + "'");
      }
    } else if (arg == "--io-simulated") {
      options->ioSimulated = true;
    } else if (arg == "--local-node") {
      if (!value(&text)) return kProgramUsage.wrong("--local-node needs a name");
      options->localNode = text;
    } else if (arg == "--tokens") {
      options->tokens = true;
    } else if (arg == "--") {
      // The ++i steps over the "--" itself, and the loop uses up the remaining arguments, which
      // also ends the outer loop. An expression that begins with two dashes has to be given this
      // way, or the next branch refuses it as an unknown option.
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (arg.starts_with("--")) {
      return kProgramUsage.unknown(arg);
    } else {
      // Anything else, "-1 BAND 255" included, is a file or the expression.
      positional.push_back(arg);
    }
  }
  // An expression with spaces must arrive as one quoted argument: Tank + 1 unquoted makes three,
  // four with the file.
  if (positional.size() != 2) return kProgramUsage.wrong("expected TAGFILE and EXPRESSION");
  options->tagFile = positional[0];
  options->expression = positional[1];
  return -1;
}

// Loads the tag file into `database`; false with `why` filled.
bool LoadTags(const Options& options, CTagDatabase& database, std::string* why) {
  return LoadToolTagFile(options.tagFile, options.ioSimulated, options.localNode, database, why);
}

// Applies --set and --status; false with `why` filled.
bool ApplyTagValues(const Options& options, CTagDatabase& database, std::string* why) {
  for (const Assignment& a : options.sets) {
    int32_t id = -1;
    int32_t field = 0;
    if (!database.ParseReference(platform::fromUtf8(a.name), &id, &field)) {
      *why = "--set: no tag reference " + a.name;
      return false;
    }
    CTag* tag = database.GetTag(id);
    // Only the value field of a text tag takes text; another field of the same tag falls through
    // to the numeric path below.
    if (field == kFieldValue && tag->GetDataType() == kTagTypeText) {
      const std::u16string text = platform::fromUtf8(a.value);
      if (!tag->SetText(text.c_str())) {
        *why = "--set: the text tag " + a.name + " does not take a text";
        return false;
      }
      continue;
    }
    double value = 0;
    if (!ParseNumber(a.value, &value)) {
      *why = "--set: '" + a.value + "' is not a number (" + a.name + ")";
      return false;
    }
    // The write must reach read-only tags too, so the mark is lifted for it and put back only
    // where it was set before.
    const int32_t readOnly = tag->ClearReadOnly();
    tag->SetValue(value, field);
    if (readOnly) tag->SetReadOnly();
  }
  // Runs after all --set writes, so a status given here is the one that remains for the
  // evaluation. A failure in either loop leaves the earlier assignments applied; Run then exits
  // without using the database.
  for (const Assignment& a : options.statuses) {
    CTag* tag = database.FindTag(platform::fromUtf8(a.name));
    int32_t status = 0;
    if (!tag) {
      *why = "--status: no tag " + a.name;
      return false;
    }
    if (!ParseInt(a.value, &status)) {
      *why = "--status: '" + a.value + "' is not a whole number (" + a.name + ")";
      return false;
    }
    tag->SetStatus(status);
  }
  return true;
}

// The token class decides how the value is read: as a double for numbers, as one or two integers
// otherwise. A class without its own case is printed as an operator, with its first integer taken
// as a character code.
void PrintTokens(const CExpression& expression) {
  for (int32_t i = 0; i < expression.GetTokenCount(); ++i) {
    const ExprToken& t = expression.GetTokens()[i];
    switch (t.tokenClass) {
      case kExprTokenNumber:
        std::printf("token %d number %.15g\n", t.tokenClass, t.value.Number());
        break;
      case kExprTokenTag:
        std::printf("token %d tag %d field %d\n", t.tokenClass, t.value.First(), t.value.Second());
        break;
      case kExprTokenVariable:
        std::printf("token %d variable %d\n", t.tokenClass, t.value.First());
        break;
      case kExprTokenOpen:
        std::printf("token %d (\n", t.tokenClass);
        break;
      case kExprTokenClose:
        std::printf("token %d )\n", t.tokenClass);
        break;
      case kExprTokenFunction:
        std::printf("token %d function %d\n", t.tokenClass, t.value.First());
        break;
      default:
        std::printf("token %d operator %c\n", t.tokenClass, static_cast<char>(t.value.First()));
        break;
    }
  }
}

// Message boxes of the libraries (a faulty tag file, a script library that does not load) go to the error
// output.
void SetUpMessages() { SendToolMessagesToErrorOutput("qzexpr"); }

int Run(int argc, char** argv) {
  // Must come before the parsing, because neither ParseArguments nor RunList has a case for
  // --panel-root and both would refuse it.
  platform::takePanelRootArgument(argc, argv);
  // The word selects the list mode only as the first argument; after "--" it is an ordinary tag
  // file name.
  if (argc >= 2 && std::string_view(argv[1]) == "list") {
    SetUpMessages();
    return RunList(argc, argv);
  }
  Options options;
  const int parsed = ParseArguments(argc, argv, &options);
  // Zero is an exit status here (help was printed), so only the negative result goes on.
  if (parsed >= 0) return parsed;

  // Set up before the tag file is loaded, since loading can already raise messages that would
  // otherwise miss the error output.
  SetUpMessages();

  auto database = std::make_unique<CTagDatabase>();
  std::string why;
  if (!LoadTags(options, *database, &why)) return Fail(kExitTagFile, why);
  if (!ApplyTagValues(options, *database, &why)) return Fail(kExitUsage, why);

  // names and values grow together, so a variable has the same index in both; Compile gets the
  // names and Evaluate the values in that order.
  std::vector<std::u16string> names;
  std::vector<double> values;
  for (const Assignment& a : options.variables) {
    double value = 0;
    if (!ParseNumber(a.value, &value)) return Fail(kExitUsage, "--var: '" + a.value + "' is not a number");
    names.push_back(platform::fromUtf8(a.name));
    values.push_back(value);
  }
  // Pointers are taken only once names is complete. A push_back that reallocates moves the
  // strings, and a short string keeps its characters inside the object, so pointers taken earlier
  // could dangle.
  std::vector<const char16_t*> namePointers;
  for (const std::u16string& n : names) namePointers.push_back(n.c_str());

  CExpression expression(platform::fromUtf8(options.expression).c_str());
  if (!expression.Compile(kExprNoDependant, kExprNoDependant, database.get(), options.single,
                          options.dataType, static_cast<int32_t>(namePointers.size()), namePointers.data())) {
    // The last error belongs to the class, not to this object, so it is read right after the
    // failed Compile.
    std::fprintf(stderr, "error %u: %s\n", CExpression::GetLastErrorId(),
                 platform::toUtf8(CExpression::GetLastErrorText()).c_str());
    return kExitCompileFailed;
  }
  if (options.tokens) PrintTokens(expression);
  double value = 0;
  const int32_t status =
      expression.Evaluate(&value, database.get(), values.empty() ? nullptr : values.data());
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. The status is only
  // printed and does not change the exit code.
  std::printf("value %.15g\nstatus %d\n", value, status);
  return kExitEvaluated;
}

}  // namespace qzexpr

int main(int argc, char** argv) { return qzexpr::Run(argc, argv); }
