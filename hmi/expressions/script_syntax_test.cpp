// The line syntax of line scripts and the compiler's name tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/expressions/script_lines.h"
#include "hmi/expressions/script_names.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// A stand-in for the loaded libraries' script function list.
class FakeFunctionList : public IScriptFunctionList {
 public:
  explicit FakeFunctionList(std::vector<std::u16string> lines) : lines_(std::move(lines)) {}
  std::vector<std::u16string> ScriptFunctionLines() const override { return lines_; }

 private:
  std::vector<std::u16string> lines_;
};

TEST(ScriptNamesTest, KeywordsInCodeOrderWithTheirCodes) {
  ScriptNameTable table;
  RegisterScriptKeywords(table);
  ASSERT_EQ(table.Count(), 10);
  const char16_t* names[] = {u"DECLARE", u"IF",    u"ELSE", u"ENDIF", u"GOTO",
                             u"RETURN",  u"WAITUNTIL", u"SLEEP", u"END", u"_AUTOLOG_"};
  int i = 0;
  for (const ScriptNameEntry* e = table.First(); e; e = e->next, ++i) {
    EXPECT_EQ(e->name, names[i]);
    EXPECT_EQ(e->text, std::u16string(u"1") + (i < 9 ? u"0" : u"1") + char16_t(u'0' + (i + 1) % 10));
    EXPECT_EQ(e->slot, -1);
    EXPECT_EQ(e->ordinal, -1);
  }
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.First(), nullptr);
}

TEST(ScriptNamesTest, PrefixNeedsAnEndOfName) {
  ScriptNameTable table;
  RegisterScriptKeywords(table);
  const struct {
    const char16_t* text;
    const char16_t* found;  // null: none
    size_t length;
  } cases[] = {
      {u"IF X > 1", u"IF", 2},       {u"IF(X > 1)", u"IF", 2},    {u"if\tX", u"IF", 2},
      {u"ENDIF", u"ENDIF", 5},       {u"END", u"END", 3},         {u"ENDX", nullptr, 0},
      {u"IFX := 1", nullptr, 0},     {u"ELSE\r", u"ELSE", 4},     {u"SLEEP\n", u"SLEEP", 5},
      {u"DECLARE", u"DECLARE", 7},   {u"DECLAREX", nullptr, 0},   {u"", nullptr, 0},
      {u"_autolog_ G", u"_AUTOLOG_", 9},
  };
  for (const auto& c : cases) {
    size_t length = 99;
    const ScriptNameEntry* e = table.FindPrefix(c.text, &length);
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr) << std::string(c.text, c.text + std::u16string_view(c.text).size());
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->name, c.found);
      EXPECT_EQ(length, c.length);
    }
  }
  EXPECT_EQ(table.Find(static_cast<const char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(table.Find(u"if"), nullptr) << "Find is exact";
  EXPECT_NE(table.Find(u"IF"), nullptr);
}

TEST(ScriptNamesTest, FunctionTableTakesLibraryLinesOfScriptOrdinals) {
  const FakeFunctionList list({
      u"PanelOpen,|w|wxx,101,0",
      u"PlayFile,s,112,2",
      u"Report,B,103",            // fewer than three commas: an extension line without slot
      u"Help,x,51,0",             // not a script function ordinal
      u"Last,x,255,1",
      u"TooHigh,x,256,1",
      u"Negative,x,120,-1",
      u"BadOrdinal,x,1x2,0",
      u"PanelOpen,x,150,3",       // a second library's function of the same name
  });
  ScriptNameTable table;
  BuildScriptFunctionTable(table, list);
  ASSERT_EQ(table.Count(), 4);
  const ScriptNameEntry* open = table.Find(u"PANELOPEN");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text, u"|w|wxx");
  EXPECT_EQ(open->ordinal, 101);
  EXPECT_EQ(open->slot, 0);
  const ScriptNameEntry* play = table.Find(u"PLAYFILE");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->slot, 2);
  EXPECT_EQ(play->ordinal, 112);
  EXPECT_NE(table.Find(u"LAST"), nullptr);

  ResetScriptNameTables();
  ScriptFunctionTable(&list);
  int32_t ordinal = 0;
  int32_t slot = 0;
  FindScriptFunction(u"PANELOPEN", &ordinal, &slot);
  EXPECT_EQ(ordinal, 101) << "the first library that exports a name wins";
  EXPECT_EQ(slot, 0);
  FindScriptFunction(u"PanelOpen", &ordinal, &slot);
  EXPECT_EQ(ordinal, -1);
  EXPECT_EQ(slot, -1);
  ResetScriptNameTables();
}

