// Validation of animation records over the seeded fixture (records written by the panel generator's record
// writer, with hand-written expectations: result, kinds left on, log lines), and the preparations that
// validation leaves in the record; the configuration error log's lines.
#include "hmi/panels/animation_validation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace animation_validation_test {

const std::filesystem::path kFixture = QZ_VALIDATION_FIXTURE_DIR;
constexpr int32_t kPanelId = 7;
// The text id that the test compiler returns as its error code, which then appears as the message
// of the log line.
constexpr int32_t kScriptErrorText = 6191;

struct ExpectedLog {
  uint32_t category = 0;
  uint32_t message = 0;
  std::string subject;  // empty: none
};

struct FixtureCase {
  std::string name;
  int32_t result = 0;
  std::vector<int32_t> on;
  std::vector<ExpectedLog> logs;
};

// Reads a file of three kinds of line: case with a name and result, on with kind numbers, and log
// with category, message and subject. The last two add to the most recent case, so the file has to
// begin with a case line. Lines that start with another word are ignored.
std::vector<FixtureCase> ReadCases(const std::filesystem::path& path) {
  std::vector<FixtureCase> cases;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "case") {
      cases.emplace_back();
      words >> cases.back().name >> cases.back().result;
    } else if (word == "on") {
      while (words >> word) {
        // A dash marks an empty list, so a case that leaves no kind on is still written out
        // explicitly.
        if (word != "-") cases.back().on.push_back(std::stoi(word));
      }
    } else if (word == "log") {
      ExpectedLog log;
      words >> log.category >> log.message;
      // Skipping the blanks first and then taking the rest of the line keeps subjects that contain
      // spaces, such as an expression or a script line.
      std::getline(words >> std::ws, log.subject);
      if (log.subject == "-") log.subject.clear();
      cases.back().logs.push_back(log);
    }
  }
  return cases;
}

// Builds the line as the log must store it: the code padded to five digits, the category text, the
// subject and the message text, separated by tabs. Code 42 starts the line with 00042.
std::u16string ExpectedLine(int32_t code, const ExpectedLog& log) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", static_cast<int>(code));
  std::u16string line = platform::fromUtf8(number);
  line += u'\t';
  line += CStringTable::Get(log.category);
  line += u'\t';
  line += log.subject.empty() ? std::u16string(kConfigErrorNoSubject) : platform::fromUtf8(log.subject);
  line += u'\t';
  line += CStringTable::Get(log.message);
  return line;
}

