// The panel window's script seam over a real script engine: a panel's scripts wait for the engine's tick,
// touch scripts run at the press (a repeating one then waits in the periodic table), gesture scripts are
// begun at the panel's start and run on a gesture, and every stop takes the script out of its table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/panels/panel_window_scripts.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace hmi {
namespace {

class Owner : public IScriptOwner {
 public:
  scriptlib::ScriptHostWindow HostWindow() const override { return 1; }
  uint32_t Now() const override { return now; }
  void WriteTag(const TagWriteRequest&) override {}
  platform::LResult Send(uint32_t, platform::WParam, platform::LParam) override { return 0; }
  void ShowScriptError(int32_t, int32_t, int32_t, std::u16string_view name, int32_t) override {
    boxes.emplace_back(name);
  }
  uint32_t now = 5000;
  std::vector<std::u16string> boxes;
};

// A script that counts its runs in its local N.
std::unique_ptr<CScript> Counting(int32_t kind, int32_t requestFlag, uint32_t period = 100) {
  return MakeLineScript(u"Counting", u"DECLARE N\r\nN := N + 1\r\n", kind, static_cast<int32_t>(period), 0,
                        nullptr, requestFlag);
}
double Runs(const CScript& script) { return script.GetLocalValue(0); }

class PanelScriptSeam : public ::testing::Test {
 protected:
  void SetUp() override { SetGuiThread(); }
  Owner owner_;
  CTagDatabase tags_;
  CScriptEngine engine_{&owner_, nullptr, nullptr, nullptr};
  CPanelScriptEngine seam_{engine_, owner_, &tags_};
};

TEST_F(PanelScriptSeam, APanelsPeriodicScriptWaitsForTheTickAndLeavesWithTheStop) {
  std::unique_ptr<CScript> script = Counting(1, 0);
  ASSERT_EQ(script->GetErrorCode(), 0);
  EXPECT_FALSE(seam_.HasRunningScripts());
  seam_.Start(*script, &tags_);
  ASSERT_GE(script->GetSlot(), 0);
  EXPECT_TRUE(seam_.HasRunningScripts());
  EXPECT_EQ(Runs(*script), 0.0);  // not at once
  owner_.now += 100;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*script), 1.0);
  seam_.Stop(*script);
  EXPECT_EQ(script->GetSlot(), -1);
  EXPECT_FALSE(seam_.HasRunningScripts());
  owner_.now += 100;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*script), 1.0);
}

// Touch scripts are request scripts started with the start flag: a plain one (kind 4) runs at once and goes
// into no table; a repeating one (kind 5) runs at once and then on the ticks until its stop.
TEST_F(PanelScriptSeam, TouchScriptsRunAtThePressAndARepeatingOneUntilItsStop) {
  std::unique_ptr<CScript> once = Counting(4, 1);
  seam_.Start(*once, &tags_, 1);
  EXPECT_EQ(Runs(*once), 1.0);
  EXPECT_EQ(once->GetSlot(), -1);
  EXPECT_FALSE(seam_.HasRunningScripts());
  seam_.Start(*once, &tags_, 1);  // each press runs it again, from the beginning
  EXPECT_EQ(Runs(*once), 1.0);

  std::unique_ptr<CScript> repeating = Counting(5, 1);
  seam_.Start(*repeating, &tags_, 1);
  EXPECT_EQ(Runs(*repeating), 1.0);
  EXPECT_TRUE(seam_.HasRunningScripts());
  owner_.now += 100;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*repeating), 2.0);
  seam_.Stop(*repeating);
  EXPECT_FALSE(seam_.HasRunningScripts());
  owner_.now += 100;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*repeating), 2.0);

  // The start flag 0 (a hold's release starts its script later): a repeating script waits for the tick.
  std::unique_ptr<CScript> later = Counting(5, 1);
  seam_.Start(*later, &tags_, 0);
  EXPECT_EQ(Runs(*later), 0.0);
  owner_.now += 100;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*later), 1.0);
  seam_.Stop(*later);
  EXPECT_TRUE(owner_.boxes.empty());
}

// Gesture scripts are begun when the panel starts, never ticked, and run once per gesture; one that was
// stopped (or never started) does not run.
TEST_F(PanelScriptSeam, GestureScriptsRunOnlyOnTheirGesturesWhileStarted) {
  std::unique_ptr<CScript> flick = Counting(6, 0);
  seam_.Run(*flick);
  EXPECT_EQ(Runs(*flick), 0.0);
  seam_.Start(*flick, &tags_);
  ASSERT_GE(flick->GetSlot(), 0);
  EXPECT_FALSE(seam_.HasRunningScripts());  // the gesture table is not the periodic one
  owner_.now += 1000;
  engine_.Tick(owner_.now);
  EXPECT_EQ(Runs(*flick), 0.0);
  seam_.Run(*flick);
  seam_.Run(*flick);
  EXPECT_EQ(Runs(*flick), 2.0);
  seam_.Stop(*flick);
  EXPECT_EQ(engine_.GestureTable().Count(), 0);
  seam_.Run(*flick);
  EXPECT_EQ(Runs(*flick), 2.0);
}

}  // namespace
}  // namespace hmi
