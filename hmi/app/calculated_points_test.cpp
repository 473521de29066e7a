// Calculated points in the main window: a created main window with the tag database of a project written
// by tools/projgen (its calculated tag Analog_Calc = "Analog_Plain * 2 + 1", and address texts given to
// further memory tags before the list is built), the list built by the start-up step, a test driver, and
// the tick thread stepped pass by pass on the simulated clock.
#include "hmi/expressions/calculated_points.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_calculated.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

namespace calculated_points_test {

using namespace hmi;
using namespace std::chrono_literals;

using main_frame_testing::StepPacer;

// Device values the next scan stores, with their statuses.
class TestDriver : public IDeviceServices {
 public:
  struct Value {
    std::u16string tag;
    double raw = 0;
    int32_t status = kTagStatusGood;
  };
  CMainFrame* frame = nullptr;
  std::vector<Value> next;
  void ReadDriverValues() override {
    for (const Value& v : next) {
      CTag* tag = frame->TagDatabase()->FindTag(v.tag);
      TagWriteValue value{};
      value.analog = v.raw;
      frame->StoreTagValue(*tag, kFieldValue, value, kStoreFromDriver, v.status);
    }
    next.clear();
  }
};

// Dependants of the calculated tags: script slots that count their triggers.
class CountingScripts : public IScriptServices {
 public:
  std::map<int32_t, int> triggers;
  void TriggerScriptSlot(int32_t kind) override { ++triggers[kind]; }
};

// The operator events the writes log.
class EventLog : public IRunTimeServices, public IAlarmServices {
 public:
  std::vector<std::u16string> events;
  void LogEvent(std::u16string_view text, double, int32_t) override { events.emplace_back(text); }
};

class CalculatedPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    platform::setDialogResponder(
        [this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
          boxes_.push_back(q.text);
          return platform::DialogAnswer{};
        });

    MainFrameServices services;
    services.devices = &driver_;
    services.scripts = &scripts_;
    services.runTime = &events_;
    services.alarms = &events_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    driver_.frame = frame_.get();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
  }
  void TearDown() override {
    StopTickThread();
    frame_.reset();
    SetTickPacer(nullptr);
    platform::setDialogResponder({});
    CStringTable::Free();
    FreePaths();
    platform::setClock(nullptr);
  }

  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  // Gives memory tags their expressions, then runs the start-up step that builds the list.
  void BuildPoints(std::initializer_list<std::pair<const char16_t*, const char16_t*>> addresses) {
    for (const auto& [name, address] : addresses) {
      CTag& tag = Tag(name);
      ASSERT_EQ(tag.GetKind(), kTagKindMemory);
      tag.SetAddress(address);
    }
    frame_->m_calculatedPoints.CreatePointList(*frame_);
    ASSERT_NE(frame_->m_calculatedPoints.pointList, nullptr);
  }
  void StartRunTime() { main_frame_testing::StartRunTime(*frame_, pacer_); }
  // One pass of the tick thread and the tick and scan it posted.
  void Pass() { main_frame_testing::TickPass(*frame_, pacer_); }
  // Writes a value as the operator does (a record of the pool, the operator flag).
  void OperatorWrite(CTag& tag, double value) {
    TagWriteRequest* request = tag.GetDataType() == kTagTypeDigital
                                   ? NewTagWriteDiscrete(tag.GetId(), kFieldValue, value != 0 ? 1 : 0)
                                   : NewTagWriteAnalog(tag.GetId(), kFieldValue, value);
    frame_->SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
  }

  platform::SimClock clock_;
  StepPacer pacer_;
  qztest::TempPanel panel_;
  TestDriver driver_;
  CountingScripts scripts_;
  EventLog events_;
  std::vector<std::u16string> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