// Gives each test two tags, Level and Pump, plus a compiler and a table finder of its own. Both
// functions capture the fixture, so TearDown has to put the previous ones back before the fixture
// is destroyed.
class Validation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running, since the expected
    // lines are built from these texts.
    ASSERT_TRUE(CStringTable::Load());
    AddTag(u"Level", kTagTypeAnalog);
    AddTag(u"Pump", kTagTypeDigital);
    db_.BindGroups(nullptr);
    previousCompiler_ = SetTouchScriptCompiler([this](const TouchScriptDefinition& definition, CTagDatabase*,
                                                      int32_t actionCode, void*) {
      // Each call is recorded so that tests can check what validation passed on, and also that it
      // did not call the compiler at all.
      definitions_.push_back(definition);
      actionCodes_.push_back(actionCode);
      TouchScriptBuild build;
      // A script is built even for a body that fails, so the tests show that the error code alone
      // is enough to have it refused.
      build.script = MakeLineScript(definition.name, definition.body, definition.kind, definition.period,
                                    definition.hostFlag, nullptr, 1);
      std::u16string_view body = definition.body;
      const size_t fail = body.find(u"FAIL");
      if (fail != std::u16string_view::npos) {
        build.errorCode = kScriptErrorText;
        int32_t line = 0;
        // Counting the line feeds in front of the marker gives its line from 0: with two complete
        // lines before FAIL the result is 2.
        for (size_t i = 0; i < fail; ++i) line += body[i] == u'\n' ? 1 : 0;
        build.errorLine = line;
      }
      return build;
    });
    rows_.kind = 1;
    rowGood_.SetText(u"Level > 5");
    // There is no tag named Nope, so this condition cannot compile, and a text display using the
    // table Rows gets one error from it.
    rowBad_.SetText(u"Nope > 1");
    rows_.rowConditions = {&rowGood_, &rowBad_};
    // Kind 0 has no conditions to compile, so using the table Values adds no error.
    values_.kind = 0;
    previousFinder_ = SetLookupTableFinder([this](std::u16string_view name) -> LookupTableForValidation* {
      if (name == u"Rows") return &rows_;
      if (name == u"Values") return &values_;
      return nullptr;
    });
    // Starts every test with an empty log, whatever an earlier test wrote.
    ResetConfigErrorLog();
  }
  void TearDown() override {
    SetTouchScriptCompiler(std::move(previousCompiler_));
    SetLookupTableFinder(std::move(previousFinder_));
    DestroyConfigErrorLog();
  }

  void AddTag(std::u16string_view name, int32_t type) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(type);
    tag->SetKind(kTagKindMemory);
    db_.InsertTag(std::move(tag));
  }

  // Uses the record's own object id as the dependant id, the same pairing of panel and object that
  // ValidateBoundObject uses.
  int32_t Validate(CAnimationData& data, int32_t logCode = 0) {
    return ValidateObjectAnimations(&db_, kPanelId, data.objectId, data, logCode, nullptr);
  }

  std::vector<std::u16string> LogLines() {
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < GetConfigErrorCount(); ++i) lines.push_back(GetConfigErrorLine(i));
    return lines;
  }

  qztest::TempPanel panel_;
  CTagDatabase db_;
  std::vector<TouchScriptDefinition> definitions_;
  std::vector<int32_t> actionCodes_;
  LookupTableForValidation rows_;
  LookupTableForValidation values_;
  CExpression rowGood_;
  CExpression rowBad_;
  TouchScriptCompiler previousCompiler_;
  LookupTableFinder previousFinder_;
};

