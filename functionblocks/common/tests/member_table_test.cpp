// Every function-block library that the build put into build/bin/cfb against its golden file (golden/):
// feature mask, version, the callback tables and platform ids it takes, its exports by ordinal and by
// name, the description of every instruction and parameter (also cut to the host's buffer sizes), the
// guard before SetupCallbacks, and GetErrorString answering only the last code. A library the build has
// not made yet is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/driverhost/io_driver.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/module/exports.h"
#include "platform/text/utf.h"

namespace {

// One parameter as a "param" line states it. Both the library's direct answer and the host's
// loaded details are compared with it.
struct Param {
  int32_t direction = -2;
  uint32_t type = 99;
  std::string name;
};
// `params` is the count stated on the "instr" line, while `parameters` is collected from the
// "param" lines behind it. Read checks at its end that the two agree.
struct Instr {
  int32_t params = 0, config = 0, work = 0;
  std::string name, description;
  std::vector<Param> parameters;
};
// One IsValid call with its answers: `index`, `size` and `types` shape the call, `code` is what
// IsValid must return, `text` is the string for that code, and `foreign` is what GetErrorString
// must return when asked for another code.
struct ErrorCase {
  int32_t index = 0;
  uint32_t size = 16;
  std::vector<uint32_t> types;
  int32_t code = 0, foreign = 0;
  std::string text;
};
// `same` holds pairs of ordinals that must lead to one address. `callbacks` is one of the words
// "any", "exactly40" and "atleast40"; with another word the row test expects no table to be taken.
struct Golden {
  std::string deliverable, runname, callbacks;
  bool nullGuard = false;
  uint32_t features = 0;
  int32_t version = 0;
  std::set<int32_t> platforms;
  std::vector<std::pair<uint32_t, std::string>> exports;
  std::vector<std::pair<uint32_t, uint32_t>> same;
  std::vector<Instr> instrs;
  std::vector<ErrorCase> errors;
};

// Splits a line into words; a double-quoted text is one word without its quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
    } else if (line[i] == '"') {
      // Without a closing quote `end` is npos; the length is then still larger than the rest, so
      // substr takes everything up to the end of the line. An empty pair of quotes gives an empty
      // word, which keeps After working for empty descriptions.
      const size_t end = line.find('"', i + 1);
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      const size_t end = line.find(' ', i);
      out.push_back(line.substr(i, end - i));
      i = end == std::string::npos ? line.size() : end;
    }
  }
  return out;
}

// The value after `key` in a word list.
std::string After(const std::vector<std::string>& w, const std::string& key) {
  // The first match wins and values are compared as well as keys, so a key has to stand before any
  // text that could equal it. A key that is the last word has no value and counts as missing.
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == key) return w[i + 1];
  }
  ADD_FAILURE() << "no " << key;
  return "";
}
int32_t IntAfter(const std::vector<std::string>& w, const std::string& key) {
  // Base 0 accepts decimal and 0x numbers, but also reads a leading 0 as octal: "010" gives 8. A
  // missing key gives an empty string, on which stol throws.
  return static_cast<int32_t>(std::stol(After(w, key), nullptr, 0));
}

