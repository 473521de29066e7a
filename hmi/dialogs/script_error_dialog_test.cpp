// The script error dialog: the group, owner, script and line, source line and error text that its
// controls show (read while the responder answers it), and the source line taken from a script's text.
#include "hmi/dialogs/script_error_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/text/utf.h"

namespace script_error_dialog_test {

using namespace hmi;
using platform::WindowId;

class ScriptErrorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
  void TearDown() override {
    platform::setDialogResponder({});
    CStringTable::Free();
  }
  // Shows the dialog and reads its controls 299-303 and its template while it is open.
  std::map<int, std::string> Show(int32_t group, std::u16string_view owner, int32_t errorLine,
                                  std::u16string_view text, int32_t errorId) {
    std::map<int, std::string> shown;
    platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      shown[0] = q.templateId.isNumber() ? std::to_string(q.templateId.number()) : "";
      const WindowId dialog = platform::findWindow(u"#32770", q.caption);
      for (int id = kScriptErrorGroup; id <= kScriptErrorText; ++id) {
        shown[id] = platform::toUtf8(platform::getDlgItemText(dialog, id));
      }
      platform::DialogAnswer answer;
      answer.button = platform::kIdOk;
      return answer;
    });
    EXPECT_EQ(ShowScriptErrorDialog(platform::kNoWindow, group, owner, u"Pump", errorLine, text, errorId),
              platform::kIdOk);
    return shown;
  }
};

std::string Library(uint32_t id) { return platform::toUtf8(DialogLibraryText(id)); }

// The line shown is the error line + 1; the source line is that line of the text without its line end.
TEST_F(ScriptErrorDialogTest, ShowsWhereTheCompileStopped) {
  const std::u16string text = u"DECLARE N\r\nN := N + 1\r\nIF N > \r\nENDIF\r\n";
  std::map<int, std::string> shown = Show(1, u"Boiler", 2, text, 7210);
  EXPECT_EQ(shown[0], "298");
  EXPECT_EQ(shown[kScriptErrorGroup], Library(kTextScriptGroupBase + 1));
  EXPECT_EQ(shown[kScriptErrorOwner], "Boiler");
  EXPECT_EQ(shown[kScriptErrorWhere], "Script Pump, line 3");
  EXPECT_EQ(shown[kScriptErrorSource], "IF N > ");
  EXPECT_EQ(shown[kScriptErrorText], Library(7210));
  EXPECT_FALSE(shown[kScriptErrorText].empty());

  shown = Show(0, u"Application", 0, u"GOTO %NOWHERE", 7213);
  EXPECT_EQ(shown[kScriptErrorGroup], Library(kTextScriptGroupBase));
  EXPECT_NE(shown[kScriptErrorGroup], Library(kTextScriptGroupBase + 1));
  EXPECT_EQ(shown[kScriptErrorOwner], "Application");
  EXPECT_EQ(shown[kScriptErrorWhere], "Script Pump, line 1");
  EXPECT_EQ(shown[kScriptErrorSource], "GOTO %NOWHERE");
}

TEST(ScriptSourceLine, TakesOneLineOfTheText) {
  const std::u16string longLine(1500, u'x');
  struct Case {
    std::u16string text;
    int32_t index;
    std::u16string expected;
  } cases[] = {
      {u"A\nB\nC", 0, u"A"},
      {u"A\nB\nC", 2, u"C"},
      {u"A\r\nB\r\n", 1, u"B"},
      {u"A\r\nB\r\n", 2, u""},          // after the last line end
      {u"A\nB", 5, u""},                // beyond the text
      {u"A\nB", -1, u""},
      {u"\n\n  X := 1  \n", 2, u"  X := 1  "},  // blanks stay as written
      {u"A\n" + longLine + u"\nB", 1, std::u16string(1024, u'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptSourceLine(c.text, c.index), c.expected) << platform::toUtf8(c.text) << " " << c.index;
  }
}

}  // namespace script_error_dialog_test
