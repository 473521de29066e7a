// The fixture of the panel view's gesture and slider tests: the panel "Input" that
// tools/projgen/input_project.py writes (sliders on SliderX and SliderY at 40, a momentary button on the digital
// Jog, a touch target on the digital Lamp, a slider along both axes), a script engine that records the scripts it
// runs, and gesture records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_fixture_testing.h"
#include "hmi/panels/touch_script.h"
#include "hmi/tags/tag.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi::panel_view_testing {

// Records the scripts it runs; `running` stands for scripts in the run table of kinds 0, 1 and 5.
class RecordingScriptEngine : public IPanelScriptEngine {
 public:
  void Run(CScript& script) override { runs.push_back(platform::toUtf8(script.GetText())); }
  bool HasRunningScripts() const override { return running; }
  std::vector<std::string> runs;
  bool running = false;
};

class InputPanelTest : public ViewPanelTest {
 protected:
  void SetUp() override {
    ViewPanelTest::SetUp();
    for (const char16_t* name : {u"SliderX", u"SliderY", u"Jog", u"Lamp"}) {
      auto tag = std::make_unique<CTag>(name);
      const bool digital = name[0] == u'J' || name[0] == u'L';
      tag->SetDataType(digital ? kTagTypeDigital : kTagTypeAnalog);
      tag->SetKind(kTagKindMemory);
      tags_.InsertTag(std::move(tag));
    }
    tags_.BindGroups(nullptr);
    Set(u"SliderX", 40.0);
    Set(u"SliderY", 40.0);
    host_.writeTags = &tags_;
    scriptEngine_ = &engine_;
  }

  CPanelView& OpenInput() {
    OpenPanel("Input");
    return MakeView();
  }

  double Value(const char16_t* tag) { return tags_.FindExact(tag)->GetValue(); }
  int32_t TagId(const char16_t* tag) { return tags_.FindExact(tag)->GetId(); }

  static platform::GestureInfo Gesture(uint32_t id, int32_t x, int32_t y, uint64_t arguments = 0,
                                       uint32_t flags = 0) {
    platform::GestureInfo g;
    g.id = id;
    g.flags = flags;
    g.location = {x, y};
    g.arguments = arguments;
    return g;
  }
  // A pan message of two fingers `distance` pixels apart (0: one finger).
  static platform::GestureInfo Pan(int32_t x, int32_t y, uint32_t distance, bool first = false) {
    return Gesture(platform::kGesturePan, x, y, static_cast<uint64_t>(distance) << 32,
                   first ? platform::kGestureFlagBegin : 0);
  }
  static platform::GestureInfo Flick(uint32_t direction) {
    return Gesture(platform::kGestureFlick, 100, 100, static_cast<uint64_t>(direction) << 48);
  }

  RecordingScriptEngine engine_;
};

}  // namespace hmi::panel_view_testing