// Each line is told apart by its first word. The order matters for "instr" and "param" lines,
// since a parameter is appended to an instruction already read. Problems are noted with EXPECT
// because ASSERT can't be used in a function that returns a value.
Golden Read(const std::string& deliverable) {
  Golden g;
  std::ifstream in(std::string(QZ_FB_GOLDEN) + "/" + deliverable + ".txt");
  EXPECT_TRUE(in) << "no golden file for " << deliverable;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    const std::string& k = w[0];
    if (k == "deliverable") {
      g.deliverable = w[1];
    } else if (k == "runname") {
      g.runname = w[1];
    } else if (k == "features") {
      g.features = static_cast<uint32_t>(std::stoul(w[1], nullptr, 0));
    } else if (k == "version") {
      g.version = std::stoi(w[1]);
    } else if (k == "nullguard") {
      g.nullGuard = true;
    } else if (k == "callbacks") {
      g.callbacks = w[1];
    } else if (k == "platforms") {
      for (size_t i = 1; i < w.size(); ++i) g.platforms.insert(std::stoi(w[i]));
    } else if (k == "exports") {
      for (size_t i = 1; i < w.size(); ++i) {
        // An entry such as "7:Name" becomes the pair 7 and "Name".
        const size_t colon = w[i].find(':');
        g.exports.emplace_back(std::stoul(w[i].substr(0, colon)), w[i].substr(colon + 1));
      }
    } else if (k == "same") {
      g.same.emplace_back(std::stoul(w[1]), std::stoul(w[2]));
    } else if (k == "instr") {
      const size_t index = std::stoul(w[1]);
      // Instructions must be numbered 0, 1, 2, ... in file order, because the tests use the
      // position in this vector as the index they pass to the library.
      EXPECT_EQ(index, g.instrs.size()) << line;
      Instr instr;
      instr.params = IntAfter(w, "params");
      instr.config = IntAfter(w, "config");
      instr.work = IntAfter(w, "work");
      instr.name = After(w, "name");
      instr.description = After(w, "description");
      g.instrs.push_back(instr);
    } else if (k == "param") {
      const size_t index = std::stoul(w[1]);
      EXPECT_LT(index, g.instrs.size()) << line;
      // The expectation above only records the failure, so the line has to be skipped before it
      // indexes past the end.
      if (index >= g.instrs.size()) continue;
      Instr& instr = g.instrs[index];
      EXPECT_EQ(std::stoul(w[2]), instr.parameters.size()) << line;
      instr.parameters.push_back(
          Param{IntAfter(w, "dir"), static_cast<uint32_t>(IntAfter(w, "type")), After(w, "name")});
    } else if (k == "error") {
      ErrorCase e;
      e.index = std::stoi(w[2]);
      e.size = static_cast<uint32_t>(IntAfter(w, "size"));
      // The type list has no count of its own; it runs from "types" to "code". "types 3 4 code 5"
      // gives {3, 4}, and "types code 5" gives an empty list.
      for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] != "types") continue;
        for (size_t j = i + 1; j < w.size() && w[j] != "code"; ++j) e.types.push_back(std::stoul(w[j]));
      }
      e.code = IntAfter(w, "code");
      e.foreign = IntAfter(w, "foreign");
      e.text = After(w, "text");
      g.errors.push_back(e);
    } else {
      ADD_FAILURE() << "unknown golden line: " << line;
    }
  }
  for (const Instr& instr : g.instrs) EXPECT_EQ(static_cast<size_t>(instr.params), instr.parameters.size());
  return g;
}

// `size` counts the terminator, so a buffer of 16 keeps 15 characters. It must be at least 1,
// since 0 - 1 wraps and nothing would be cut. The cut counts UTF-8 bytes, which equals the UTF-16
// units of the buffer only for ASCII texts.
std::string Cut(const std::string& text, size_t size) { return text.substr(0, size - 1); }
std::string Text(const char16_t* s) { return platform::toUtf8(std::u16string(s)); }

const uint32_t kGuard = CFB_DM_SIGNATURE;

class MemberTableTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The golden file is read before the check for the library, so a missing file fails the test
  // even where the library is not built. The skip keeps the test body from running.
  void SetUp() override {
    golden_ = Read(GetParam());
    if (!cfbtest::Installed(GetParam())) GTEST_SKIP() << GetParam() << " is not built yet";
  }
  Golden golden_;
};

