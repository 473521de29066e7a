// The line-script compiler: every compile error with its line, and the statements it makes.
#include "hmi/expressions/script_compiler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/base/services/script_services.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// A stand-in for the loaded libraries' script function list (the loader gives the real one).
class CompilerFakeFunctions : public IScriptFunctionList {
 public:
  // Fields are the name, the signature alternatives split by "|", the ordinal and the slot. The
  // empty first alternative lets PanelOpen stand without arguments, beside its forms with one and
  // three; Beep takes none.
  std::vector<std::u16string> ScriptFunctionLines() const override {
    return {u"PanelOpen,|w|wxx,101,0", u"MsgBox,s,102,0", u"Sum,x|xx,103,0", u"TagOf,t,104,0",
            u"Beep,,105,1",            u"Pair,ss,106,1"};
  }
};

// Gives each test its own tags and a function table built from functions_. The name tables are
// process-wide and built on the first compile, so they are reset before and after; otherwise a
// list from an earlier test would stay in use.
class ScriptCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    ResetScriptNameTables();
    tags_ = std::make_unique<CTagDatabase>();
    // Label is the one text tag here, which the text and name arguments depend on; Level and Motor
    // are analog.
    const struct {
      const char16_t* name;
      int32_t type;
    } specs[] = {{u"Level", kTagTypeAnalog}, {u"Label", kTagTypeText}, {u"Switch", 0}, {u"Motor", kTagTypeAnalog}};
    for (const auto& s : specs) {
      auto tag = std::make_unique<CTag>(std::u16string_view(s.name));
      tag->SetDataType(s.type);
      tags_->InsertTag(std::move(tag));
    }
    tags_->BindGroups(nullptr);
  }
  void TearDown() override {
    ResetScriptNameTables();
    CStringTable::Free();
  }

  // The defaults, kind 1 and no request, permit RETURN, WAITUNTIL and SLEEP, so a test of other
  // rules does not run into those errors.
  CompiledLineScript Compile(std::u16string_view body, int32_t kind = 1, int32_t request = 0) {
    LineScriptContext context;
    context.tags = tags_.get();
    context.kind = kind;
    context.requestFlag = request;
    context.functions = &functions_;
    CompiledLineScript out;
    CompileLineScript(body, context, &out);
    return out;
  }

  CompilerFakeFunctions functions_;
  std::unique_ptr<CTagDatabase> tags_;
};

TEST_F(ScriptCompilerTest, EveryErrorWithItsLine) {
  // Some rows depend on the order of checks. PANELOPEN "A", 1 has two arguments, for which no
  // alternative exists, so the count fails before an argument is read. "IF(LEVEL > 1)" is not
  // counted as an open IF, so the error falls on its ENDIF.
  const struct {
    const char16_t* body;
    int32_t error;
    int32_t line;
    // Kinds 0 and 2 may not stop midway; a request flag of 1 forbids it for the other kinds too,
    // as the rows with kinds 1 and 4 show.
    int32_t kind = 1;
    int32_t request = 0;
  } cases[] = {
      {u"DECLARE N\nN :=\n", 9002, 1},
      {u"' first\n:= 1", 9003, 1},
      {u"NOSUCH := 1", 9003, 0},
      {u"GOTO %NOWHERE", 9004, 0},
      {u"DECLARE", 9005, 0},
      {u"RETURN %NOWHERE", 9007, 0},
      {u"WAITUNTIL", 9008, 0},
      {u"SLEEP", 9009, 0},
      {u"IF LEVEL > 1\nLEVEL := 2", 9010, 0},
      {u"SUM 1, 2, 3", 9011, 0},
      {u"PANELOPEN \"A\", 1", 9011, 0},
      {u"HELLO THERE", 9012, 0},
      {u"BEEP 1", 9013, 0},
      {u"LEVEL := 1 +", 9014, 0},
      {u"IF LEVEL >\nENDIF", 9014, 0},
      {u"TAGOF 1 + 2", 9014, 0},
      {u"SLEEP ((", 9014, 0},
      {u"MSGBOX \"A\" B, 2", 9011, 0},
      {u"PAIR \"A\", \"B\" X, Y", 9011, 0},
      {u"MSGBOX LABEL X", 9018, 0},
      {u"TAGOF LEVEL\tX", 9018, 0},
      {u"MSGBOX LEVEL", 9019, 0},
      {u"IF LEVEL > 1\nELSE X\nENDIF", 9021, 1},
      {u"RETURN", 9022, 0, 0},
      {u"RETURN", 9022, 0, 1, 1},
      {u"WAITUNTIL LEVEL > 1", 9023, 0, 2},
      {u"SLEEP 1", 9024, 0, 4, 1},
      {u"DECLARE A B", 9026, 0},
      {u"DECLARE A-B", 9026, 0},
      {u"DECLARE LEVEL", 9027, 0},
      {u"DECLARE SLEEP", 9028, 0},
      {u"DECLARE SUM", 9029, 0},
      {u"\nELSE", 9030, 1},
      {u"ENDIF", 9031, 0},
      {u"IF(LEVEL > 1)\nENDIF", 9031, 1},
      {u"DECLARE N\nN X := 1", 9036, 1},
  };
  for (const auto& c : cases) {
    const CompiledLineScript out = Compile(c.body, c.kind, c.request);
    EXPECT_EQ(out.errorCode, c.error) << platform::toUtf8(c.body);
    EXPECT_EQ(out.errorLine, c.line) << platform::toUtf8(c.body);
  }
}