// A calculated tag follows its inputs one tick after they change (a point that reads another point in
// the same tick), and neither the operator nor an immediate write changes it.
TEST_F(CalculatedPointsTest, PointsFollowTheirInputsOneTickLaterAndRefuseOperatorWrites) {
  CTag& plain = Tag(u"Analog_Plain");  // 12.5
  CTag& level = Tag(u"Analog_Level");  // 7.75
  CTag& calc = Tag(u"Analog_Calc");    // "Analog_Plain * 2 + 1", from the tag file
  CTag& chained = Tag(u"Analog_Degenerate");
  BuildPoints({{u"Analog_Degenerate", u"Analog_Calc + Analog_Level"}});
  EXPECT_EQ(frame_->m_calculatedPoints.pointList->GetCount(), 2);
  EXPECT_TRUE(calc.IsReadOnly());
  EXPECT_TRUE(chained.IsReadOnly());
  EXPECT_EQ(calc.GetStatus(), kTagStatusNoValueYet);  // no value until the run-time work starts
  calc.AddDependant(9100, 1);

  // The start of the run-time work evaluates every point once.
  StartRunTime();
  EXPECT_EQ(calc.GetValue(), 26.0);
  EXPECT_EQ(calc.GetStatus(), kTagStatusGood);
  Pass();
  EXPECT_DOUBLE_EQ(chained.GetValue(), 26.0 + 7.75);

  // An input written now: the points follow at the next tick, not before.
  const int triggersBefore = scripts_.triggers[9100];
  OperatorWrite(plain, 4.0);
  EXPECT_EQ(plain.GetValue(), 4.0);
  EXPECT_EQ(calc.GetValue(), 26.0);
  Pass();
  EXPECT_EQ(calc.GetValue(), 9.0);
  EXPECT_DOUBLE_EQ(chained.GetValue(), 9.0 + 7.75);
  EXPECT_EQ(scripts_.triggers[9100], triggersBefore + 1);  // the calculated tag's own dependants hear it
  OperatorWrite(level, 1.0);
  Pass();
  EXPECT_DOUBLE_EQ(chained.GetValue(), 10.0);

  // The operator cannot write a calculated tag, neither posted nor at once.
  OperatorWrite(calc, 100.0);
  EXPECT_EQ(WriteTagAnalogNow(*frame_, calc.GetId(), kFieldValue, 100.0, true), 0);
  EXPECT_EQ(WriteTagAnalogNow(*frame_, chained.GetId(), kFieldValue, 100.0, false), 0);
  Pass();
  EXPECT_EQ(calc.GetValue(), 9.0);
  EXPECT_DOUBLE_EQ(chained.GetValue(), 10.0);
  EXPECT_TRUE(calc.IsReadOnly());
  // Unchanged inputs: nothing moves.
  Pass();
  EXPECT_EQ(calc.GetValue(), 9.0);
  EXPECT_EQ(scripts_.triggers[9100], triggersBefore + 1);
}

// A constant expression is written once when the list is built: good status, read-only, and no tag
// hears of it again.
TEST_F(CalculatedPointsTest, ConstantPointIsWrittenOnceAtStartUp) {
  CTag& constant = Tag(u"Analog_Rate");
  BuildPoints({{u"Analog_Rate", u"42"}});
  EXPECT_EQ(constant.GetValue(), 42.0);
  EXPECT_EQ(constant.GetStatus(), kTagStatusGood);
  EXPECT_TRUE(constant.IsReadOnly());
  CCalculatedPointList& list = *frame_->m_calculatedPoints.pointList;
  int32_t listId = 0;
  for (int32_t id = 1; id <= list.GetCount(); ++id) {
    if (list.GetPoint(id)->GetTag() == &constant) listId = id;
  }
  ASSERT_GT(listId, 0);
  EXPECT_TRUE(list.GetPoint(listId)->GetExpression()->IsConstant());
  for (int32_t id = 0; id < frame_->TagDatabase()->GetCount(); ++id) {
    const CTagDependantEntry* entry =
        frame_->TagDatabase()->GetTag(id)->FindDependantEntry(kCalculatedPointDependant);
    if (!entry) continue;
    for (int32_t point : *entry) EXPECT_NE(point, listId);
  }
  StartRunTime();
  OperatorWrite(constant, 1.0);
  Pass();
  EXPECT_EQ(constant.GetValue(), 42.0);
}