// The steps share one loaded copy, so their order counts: the first guard check needs a library
// that has not yet had SetupCallbacks, and the real table is set up before the descriptions and
// errors are asked for.
TEST_P(MemberTableTest, AnswersItsRowByOrdinal) {
  const Golden& g = golden_;
  // A copy of its own, so that nothing of an earlier test has touched the library's globals.
  cfbtest::DirectLibrary library(g.deliverable, true);
  ASSERT_TRUE(library.loaded()) << library.error();

  auto features = library.Ordinal<CfbGetFeatureSetFn>(CFB_ORDINAL_GET_FEATURE_SET);
  auto count = library.Ordinal<CfbGetNumInstructionsFn>(CFB_ORDINAL_GET_NUM_INSTRUCTIONS);
  auto setup = library.Ordinal<CfbSetupCallbacksFn>(CFB_ORDINAL_SETUP_CALLBACKS);
  auto version = library.Ordinal<CfbGetCFBVersionFn>(CFB_ORDINAL_GET_CFB_VERSION);
  auto platform = library.Ordinal<CfbSetPlatformFn>(CFB_ORDINAL_SET_PLATFORM);
  ASSERT_TRUE(features && count && setup && version && platform);

  // Before SetupCallbacks the guard copy is 0, which the host refuses.
  uint32_t guard = 0xDEADBEEF;
  // The variable starts with a value other than 0, so a 0 afterwards shows that the call wrote it.
  EXPECT_EQ(version(&guard), g.version);
  EXPECT_EQ(guard, 0u);

  // Members that take a null pointer there write nothing and answer their version.
  if (g.nullGuard) {
    EXPECT_EQ(version(nullptr), g.version);
  }

  EXPECT_EQ(features(), g.features);
  EXPECT_EQ(count(), static_cast<int32_t>(g.instrs.size()));

  // The callback tables it takes, told by the guard it hands back.
  RuntimeCallbacks table{};
  // The entries are filled once with the host's functions; the steps below change only the size
  // field.
  control::FillFunctionBlockCallbacks(&table);
  struct Step {
    uint32_t size;
    uint32_t guard;
  };
  // Each step has a guard of its own, so the guard read back tells which table was taken last. For
  // "exactly40" the expected values are 0, 0x2222, 0x2222, 0x2222; for "atleast40" they are 0,
  // 0x2222, 0x3333, 0x4444.
  const Step steps[] = {{39, 0x1111}, {40, 0x2222}, {41, 0x3333}, {1000, 0x4444}};
  // The guard of the last table taken. A refused table must leave the earlier guard in place, so
  // this changes only when a step is accepted.
  uint32_t kept = 0;
  for (const Step& step : steps) {
    table.size = step.size;
    setup(&table, step.guard);
    const bool takes = g.callbacks == "any" || (g.callbacks == "exactly40" && step.size == 40) ||
                       (g.callbacks == "atleast40" && step.size >= 40);
    if (takes) kept = step.guard;
    // Reset before each call, so that a value left from the previous step can't pass for an
    // answer.
    guard = 0xDEADBEEF;
    version(&guard);
    EXPECT_EQ(guard, kept) << "after a table of size " << step.size << " (" << g.callbacks << ")";
  }
  // The last step left a size of 1000 in the table; the proper size and guard are handed over
  // before the calls below.
  table.size = RUNTIME_CALLBACKS_SIZE;
  setup(&table, kGuard);

  for (int32_t id = 0; id < 16; ++id) {
    // Checked in both directions: a listed id must be answered with 0 and an unlisted one with
    // something else.
    EXPECT_EQ(platform(0, id) == 0, g.platforms.count(id) == 1) << "platform " << id;
  }

  // Every export the host binds, by ordinal and by name.
  for (const auto& [ordinal, name] : g.exports) {
    void* byOrdinal = library.module().symbolByOrdinal(ordinal);
    // Needed beside the comparison below, because two failed lookups would give equal null
    // pointers.
    EXPECT_NE(byOrdinal, nullptr) << ordinal << " " << name;
    EXPECT_EQ(byOrdinal, library.module().symbol(name)) << ordinal << " " << name;
  }
  for (const auto& [a, b] : g.same) {
    EXPECT_NE(library.module().symbolByOrdinal(a), nullptr);
    EXPECT_EQ(library.module().symbolByOrdinal(a), library.module().symbolByOrdinal(b));
  }

  auto instrDetail = library.Ordinal<CfbGetInstrDetailFn>(CFB_ORDINAL_GET_INSTR_DETAIL);
  auto paramDetail = library.Ordinal<CfbGetParamDetailFn>(CFB_ORDINAL_GET_PARAM_DETAIL);
  ASSERT_TRUE(instrDetail && paramDetail);
  for (size_t i = 0; i < g.instrs.size(); ++i) {
    const Instr& want = g.instrs[i];
    const int32_t index = static_cast<int32_t>(i);
    // With the host's buffers, and with room for the whole texts.
    for (uint32_t nameSize : {CFB_INSTR_NAME_SIZE, 64u}) {
      const uint32_t descriptionSize = nameSize == 64u ? 64u : CFB_INSTR_DESCRIPTION_SIZE;
      // Both arrays hold 64 characters, so the host's sizes used above may not exceed that.
      char16_t name[64], description[64];
      // The three numbers start at -1, so a field the library doesn't fill can't match a golden
      // count or size of 0 or more.
      InstrDetail detail{CFB_INSTR_DETAIL_SIZE, name, nameSize, description, descriptionSize, -1, -1, -1};
      // With '#' in every place, a text that was not written, or ends without its terminator,
      // reads on into the filler and fails the comparison.
      std::fill(std::begin(name), std::end(name), u'#');
      std::fill(std::begin(description), std::end(description), u'#');
      ASSERT_EQ(instrDetail(index, &detail), 0) << "instruction " << i;
      EXPECT_EQ(Text(name), Cut(want.name, nameSize)) << "instruction " << i;
      EXPECT_EQ(Text(description), Cut(want.description, descriptionSize)) << "instruction " << i;
      EXPECT_EQ(detail.parameterCount, want.params) << "instruction " << i;
      EXPECT_EQ(detail.configSize, want.config) << "instruction " << i;
      EXPECT_EQ(detail.stateSize, want.work) << "instruction " << i;
    }
    for (uint32_t nameSize : {CFB_PARAM_NAME_SIZE, 16u}) {
      std::vector<ParamDetail> details(want.parameters.size());
      // Sized once before the loop, because each detail record keeps a pointer into its name
      // buffer and a later reallocation would leave it dangling.
      std::vector<std::array<char16_t, 16>> names(want.parameters.size());
      for (size_t p = 0; p < details.size(); ++p) {
        names[p].fill(u'#');
        details[p] = ParamDetail{CFB_PARAM_DETAIL_SIZE, CFB_DIRECTION_UNSET, names[p].data(), nameSize, CFB_TYPE_NONE};
      }
      // An instruction without parameters is asked too, with a count of 0, and must also answer 0.
      ASSERT_EQ(paramDetail(index, static_cast<int32_t>(details.size()), details.data()), 0) << "instruction " << i;
      for (size_t p = 0; p < details.size(); ++p) {
        const Param& param = want.parameters[p];
        EXPECT_EQ(details[p].direction, param.direction) << "instruction " << i << " parameter " << p;
        EXPECT_EQ(details[p].type, param.type) << "instruction " << i << " parameter " << p;
        EXPECT_EQ(Text(names[p].data()), Cut(param.name, nameSize)) << "instruction " << i << " parameter " << p;
      }
    }
  }

  // The last error, and only the last one.
  auto isValid = library.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  auto errorString = library.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(isValid && errorString);
  // With no error case the loop below would pass without testing anything.
  ASSERT_FALSE(g.errors.empty());
  for (const ErrorCase& e : g.errors) {
    std::vector<CfbParamDescriptor> descriptors;
    for (uint32_t type : e.types) descriptors.push_back(CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, type, 0, 0});
    // One null handle per descriptor: the expected code must come from the block's size, the types
    // and the zeroed configuration, not from variables.
    std::vector<RtVariable*> handles(descriptors.size(), nullptr);
    std::vector<uint8_t> config(512, 0);
    CfbValidationBlock block{e.size, descriptors.data(), handles.data(), config.data()};
    // This call sets the last error that both errorString calls below depend on, so no other
    // validation may come between them.
    EXPECT_EQ(isValid(e.index, &block), e.code);

    char16_t text[CFB_ERROR_TEXT_SIZE];
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(errorString(e.index, e.code, text, CFB_ERROR_TEXT_SIZE), 0);
    EXPECT_EQ(Text(text), e.text);

    std::fill(std::begin(text), std::end(text), u'#');
    // A code one higher than the last one stands for a foreign code: after an error 5 the text of
    // 6 is asked for. The refilled buffer shows whether the refusal wrote into it.
    EXPECT_EQ(errorString(e.index, e.code + 1, text, CFB_ERROR_TEXT_SIZE), e.foreign);
    EXPECT_EQ(text[0], u'#') << "the buffer is left as it was";
    EXPECT_EQ(text[CFB_ERROR_TEXT_SIZE - 1], u'#');
  }
}