// Every failure of validation, on records read from the generator's file.
TEST_F(Validation, SeededFixtureFlagsEveryFailure) {
  const std::vector<FixtureCase> cases = ReadCases(kFixture / "cases.txt");
  // A missing case file gives an empty list, with which the loop below would pass without checking
  // anything.
  ASSERT_GE(cases.size(), 40u);
  std::filesystem::copy_file(kFixture / "records.bin", panel_.root() / "RECORDS.BIN",
                             std::filesystem::copy_options::overwrite_existing);
  // All records lie in one file and are read one after the other, so the cases in the text file
  // must stand in the same order as the records.
  CProjectFile file(u"\\RECORDS.BIN", kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  ASSERT_TRUE(file.IsOpen());
  int32_t logCode = 0;
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CAnimationRecord record;
    record.Read(file);
    // Fatal on purpose: once a read goes wrong, the following records would start at the wrong
    // place and be compared with the wrong cases.
    ASSERT_TRUE(file.IsGood());
    ResetConfigErrorLog();
    definitions_.clear();
    // Every case gets its own code, starting at 1, so a line left over from another case would not
    // match the expected one.
    ++logCode;
    EXPECT_EQ(Validate(record.data, logCode), c.result);
    // The kinds are collected in ascending number, so the case file has to list them in that order
    // too.
    std::vector<int32_t> on;
    for (int32_t kind = 1; kind <= kAnimationKindCount; ++kind) {
      if (record.data.IsOn(kind)) on.push_back(kind);
    }
    EXPECT_EQ(on, c.on);
    std::vector<std::u16string> expected;
    for (const ExpectedLog& log : c.logs) expected.push_back(ExpectedLine(logCode, log));
    EXPECT_EQ(LogLines(), expected);

    // What validation prepares for the evaluators.
    const CAnimationData& data = record.data;
    if (c.name == "line_colour_two_state") {
      EXPECT_EQ(data.lineColor.limits, (std::vector<double>{0.9, DBL_MAX}));
    } else if (c.name == "fill_colour_limits_not_ascending") {
      // The first two limits are equal, so the table is refused, but by then the last limit has
      // already been replaced.
      EXPECT_EQ(data.fillColor.limits, (std::vector<double>{10.0, 10.0, DBL_MAX}));
    } else if (c.name == "value_on_off_texts") {
      EXPECT_EQ(data.valueDisplay.width, 7);
    } else if (c.name == "value_entry_range") {
      // A refused entry range clears the entry flag as well as the kind.
      EXPECT_EQ(data.valueDisplay.entry, 0);
    } else if (c.name == "touch_script_ok") {
      ASSERT_EQ(definitions_.size(), 1u);
      EXPECT_EQ(definitions_[0].kind, kTouchScriptKindCode6);
      EXPECT_EQ(definitions_[0].period, 1000);
      // Validation gives the script no name, so the compiler must not expect one.
      EXPECT_TRUE(definitions_[0].name.empty());
      EXPECT_EQ(data.touchAction.action, 6 | kTouchActionCompiled);
      ASSERT_NE(data.touchScript, nullptr);
      EXPECT_EQ(data.touchScript->GetText(), u"Level = 1\nPump = 0\n");
    } else if (c.name == "touch_script_fails") {
      ASSERT_EQ(definitions_.size(), 1u);
      EXPECT_EQ(definitions_[0].kind, kTouchScriptKindOther);
      EXPECT_EQ(data.touchScript, nullptr);
      // A failed script leaves the action without the compiled bit, and the script object that the
      // test compiler did build is not kept.
      EXPECT_EQ(data.touchAction.action, 5);
      EXPECT_EQ(*data.touchAction.scriptText, u"Level = 1\nPump = 0\nFAIL here\nLevel = 2\n");
    } else if (c.name == "touch_uncompiled_code") {
      // The compiler was not called for this case, and the record holds no script.
      EXPECT_TRUE(definitions_.empty());
      EXPECT_EQ(data.touchScript, nullptr);
    }
  }
}

// A negative log code writes nothing, but kinds are still switched off and prepared.
TEST_F(Validation, NegativeLogCodeSwitchesOffWithoutLogging) {
  CAnimationData data;
  data.objectId = 3;
  data.SetOn(kAnimVerticalMove, true);
  data.Expression(kAnimVerticalMove).SetText(u"Nope");
  // The distance of 50 and the range from 0 to 100 are valid, so the unknown tag alone makes this
  // move fail.
  data.verticalMove = {50, 0.0, 100.0};
  data.SetOn(kAnimLineColor, true);
  data.Expression(kAnimLineColor).SetText(u"Level");
  data.lineColor.count = 2;
  data.lineColor.limits = {3.0, 7.0};
  data.lineColor.colors = {1, 2};
  // The move fails while the colour table stays usable, which gives the result for a partial
  // failure and not the one for nothing usable.
  EXPECT_EQ(Validate(data, -1), kValidationSomeFailed);
  EXPECT_FALSE(data.IsOn(kAnimVerticalMove));
  EXPECT_TRUE(data.IsOn(kAnimLineColor));
  EXPECT_EQ(data.lineColor.limits, (std::vector<double>{0.9, DBL_MAX}));
  EXPECT_EQ(GetConfigErrorCount(), 0);
}

// The on/off width: the on text's length, grown to the off text's; 2 without an on text, at least 3
// without an off text. Empty texts count as none.
TEST_F(Validation, OnOffWidthFollowsTheTexts) {
  struct Case {
    OwnedText on, off;
    int width;
  } const cases[] = {
      {u"RUNNING", u"STOP", 7}, {u"ON", u"STOPPED", 7}, {std::nullopt, std::nullopt, 3},
      {u"", u"", 3},            {u"A", std::nullopt, 3}, {std::nullopt, u"X", 2},
      {u"OPEN", std::nullopt, 4},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, because validation writes the width into it and an old value
    // could hide a mistake.
    CAnimationData data;
    data.SetOn(kAnimValueDisplay, true);
    data.Expression(kAnimValueDisplay).SetText(u"Pump");
    data.valueDisplay.onText = c.on;
    data.valueDisplay.offText = c.off;
    EXPECT_EQ(Validate(data), kValidationOk);
    EXPECT_EQ(data.valueDisplay.width, c.width) << platform::toUtf8(c.on.value_or(u"(none)"));
  }
}