// Digital points: a comparison gives 1 or 0; a quotient is written with its fraction dropped (and a
// value that is not a number as 0), and the digital tag stores 1 for any value but 0.
TEST_F(CalculatedPointsTest, DigitalPointsTakeTheWholePart) {
  CTag& level = Tag(u"Analog_Level");
  CTag& compare = Tag(u"Digital_Memory");
  CTag& quotient = Tag(u"#DataLogging");
  BuildPoints({{u"Digital_Memory", u"Analog_Level > 50"},
               {u"#DataLogging", u"Analog_Level / 3 + Analog_Level ^ 0.5"}});
  StartRunTime();
  struct Case {
    double level;
    double compare;
    double quotient;
  };
  const Case cases[] = {
      {60.0, 1, 1},  // 20 + 7.7
      {0.0, 0, 0},   // 0 / 3 is 0, 0 ^ 0.5 is 0
      {0.25, 0, 0},  // 0.083 + 0.5 = 0.58: the fraction goes
      {-4.0, 0, 0},  // -1.33 + NaN: not a number gives 0
      {4.0, 0, 1},   // 1.33 + 2 = 3.33 -> 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    OperatorWrite(level, c.level);
    Pass();
    EXPECT_EQ(compare.GetValue(), c.compare);
    EXPECT_EQ(quotient.GetValue(), c.quotient);
    EXPECT_EQ(quotient.GetStatus(), kTagStatusGood);
  }
}

// An input that goes bad marks the calculated tag bad once (its dependants hear it once) and keeps its
// value; good again, the status is cleared and the value written.
TEST_F(CalculatedPointsTest, BadInputMarksThePointBadOnce) {
  CTag& point = Tag(u"Analog_MinorPct");
  BuildPoints({{u"Analog_MinorPct", u"Analog_Scaled + 1"}});  // a device tag, raw 0..4095 -> 0..100
  point.AddDependant(9200, 1);
  driver_.next = {{u"Analog_Scaled", 4095, kTagStatusGood}};
  StartRunTime();
  Pass();  // the scan stores 100; the tick updates the point
  EXPECT_DOUBLE_EQ(point.GetValue(), 101.0);
  EXPECT_EQ(point.GetStatus(), kTagStatusGood);
  const int heard = scripts_.triggers[9200];

  driver_.next = {{u"Analog_Scaled", 0, kTagStatusUnavailable}};
  Pass();
  EXPECT_EQ(point.GetStatus(), kCalculatedPointBadStatus);
  EXPECT_DOUBLE_EQ(point.GetValue(), 101.0);
  EXPECT_EQ(scripts_.triggers[9200], heard + 1);
  // Still bad, another value: no new transition.
  driver_.next = {{u"Analog_Scaled", 2048, kTagStatusUnavailable}};
  Pass();
  EXPECT_EQ(point.GetStatus(), kCalculatedPointBadStatus);
  EXPECT_DOUBLE_EQ(point.GetValue(), 101.0);
  EXPECT_EQ(scripts_.triggers[9200], heard + 1);
  EXPECT_TRUE(point.IsReadOnly());
  // The operator's write neither changes the value nor makes the bad point good.
  OperatorWrite(point, 5.0);
  Pass();
  EXPECT_EQ(point.GetStatus(), kCalculatedPointBadStatus);
  EXPECT_DOUBLE_EQ(point.GetValue(), 101.0);

  // Good again with the value it had: the status change alone reaches the dependants.
  driver_.next = {{u"Analog_Scaled", 4095, kTagStatusGood}};
  Pass();
  EXPECT_EQ(point.GetStatus(), kTagStatusGood);
  EXPECT_DOUBLE_EQ(point.GetValue(), 101.0);
  EXPECT_EQ(scripts_.triggers[9200], heard + 2);
  driver_.next = {{u"Analog_Scaled", 0, kTagStatusGood}};
  Pass();
  EXPECT_DOUBLE_EQ(point.GetValue(), 1.0);
  EXPECT_TRUE(point.IsReadOnly());
}

// An expression that does not compile is reported once, while the list is built; the tag stays an
// ordinary tag that the operator may write, and the other points are built.
TEST_F(CalculatedPointsTest, PointThatDoesNotCompileIsReportedAndStaysWritable) {
  CTag& broken = Tag(u"Analog_Range");
  CTag& unknown = Tag(u"Analog_Rate");
  BuildPoints({{u"Analog_Range", u"Analog_Plain +"}, {u"Analog_Rate", u"Analog_Plian * 2"}});
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0], platform::formatText(CStringTable::Get(kTextCalculatedPointFailed), u"Analog_Plain +",
                                            u"Analog_Range"));
  EXPECT_EQ(boxes_[1], platform::formatText(CStringTable::Get(kTextCalculatedPointFailed),
                                            u"Analog_Plian * 2", u"Analog_Rate"));
  EXPECT_EQ(frame_->m_calculatedPoints.pointList->GetCount(), 1);  // Analog_Calc
  EXPECT_FALSE(broken.IsReadOnly());
  EXPECT_FALSE(unknown.IsReadOnly());
  EXPECT_EQ(Tag(u"Analog_Plain").FindDependantEntry(kCalculatedPointDependant)->count, 1);

  StartRunTime();
  OperatorWrite(broken, 55.0);
  OperatorWrite(Tag(u"Analog_Plain"), 1.0);
  Pass();
  EXPECT_EQ(broken.GetValue(), 55.0);
  EXPECT_EQ(Tag(u"Analog_Calc").GetValue(), 3.0);
  EXPECT_EQ(boxes_.size(), 2u);
  // The list answers nothing for ids it does not hold.
  CCalculatedPointList& list = *frame_->m_calculatedPoints.pointList;
  EXPECT_EQ(list.Update(0), 0);
  EXPECT_EQ(list.Update(2), 0);
  EXPECT_EQ(list.GetPoint(2), nullptr);
}