TEST_F(ScriptCompilerTest, ScriptsThatCompile) {
  // The bodies cover edge cases that must pass: an empty body, CR LF line ends, an apostrophe and
  // a comma inside quotes, PanelOpen with zero, one and three arguments, and text after a closing
  // quote, which is dropped.
  const char16_t* bodies[] = {
      u"",
      u"' only a comment\n\n",
      u"DECLARE LOOP_1\nLOOP_1 := LOOP_1 + 1\n",
      u"Level := Level + 1\r\nIF Level > 100\r\n  Level := 0\r\nELSE\r\nMotor := 1\r\nENDIF\r\n",
      u"MsgBox \"it's, ^\"quoted^\"\" ' comment\n",
      u"MsgBox Label\nPanelOpen\nPanelOpen Main\nPanelOpen Label, 1, Level * 2\n",
      u"Sum (1 + 2)\nSum 1, 2\nPair \"A\", \"B\" skipped\nDECLARE R\nR := Sum Level\nTagOf Level\n",
      u"%TOP\nSLEEP 1\nWAITUNTIL Switch\nGOTO %TOP\nRETURN %TOP\nRETURN\nEND\n_AUTOLOG_ Group1, Level > 1\n",
      u"Level := ?later\n",
  };
  for (const char16_t* body : bodies) {
    const CompiledLineScript out = Compile(body);
    EXPECT_EQ(out.errorCode, 0) << platform::toUtf8(body) << " line " << out.errorLine;
  }
}

