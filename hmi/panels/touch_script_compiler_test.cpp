// Touch scripts compiled by the line-script compiler: validation logs a broken script's first error with
// the text of its line, and a script that compiles becomes the record's touch script.
#include "hmi/panels/touch_script_compiler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/script_lines.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"

namespace hmi {
namespace {

// Supplies the one function line that makes MsgBox known to the compiler; the script of the
// successful case calls it.
class FakeFunctionList : public IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return {u"MsgBox,s,102,0"}; }
};

// Installs the line-script compiler for the whole process and runs validation against two tags.
// The compiler holds a pointer to functions_, so TearDown must put the previous one back before
// the fixture is destroyed. The name tables are reset on both sides because the function table is
// built on the first compile and would otherwise outlast the test.
class TouchScriptCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    // The compile errors' texts are ids of the outside library: a missing one only shows a notice.
    platform::setDialogResponder([](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
      return platform::DialogAnswer{};
    });
    ResetScriptNameTables();
    for (const auto& [name, type] : {std::pair{u"Level", kTagTypeAnalog}, std::pair{u"Pump", 0}}) {
      auto tag = std::make_unique<CTag>(std::u16string_view(name));
      tag->SetDataType(type);
      tags_.InsertTag(std::move(tag));
    }
    tags_.BindGroups(nullptr);
    previous_ = SetTouchScriptCompiler(LineScriptTouchCompiler(&functions_));
    ResetConfigErrorLog();
  }
  void TearDown() override {
    SetTouchScriptCompiler(std::move(previous_));
    DestroyConfigErrorLog();
    ResetScriptNameTables();
    platform::setDialogResponder(nullptr);
    CStringTable::Free();
  }

  // Switches on the touch action only, so the validation result depends on the script alone.
  static void TouchScript(CAnimationData& data, int32_t action, std::u16string text, int32_t host = 0) {
    data.objectId = 7;
    data.SetOn(kAnimTouchAction, true);
    data.touchAction.action = action;
    data.touchAction.scriptText = std::move(text);
    data.touchAction.scriptHost = host;
  }

  FakeFunctionList functions_;
  CTagDatabase tags_;
  TouchScriptCompiler previous_;
};

TEST_F(TouchScriptCompilerTest, BrokenScriptIsLoggedWithItsLine) {
  CAnimationData data;
  // The third line lacks the right side of its comparison; the two lines before it are valid, so
  // the log must pick out the right one.
  TouchScript(data, 5, u"Level := 1\r\nPump := 0\r\nIF Level >\r\nENDIF\r\n");
  EXPECT_EQ(ValidateObjectAnimations(&tags_, 1, data.objectId, data, 12, nullptr), kValidationNoneUsable);
  ASSERT_EQ(GetConfigErrorCount(), 1);
  const std::u16string line = GetConfigErrorLine(0);
  // The 12 passed to validation opens the log line, padded to five digits and followed by a tab.
  EXPECT_EQ(line.substr(0, 6), u"00012\t");
  EXPECT_NE(line.find(u"\tIF Level >\t"), std::u16string::npos) << "the subject is the failing line";
  EXPECT_FALSE(data.IsOn(kAnimTouchAction));
  EXPECT_EQ(data.touchScript, nullptr);
}

TEST_F(TouchScriptCompilerTest, ScriptThatCompilesBecomesTheTouchScript) {
  CAnimationData data;
  TouchScript(data, 6, u"Level := Level + 1\nMsgBox \"pressed\"\n");
  EXPECT_EQ(ValidateObjectAnimations(&tags_, 1, data.objectId, data, 12, nullptr), kValidationOk);
  EXPECT_EQ(GetConfigErrorCount(), 0);
  ASSERT_NE(data.touchScript, nullptr);
  EXPECT_EQ(data.touchScript->GetKind(), kTouchScriptKindCode6);
  // Validation adds a flag to the action code, so later code must mask it out before comparing
  // with 6.
  EXPECT_EQ(data.touchAction.action, 6 | kTouchActionCompiled);
}

TEST_F(TouchScriptCompilerTest, TouchScriptsRunOnRequestAndHostScriptsAreNotCompiled) {
  const TouchScriptCompiler compile = LineScriptTouchCompiler(&functions_);
  TouchScriptDefinition definition;
  definition.body = u"Level := 1\nSLEEP 1\n";
  TouchScriptBuild build = compile(definition, &tags_, 5, nullptr);
  EXPECT_EQ(build.errorCode, kScriptErrorSleepNotAllowed);
  EXPECT_EQ(build.errorLine, 1);
  // The same body now gives no error, because a host script is kept without a compile; an instance
  // is still returned.
  definition.hostFlag = 1;
  build = compile(definition, &tags_, 5, nullptr);
  EXPECT_EQ(build.errorCode, 0);
  ASSERT_NE(build.script, nullptr);
  EXPECT_TRUE(build.script->RunsInScriptHost());
}

}  // namespace
}  // namespace hmi