// The immediate writes store at once, through the same handler as the write messages; with the operator
// flag the write is logged as the operator's.
TEST_F(CalculatedPointsTest, ImmediateWritesStoreAtOnce) {
  frame_->m_alarms.eventLogging = 1;
  CTag& analog = Tag(u"Analog_Plain");
  CTag& digital = Tag(u"Digital_Memory");
  CTag& text = Tag(u"Text_Quoted");
  EXPECT_EQ(WriteTagAnalogNow(*frame_, analog.GetId(), kFieldValue, 42.5, false), 0);
  EXPECT_EQ(analog.GetValue(), 42.5);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(WriteTagDiscreteNow(*frame_, digital.GetId(), kFieldValue, 1, true), 0);
  EXPECT_EQ(digital.GetValue(), 1.0);
  EXPECT_EQ(events_.events.size(), 1u);
  const char16_t* hello = u"hello";
  EXPECT_EQ(WriteTagTextNow(*frame_, text.GetId(), kFieldValue, hello, true), 0);
  EXPECT_EQ(std::u16string(text.GetText()), u"hello");
  EXPECT_EQ(events_.events.size(), 2u);
  // A sub-field, and a record that does not fit its tag (left to the handler's checks).
  EXPECT_EQ(WriteTagAnalogNow(*frame_, analog.GetId(), kFieldHiLmt, 80.0, false), 0);
  EXPECT_EQ(WriteTagAnalogNow(*frame_, text.GetId(), kFieldValue, 1.0, false), 0);
  EXPECT_EQ(std::u16string(text.GetText()), u"hello");
  EXPECT_EQ(WriteTagAnalogNow(*frame_, 99999, kFieldValue, 1.0, true), 0);
}

}  // namespace calculated_points_test

namespace calculated_points_test {

// A point over an indexed tag: a change of the selected element reaches the indexed tag through its
// dependant entry 8000 and the point over it; a change of the index selects another element.
TEST_F(CalculatedPointsTest, PointOverAnIndexedTagFollowsTheSelectedElement) {
  CTag& indexed = Tag(u"Level[Sel]");
  CTag& sel = Tag(u"Sel");  // 1: Level[01]
  CTag& point = Tag(u"Analog_Rate");
  ASSERT_TRUE(indexed.IsIndexed());
  ASSERT_NE(indexed.FindDependantEntry(kDependantIndexed), nullptr);
  BuildPoints({{u"Analog_Rate", u"Level[Sel] * 10"}});
  StartRunTime();
  EXPECT_EQ(point.GetValue(), 1010.0);

  indexed.AddDependant(9101, 1);
  OperatorWrite(Tag(u"Level[01]"), 5.0);
  EXPECT_EQ(indexed.GetValue(), 5.0);
  Pass();
  Pass();
  EXPECT_EQ(point.GetValue(), 50.0);
  EXPECT_GE(scripts_.triggers[9101], 1);  // the indexed tag itself was queued as changed

  // Another element changes: the indexed tag hears of it too, the point keeps its value.
  const int before = scripts_.triggers[9101];
  OperatorWrite(Tag(u"Level[02]"), 7.0);
  Pass();
  Pass();
  EXPECT_GT(scripts_.triggers[9101], before);
  EXPECT_EQ(point.GetValue(), 50.0);

  // The index selects Level[02].
  OperatorWrite(sel, 2.0);
  Pass();
  Pass();
  EXPECT_EQ(point.GetValue(), 70.0);
}

}  // namespace calculated_points_test