// A touch action compiled once keeps its code when validated again (the compiled bit is not an action).
TEST_F(Validation, RevalidatedTouchScriptCompilesAgain) {
  CAnimationData data;
  data.SetOn(kAnimTouchAction, true);
  data.touchAction.action = 6;
  data.touchAction.scriptText = u"Level = 3";
  ASSERT_EQ(Validate(data), kValidationOk);
  ASSERT_EQ(data.touchAction.action, 0x106);
  ASSERT_EQ(Validate(data), kValidationOk);
  EXPECT_EQ(data.touchAction.action, 0x106);
  ASSERT_EQ(actionCodes_.size(), 2u);
  // The second call must again receive 6. Without the mask the stored 0x106 is 262, which is above
  // 254, and the script would be accepted without being compiled again.
  EXPECT_EQ(actionCodes_[1], 6);
  EXPECT_EQ(definitions_[1].kind, kTouchScriptKindCode6);
}

// An opening panel's objects: always-redraw records are left alone; nothing usable unbinds the object.
TEST_F(Validation, BoundObjectsAreValidatedWithoutLogLines) {
  // The second and third rows use the same broken expression and differ only in the always-redraw
  // word, so the differing results come from that word alone.
  struct Case {
    const char16_t* expression;
    int32_t alwaysRedraw;
    bool failed;
    int32_t bound;
    bool stillOn;
  } const cases[] = {
      {u"Level", 0, false, 1, true},
      {u"Nope", 0, true, 0, false},
      {u"Nope", 1, false, 1, true},  // not validated
  };
  for (const Case& c : cases) {
    CAnimationRecord record(12);
    record.data.alwaysRedraw = c.alwaysRedraw;
    record.data.SetOn(kAnimVisibility, true);
    record.data.Expression(kAnimVisibility).SetText(c.expression);
    AnimatedObjectBinding binding;
    binding.record = &record;
    // Set beforehand because validation only clears this flag; the second case then shows it going
    // to 0 after its single kind fails.
    binding.bound = 1;
    EXPECT_EQ(ValidateBoundObject(&db_, kPanelId, binding, nullptr), c.failed);
    EXPECT_EQ(binding.bound, c.bound);
    EXPECT_EQ(record.data.IsOn(kAnimVisibility), c.stillOn);
  }
  // The second case failed, yet nothing was written, because bound objects are validated with a
  // log code of -1.
  EXPECT_EQ(GetConfigErrorCount(), 0);
  // The tag read by the valid record now notifies that object of that panel.
  const CTagDependantEntry* entry = db_.FindExact(u"Level")->FindDependantEntry(kPanelId);
  ASSERT_NE(entry, nullptr);
  // The entry is found by the panel id and lists object ids; 12 is the id given to the record
  // above.
  EXPECT_EQ(std::vector<int32_t>(entry->begin(), entry->end()), std::vector<int32_t>{12});
}

// Besides ordinary lines this covers a text without a line feed, a dropped carriage return, a line
// beyond the end and a negative line, the last two giving an empty result.
TEST(ScriptErrorLine, PicksTheLineCountedFromZero) {
  struct Case {
    std::u16string_view text;
    int32_t line;
    std::u16string_view subject;
  } const cases[] = {
      {u"a\nb\nc", 2, u"c"},   {u"a\nb\nc\n", 1, u"b"}, {u"only one line", 0, u""},
      {u"a\r\nb\r\n", 0, u"a"}, {u"a\nb", 5, u""},       {u"a\nb", -1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptErrorLine(c.text, c.line), c.subject) << c.line;
}

class ConfigErrorLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
  void TearDown() override { DestroyConfigErrorLog(); }
};