TEST(ScriptLinesTest, ExtractCutsCommentsOutsideQuotes) {
  const struct {
    const char16_t* text;
    const char16_t* line;
  } cases[] = {
      {u"  X := 1  \r\nY := 2", u"X := 1"},
      {u"\t' all comment\n", u""},
      {u"X := 1 ' set X", u"X := 1"},
      {u"MsgBox \"it's\" ' says it", u"MsgBox \"it's\""},
      // ^" still toggles for the cut, so the scan is out of step with the quotes after it.
      {u"MsgBox \"a^\"b\" 'x", u"MsgBox \"a^\"b\" 'x"},
      {u"MsgBox \"a^\"b^\"\" 'x", u"MsgBox \"a^\"b^\"\""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractScriptLine(c.text), c.line);
}

TEST(ScriptLinesTest, CaseQuotesBracketsAndAssignment) {
  std::u16string line = u"msgbox \"Keep ^\"this^\" Case\" tail[x] \"q\"";
  UpperCaseOutsideQuotes(line);
  EXPECT_EQ(line, u"MSGBOX \"Keep ^\"this^\" Case\" TAIL[X] \"q\"");

  std::u16string call = u"F Level[ 1 ], \"a [ b ]\", Grid[ R , C ]";
  RemoveBlanksInBrackets(call);
  EXPECT_EQ(call, u"F Level[1], \"a [ b ]\", Grid[R,C]");

  EXPECT_EQ(FindAssignment(u"X := 1"), 2u);
  EXPECT_EQ(FindAssignment(u":= 1"), 0u);
  EXPECT_EQ(FindAssignment(u"MsgBox \"a := b\""), std::u16string_view::npos);
  EXPECT_EQ(FindAssignment(u"MsgBox X"), std::u16string_view::npos);
}

// A line of a script's source as the compiler prepares it: the first line taken whole, trimmed and cut at
// its comment, then upper-cased outside its quoted texts; and the blanks in its brackets removed.
TEST(ScriptLinesTest, PreparedLinesTable) {
  const std::u16string longLine = u"x := " + std::u16string(5000, u'1');
  const struct {
    std::u16string source;
    std::u16string extracted;
    std::u16string upper;
  } cases[] = {
      // Trimming: leading blanks and tabs; trailing blanks, tabs and the CR of a CR LF.
      {u" \t x := 1 \t\r\ny := 2", u"x := 1", u"X := 1"},
      {u"x := 1", u"x := 1", u"X := 1"},  // no LF: taken whole
      {u"   \r\n", u"", u""},
      {u"", u"", u""},
      // Comments.
      {u"  ' the whole line", u"", u""},
      {u"\t'x := 1\n", u"", u""},
      {u"x := 1 ' set x", u"x := 1", u"X := 1"},
      {u"msgbox \"it's\" ' says it's", u"msgbox \"it's\"", u"MSGBOX \"it's\""},
      {u"x := \"a'b\" + y 'c", u"x := \"a'b\" + y", u"X := \"a'b\" + Y"},
      // The cut counts every quote, also ^": after a text holding ^" it is out of step and keeps the comment.
      {u"msgbox \"a^\"b\" 'x", u"msgbox \"a^\"b\" 'x", u"MSGBOX \"a^\"b\" 'X"},
      // Case: keywords and names upper-cased, quoted texts as written.
      {u"if \"abc\" = x", u"if \"abc\" = x", u"IF \"abc\" = X"},
      {u"x ^\"abc", u"x ^\"abc", u"X ^\"ABC"},  // ^" opens no text
      {u"msgbox \"Keep ^\"this^\" Case\" tail", u"msgbox \"Keep ^\"this^\" Case\" tail",
       u"MSGBOX \"Keep ^\"this^\" Case\" TAIL"},
      // A text ending in a caret (^^) or holding one before another character closes at its quote.
      {u"pair \"50^^\", \"Keep\" x", u"pair \"50^^\", \"Keep\" x", u"PAIR \"50^^\", \"Keep\" X"},
      {u"pair \"2^3\", \"Keep\"", u"pair \"2^3\", \"Keep\"", u"PAIR \"2^3\", \"Keep\""},
      // The whole first line, however long.
      {longLine + u"\nnext", longLine, u"X := " + std::u16string(5000, u'1')},
  };
  for (const auto& c : cases) {
    std::u16string line = ExtractScriptLine(c.source);
    EXPECT_EQ(line, c.extracted) << platform::toUtf8(c.source);
    UpperCaseOutsideQuotes(line);
    EXPECT_EQ(line, c.upper) << platform::toUtf8(c.source);
  }

  // Blanks go inside brackets, not inside the texts there, also after a text ending in a caret.
  const struct {
    const char16_t* text;
    const char16_t* removed;
  } brackets[] = {
      {u"F Tag[ \"a b\" ], X", u"F Tag[\"a b\"], X"},
      {u"F Tag[\"a^^\"], X[ \"b c\" ]", u"F Tag[\"a^^\"], X[\"b c\"]"},
      {u"F Tag[ \"a^\" b\" ]", u"F Tag[\"a^\" b\"]"},
  };
  for (const auto& b : brackets) {
    std::u16string text = b.text;
    RemoveBlanksInBrackets(text);
    EXPECT_EQ(text, b.removed) << platform::toUtf8(b.text);
  }
  EXPECT_EQ(CountArguments(u"\"50^^\", \"a,b\""), 2);
}

TEST(ScriptLinesTest, ArgumentsCountedOutsideQuotesAndBrackets) {
  const struct {
    const char16_t* text;
    int32_t count;
  } cases[] = {
      {u"", 0},
      {u"x", 1},
      {u"a, b, c", 3},
      {u"\"a, b\", c", 2},
      {u"Grid[1,2], 3", 2},
      {u"\"say ^\"hi, there^\"\", 1", 2},
      {u"^^, 1", 2},
      {u"(a, b)", 2},  // parentheses are not removed: a list of two stays two
  };
  for (const auto& c : cases) EXPECT_EQ(CountArguments(c.text), c.count);
}

TEST(ScriptLinesTest, QuotedTextLiterals) {
  std::u16string literal;
  EXPECT_TRUE(IsQuotedText(u"  \"a, b\", 2", &literal));
  EXPECT_EQ(literal, u"a, b");
  EXPECT_TRUE(IsQuotedText(u"\"say ^\"hi^\" ^^\"", &literal));
  EXPECT_EQ(literal, u"say \"hi\" ^");
  EXPECT_TRUE(IsQuotedText(u"\"a\" rest, 2", &literal));
  EXPECT_EQ(literal, u"a");
  EXPECT_FALSE(IsQuotedText(u"\"a\" \"b\"", &literal)) << "a second closing quote: not a literal";
  EXPECT_FALSE(IsQuotedText(u"\"open"));
  EXPECT_FALSE(IsQuotedText(u"Name"));
}

TEST(ScriptLinesTest, SignatureAlternatives) {
  const struct {
    const char16_t* signature;
    int32_t arguments;
    int32_t error;
    const char16_t* letters;
  } cases[] = {
      {u"x|xx", 2, 0, u"xx"},
      {u"x|xx", 1, 0, u"x"},
      {u"x|xx", 3, kScriptErrorArgumentCount, u""},
      {u"|w|wxx", 0, 0, u""},
      {u"|w|wxx", 3, 0, u"wxx"},
      {u"|w|wxx", 2, kScriptErrorArgumentCount, u""},
      {u"x", 0, kScriptErrorArgumentCount, u""},
      {u"", 0, 0, u""},
      {u"", 1, kScriptErrorNoArgumentsTaken, u""},
      // Only 24 characters are read: the alternative of 25 letters is not there.
      {u"xxxxxxxxxxxxxxxxxxxxxxxxx", 25, kScriptErrorArgumentCount, u""},
      {u"xxxxxxxxxxxxxxxxxxxxxxxxx", 24, 0, u"xxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  for (const auto& c : cases) {
    std::u16string letters = u"junk";
    EXPECT_EQ(ChooseSignatureAlternative(c.signature, c.arguments, &letters), c.error)
        << c.arguments;
    EXPECT_EQ(letters, c.letters);
  }
}

}  // namespace
}  // namespace hmi