TEST_F(ScriptCompilerTest, StatementsAndTheirLinks) {
  // The thirteen lines make ten statements, because the two labels and the declaration make none.
  // Indexes 0 to 9 are IF, IF, ENDIF, ELSE, N := 1, ENDIF, GOTO, PANELOPEN, the Sum assignment and
  // END.
  const CompiledLineScript out = Compile(
      u"%START\nDECLARE N\nIF N > 1\nIF N > 2\nENDIF\nELSE\nN := 1\nENDIF\nGOTO %END\nPanelOpen \"Main\", 1, 2\n"
      u"N := Sum N, 2\nEND\n%END");
  ASSERT_EQ(out.errorCode, 0) << out.errorLine;
  ASSERT_EQ(out.localNames, std::vector<std::u16string>{u"N"});
  // Stops the test on a wrong count, since the checks below index up to 9.
  ASSERT_EQ(out.statements.size(), 10u);
  const ScriptStatement& outer = out.statements[0];
  EXPECT_EQ(outer.kind, ScriptStatementKind::If);
  // The body line, not the index: the label and the declaration come before this first statement.
  EXPECT_EQ(outer.line, 2);
  EXPECT_TRUE(outer.hasElse);
  // The ENDIF at 2 closes the inner IF, so the outer one takes the ELSE at 3 and the ENDIF at 5.
  EXPECT_EQ(outer.elseIndex, 3);
  EXPECT_EQ(outer.endIfIndex, 5);
  EXPECT_EQ(out.statements[1].endIfIndex, 2) << "the inner IF has no ELSE: it goes to its ENDIF";
  EXPECT_EQ(out.statements[1].elseIndex, 2);
  EXPECT_EQ(out.statements[6].kind, ScriptStatementKind::Goto);
  EXPECT_EQ(out.statements[6].jump, 10) << "a label after the last statement is the statement count";
  const ScriptStatement& open = out.statements[7];
  EXPECT_EQ(open.callKind, kScriptCallFunction);
  // The name is in capitals although the list writes PanelOpen; the quoted argument below keeps
  // its case.
  EXPECT_EQ(open.function, u"PANELOPEN");
  EXPECT_EQ(open.ordinal, 101);
  EXPECT_EQ(open.slot, 0);
  // Three arguments select the alternative "wxx": a name and two expressions.
  ASSERT_EQ(open.arguments.size(), 3u);
  EXPECT_EQ(open.arguments[0].kind, kScriptArgName);
  EXPECT_EQ(open.arguments[0].text, u"Main") << "a quoted name is the text between the quotes";
  EXPECT_EQ(open.arguments[1].kind, kScriptArgNumber);
  const ScriptStatement& sum = out.statements[8];
  EXPECT_EQ(sum.targetKind, kScriptTargetLocal);
  EXPECT_EQ(sum.targetIndex, 0);
  ASSERT_EQ(sum.arguments.size(), 2u);
  EXPECT_EQ(out.statements[9].kind, ScriptStatementKind::End);
  // END goes to the statement count, the same 10 as the GOTO to the final label.
  EXPECT_EQ(out.statements[9].jump, 10);
}

// Calls the parser directly, without the preparation of a line, so unquoted names are written in
// capitals here.
TEST_F(ScriptCompilerTest, ArgumentsOfEachLetter) {
  std::vector<ScriptArgSpec> args;
  const std::vector<std::u16string> locals{u"N"};
  // The comma inside the quotes does not split the text, and the blanks around the arguments are
  // dropped.
  EXPECT_EQ(ParseCallArguments(u"ss", u" \"a, b\" , LABEL", tags_.get(), locals, &args), 0);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].kind, kScriptArgText);
  EXPECT_EQ(args[0].text, u"a, b");
  EXPECT_EQ(args[1].kind, kScriptArgExpressionText);
  // This is one argument, as it has no comma. It is not accepted as one quoted text, so it is cut
  // at the blank and "a" with its quotes is tried as a text tag, which fails.
  EXPECT_EQ(ParseCallArguments(u"s", u"\"a\" \"b\"", tags_.get(), locals, &args), kScriptErrorNotTextTag)
      << "a second closing quote: the argument must then name a text tag";
  // The two arguments of the earlier call must be gone, since a failure leaves the list empty.
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(ParseCallArguments(u"tw", u"LEVEL, LABEL", tags_.get(), locals, &args), 0);
  EXPECT_EQ(args[0].kind, kScriptArgTag);
  EXPECT_EQ(args[1].kind, kScriptArgExpressionText);
  // A w argument names a text tag, or is a name: as written (upper-cased by the line's preparation) or,
  // in double quotes, the text between them, a caret taking the next character literally.
  const struct {
    const char16_t* written;
    int32_t kind;
    const char16_t* text;
  } names[] = {
      {u"LABEL", kScriptArgExpressionText, u"LABEL"},
      {u"MAIN", kScriptArgName, u"MAIN"},
      {u"\"History\"", kScriptArgName, u"History"},
      {u" \"Tank, ^\"A^\"\" ", kScriptArgName, u"Tank, \"A\""},
      {u"\"LABEL\"", kScriptArgName, u"LABEL"},
  };
  for (const auto& n : names) {
    // The second argument shows that the name ended at the right comma: in the row with Tank the
    // comma inside the quotes must be passed over for "2" to come out.
    ASSERT_EQ(ParseCallArguments(u"wx", std::u16string(n.written) + u", 2", tags_.get(), locals, &args), 0)
        << platform::toUtf8(n.written);
    EXPECT_EQ(args[0].kind, n.kind) << platform::toUtf8(n.written);
    EXPECT_EQ(args[0].text, n.text) << platform::toUtf8(n.written);
    EXPECT_EQ(args[1].text, u"2");
  }
  // N is no tag; the expression is valid because the locals are handed in.
  EXPECT_EQ(ParseCallArguments(u"x", u"N * 2", tags_.get(), locals, &args), 0);
  EXPECT_EQ(args[0].kind, kScriptArgNumber);
  EXPECT_EQ(args[0].text, u"N * 2");
  // One argument fits the one letter, so the count passes and the letter itself is refused, with
  // the same error id.
  EXPECT_EQ(ParseCallArguments(u"q", u"1", tags_.get(), locals, &args), kScriptErrorArgumentCount)
      << "a letter the compiler does not know";
}