// Checks the same golden numbers after the host's own loader has taken them over, this time
// finding the library by run name and version.
TEST_P(MemberTableTest, LoadsThroughTheHost) {
  const Golden& g = golden_;
  cfbtest::Host host;
  for (size_t i = 0; i < g.instrs.size(); ++i) {
    const Instr& want = g.instrs[i];
    // The configuration is zero bytes of exactly the golden size, so it fits the instruction being
    // loaded.
    control::CfbCall* call = host.Load(g.runname, static_cast<uint32_t>(g.version), static_cast<uint16_t>(i),
                                       std::vector<uint8_t>(static_cast<size_t>(want.config), 0));
    ASSERT_NE(call, nullptr) << "instruction " << i << "\n" << host.LogText();
    const control::CfbInstruction* instruction = call->GetInstruction();
    EXPECT_EQ(instruction->parameterCount, want.params);
    EXPECT_EQ(instruction->configSize, want.config);
    EXPECT_EQ(instruction->stateSize, want.work);
    EXPECT_NE(instruction->execute, nullptr);
    for (size_t p = 0; p < want.parameters.size(); ++p) {
      EXPECT_EQ(instruction->parameterDetails[p].direction, want.parameters[p].direction) << i << "/" << p;
      EXPECT_EQ(instruction->parameterDetails[p].type, want.parameters[p].type) << i << "/" << p;
    }
  }
  const control::CfbLibrary* library = host.Find(g.runname);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->GetVersion(), g.version);
  EXPECT_EQ(library->GetInstructionCount(), static_cast<int32_t>(g.instrs.size()));
  // The host's view must match the mask both ways: a set bit must be reported and a clear one must
  // not.
  EXPECT_EQ(library->HasInstructionState(), (g.features & CFB_FEATURE_BIT(CFB_ORDINAL_INSTRUCTION_STATE)) != 0);
  EXPECT_EQ(library->HasReplace(), (g.features & CFB_FEATURE_BIT(CFB_ORDINAL_REPLACE)) != 0);
}

