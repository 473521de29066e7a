// The run-script messages carry records of the sender's process: posted by another process (qzwin, a real
// second process) they are refused at the process boundary and run nothing, while the same messages from
// this process run their scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_scripts.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace main_frame_scripts_remote_test {

using namespace hmi;
using namespace std::chrono_literals;

class RemoteRunScriptTest : public main_frame_testing::RemoteMainFrameTest {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    auto database = std::make_unique<CTagDatabase>();
    auto done = std::make_unique<CTag>(u"Done");
    done->SetDataType(kTagTypeAnalog);
    database->InsertTag(std::move(done));
    auto idle = std::make_unique<CTag>(u"#IdleTime");
    idle->SetDataType(kTagTypeAnalog);
    database->InsertTag(std::move(idle));
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(1);
    frame_->m_scripts.scripts->CreateScriptEngine();
  }
  double Done() const { return frame_->TagDatabase()->FindTag(u"Done")->GetValue(); }
  int Post(const std::vector<std::string>& numbers) { return main_frame_testing::PostFromOtherProcess(numbers); }
};

TEST_F(RemoteRunScriptTest, AnotherProcessCannotRunOrStopScripts) {
  // A number as lParam would be read as a record's address: each of the three is refused (qzwin's exit 1).
  for (const char* message : {"0x87E", "0x87F", "0x880"}) {
    EXPECT_EQ(Post({message, "0", "4096"}), 1) << message;
    EXPECT_EQ(Post({message, "0", "0"}), 1) << message;
  }
  EXPECT_EQ(Done(), 0.0);
  EXPECT_EQ(frame_->m_scriptHost->RequestScriptCount(), 0u);

  // From this process the same messages run and stop scripts.
  ScriptRunRequest run;
  run.text = u"Done := 4\r\n";
  EXPECT_EQ(frame_->SendMessage(WMR_RUNSCRIPT, 0, reinterpret_cast<platform::LParam>(&run)), 1);
  EXPECT_EQ(run.done, 1);
  EXPECT_EQ(Done(), 4.0);
  ScriptRunRequest start;
  start.text = u"Done := Done + 1\r\n";
  start.period = 100;
  frame_->SendMessage(WMR_RUNSCRIPT2, 0, reinterpret_cast<platform::LParam>(&start));
  ASSERT_NE(start.instance, 0u);
  EXPECT_EQ(frame_->m_scriptHost->RequestScriptCount(), 1u);
  // Its number posted from outside stops nothing.
  EXPECT_EQ(Post({"0x880", "0", std::to_string(start.instance)}), 1);
  EXPECT_EQ(frame_->m_scriptHost->RequestScriptCount(), 1u);
  ScriptRunRequest stop;
  stop.instance = start.instance;
  EXPECT_EQ(frame_->SendMessage(WMR_STOPSCRIPT, 0, reinterpret_cast<platform::LParam>(&stop)), 1);
  EXPECT_EQ(frame_->m_scriptHost->RequestScriptCount(), 0u);
}

// WMR_ACTIVITY posted by another process (a press that a panel window of another process accepted) zeroes
// "#IdleTime" too: the write is the handler's own, not a record of the sender's, so the write path's refusal
// of other processes' records does not keep it back.
TEST_F(RemoteRunScriptTest, ActivityPostedByAnotherProcessZeroesTheIdleTime) {
  frame_->m_systemTags.CreateSystemTags(*frame_);
  CTag& idle = *frame_->TagDatabase()->FindTag(u"#IdleTime");
  main_frame_testing::StoreFromDriver(*frame_, idle, 7.0);
  ASSERT_EQ(idle.GetValue(), 7.0);
  ASSERT_EQ(Post({std::to_string(WMR_ACTIVITY)}), 0);
  EXPECT_EQ(idle.GetValue(), 0.0);
}

}  // namespace main_frame_scripts_remote_test