// A statement line of more than 1023 characters is an error of its own, with its line.
TEST_F(ScriptCompilerTest, LongLineIsRefused) {
  const std::u16string fits = u"LEVEL := 1" + std::u16string(1023 - 10, u' ') + u"\n";
  // MSGBOX, the blank and the two quotes take 9 characters, so 1014 more make exactly 1023, the
  // longest line allowed. One more gives 1024 and the error.
  EXPECT_EQ(Compile(u"DECLARE N\nMSGBOX \"" + std::u16string(1014, u'x') + u"\"").errorCode, 0);
  const CompiledLineScript out = Compile(u"DECLARE N\nMSGBOX \"" + std::u16string(1015, u'x') + u"\"");
  EXPECT_EQ(out.errorCode, kScriptErrorLineTooLong);
  EXPECT_EQ(out.errorLine, 1);
  EXPECT_EQ(Compile(fits).errorCode, 0) << "trailing blanks are trimmed first";
}

// Every error the compiler gives has its text in the catalogue, which its creator shows: a missing one
// would show "Resource <id> not found" instead.
TEST_F(ScriptCompilerTest, EveryErrorHasItsText) {
  platform::clearDialogLog();
  // The ids are listed by hand, so a new compile error has to be added here to be covered.
  for (int32_t id : {kScriptErrorNothingAfterAssign, kScriptErrorBadTarget, kScriptErrorGotoNoLabel,
                     kScriptErrorDeclareNoBlank, kScriptErrorReturnNoLabel, kScriptErrorWaitUntilNoCondition,
                     kScriptErrorSleepNoDuration, kScriptErrorIfWithoutEndIf, kScriptErrorArgumentCount,
                     kScriptErrorUnknownLine, kScriptErrorNoArgumentsTaken, kScriptErrorExpression,
                     kScriptErrorTextAfterArguments, kScriptErrorNotTextTag, kScriptErrorLink,
                     kScriptErrorTextAfterElse, kScriptErrorReturnNotAllowed, kScriptErrorWaitUntilNotAllowed,
                     kScriptErrorSleepNotAllowed, kScriptErrorBadLocalName, kScriptErrorLocalIsTag,
                     kScriptErrorLocalIsKeyword, kScriptErrorLocalIsFunction, kScriptErrorElseWithoutIf,
                     kScriptErrorEndIfWithoutIf, kScriptErrorBlankInTarget, kScriptErrorLineTooLong}) {
    EXPECT_NE(std::u16string_view(CStringTable::Get(static_cast<uint32_t>(id))), u"") << id;
  }
  // The log was cleared at the start, so an entry now would come from the lookups above.
  EXPECT_TRUE(platform::dialogLog().empty());
  // The message names the limit, so a change of the limit has to reach the catalogue text as well.
  EXPECT_NE(platform::toUtf8(CStringTable::Get(kScriptErrorLineTooLong)).find("1023"), std::string::npos);
}

}  // namespace
}  // namespace hmi