TEST_F(ConfigErrorLog, LinesKeepTheirOrderAndFormat) {
  // An earlier test may have left a log behind, so the test first makes sure that there is none.
  DestroyConfigErrorLog();
  EXPECT_EQ(GetConfigErrorLog(), nullptr);
  AddConfigError(-1, 6700, u"x", 6800);
  // A negative code must not even create the log, or a silent validation would leave an empty one
  // behind.
  EXPECT_EQ(GetConfigErrorLog(), nullptr);
  AddConfigError(42, 6709, u"Level", 6807);  // made on first use
  AddConfigError(7, 6713, nullptr, 6802);
  // Five digits are a minimum width: the six-digit code is written in full and not cut.
  AddConfigError(123456, 6705, u"", 6801);
  ASSERT_EQ(GetConfigErrorCount(), 3);
  EXPECT_EQ(GetConfigErrorLine(0), u"00042\t" + std::u16string(CStringTable::Get(6709)) + u"\tLevel\t" +
                                       std::u16string(CStringTable::Get(6807)));
  // A null subject is shown as a fixed text, so the line keeps its four columns.
  EXPECT_EQ(GetConfigErrorLine(1), u"00007\t" + std::u16string(CStringTable::Get(6713)) + u"\tnot specified\t" +
                                       std::u16string(CStringTable::Get(6802)));
  EXPECT_EQ(GetConfigErrorLine(2).substr(0, 7), u"123456\t");
  EXPECT_FALSE(std::u16string(CStringTable::Get(6709)).empty());
  // An index just past the last line gives an empty string, not an error.
  EXPECT_EQ(GetConfigErrorLine(3), u"");
  ResetConfigErrorLog();
  // Resetting keeps the log but empties it, while destroying it makes the pointer null again.
  EXPECT_NE(GetConfigErrorLog(), nullptr);
  EXPECT_EQ(GetConfigErrorCount(), 0);
  DestroyConfigErrorLog();
  EXPECT_EQ(GetConfigErrorLog(), nullptr);
}

// The notice: the panel name in control 300 and the focus on OK; run modally from the text library.
TEST_F(ConfigErrorLog, NoticeShowsThePanelName) {
  CConfigErrorDialog notice(platform::kNoWindow, u"Boiler room");
  platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  ASSERT_NE(library, nullptr);
  // The dialog is created directly from its template with a small procedure that passes on the
  // init message, so the controls can be inspected without a modal loop.
  const platform::WindowId dialog = platform::createDialog(
      library.get(), kConfigErrorDialogTemplate, platform::kNoWindow,
      [&notice](platform::WindowId window, uint32_t message, platform::WParam, platform::LParam) -> platform::LResult {
        if (message == platform::kMsgInitDialog) notice.OnInitDialog(window);
        return 0;
      });
  ASSERT_NE(dialog, platform::kNoWindow) << platform::lastDialogError();
  EXPECT_EQ(platform::getDlgItemText(dialog, kConfigErrorPanelNameControl), u"Boiler room");
  EXPECT_EQ(platform::focusWindow(), platform::getDlgItem(dialog, platform::kIdOk));
  platform::destroyWindow(dialog);

  platform::clearDialogLog();
  std::vector<platform::DialogQuery> queries;
  platform::DialogResponder previous =
      platform::setDialogResponder([&queries](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
        queries.push_back(query);
        return platform::DialogAnswer{platform::kIdOk, {}, false};
      });
  EXPECT_EQ(notice.DoModal(), platform::kIdOk);
  // Put back before the fatal check below, so that a failure there cannot leave this test's
  // responder installed for later tests.
  platform::setDialogResponder(std::move(previous));
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].templateId.number(), 252u);
}

}  // namespace animation_validation_test
}  // namespace hmi