// The dynamic symbol table as binutils' nm reads it holds every name the host binds.
TEST_P(MemberTableTest, NmShowsEveryBoundExport) {
  const Golden& g = golden_;
  // Leaving out undefined symbols matters for the parsing below: they have no address, so their
  // lines would not have three words. The quotes keep a path with spaces together.
  const std::string command = "nm -D --defined-only '" + cfbtest::LibraryFile(g.deliverable).string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string address, kind, name;
    if (words >> address >> kind >> name) names.insert(name);
  }
  // pclose gives the command's exit status, so a missing nm or an unreadable library fails here
  // rather than as a list of absent names.
  ASSERT_EQ(::pclose(pipe), 0) << command;
  EXPECT_EQ(names.count(QZ_EXPORT_ORDINAL_TABLE_NAME), 1u);
  for (const auto& [ordinal, name] : g.exports) EXPECT_EQ(names.count(name), 1u) << name;
}

// Each name selects both the golden file and the library, and runs all three tests above. A new
// library needs an entry here and a golden file of the same name.
INSTANTIATE_TEST_SUITE_P(Libraries, MemberTableTest,
                         ::testing::Values("PID_VEZEV", "MATH_RODA4", "SEQ_VEZEV", "Bitpack_VEZEV", "Serlink",
                                           "ZqWenk_VEZEV", "DnetMsg_VEZEV"));

}  // namespace
