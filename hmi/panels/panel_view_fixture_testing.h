// The fixture of the panel view's tests: the panels that testdata/make_view_panels.py writes (the build
// puts them in QZ_VIEW_PANELS_DIR), opened as real CPanel objects over a tag database with the analog
// tags Move, Color, Show, Level and Shift, and a view over a canvas window and a recording host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::panel_view_testing {

inline constexpr int32_t kViewPanelId = 9;
// The background of the generated panels.
inline constexpr platform::ColorRef kViewPanelGrey = platform::rgb(192, 192, 192);

// A panel-file host whose panels have `scripts` line scripts ("s0", "s1", ...), of the given kinds.
class ViewFileHost : public IPanelFileHost {
 public:
  std::vector<std::unique_ptr<CScript>> LoadPanelScripts(std::u16string_view, std::u16string_view) override {
    std::vector<std::unique_ptr<CScript>> made;
    for (int i = 0; i < scripts; ++i) {
      made.push_back(
          MakeLineScript(u"", u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 0, 1000, 0, nullptr, 0));
      if (static_cast<size_t>(i) < kinds.size()) made.back()->SetKind(kinds[static_cast<size_t>(i)]);
    }
    return made;
  }
  int scripts = 0;
  // The kinds of the first scripts (the others are of kind 0).
  std::vector<int32_t> kinds;
};

class ViewPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    previousBoxes_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    PanelOffscreenSurface::Instance().ResetForTesting();
    for (const char16_t* name : {u"Move", u"Color", u"Show", u"Level", u"Shift"}) {
      auto tag = std::make_unique<CTag>(name);
      tag->SetDataType(kTagTypeAnalog);
      tag->SetKind(kTagKindMemory);
      tags_.InsertTag(std::move(tag));
    }
    tags_.BindGroups(nullptr);
    Set(u"Show", 1.0);
  }
  void TearDown() override {
    view_.reset();
    panel_.reset();
    DestroyConfigErrorLog();
    PanelOffscreenSurface::Instance().ResetForTesting();
    SetMessageBoxSuppression(previousBoxes_);
  }

  // Opens the generated panel `name` ("View" or "Broken") as panel_.
  CPanel& OpenPanel(const std::string& name) {
    const std::filesystem::path source = std::filesystem::path(QZ_VIEW_PANELS_DIR) / (name + ".txt");
    std::filesystem::copy_file(source, root_.root() / (name + ".txt"),
                               std::filesystem::copy_options::overwrite_existing);
    panel_ = std::make_unique<CPanel>(fileHost_, u"\\" + platform::fromUtf8(name) + u".txt");
    EXPECT_TRUE(panel_->Open()) << name;
    EXPECT_TRUE(panel_->LastReadGood()) << name;
    return *panel_;
  }

  // A view over panel_, created (OnCreate) unless asked otherwise.
  CPanelView& MakeView(bool create = true) {
    view_ = std::make_unique<CPanelView>(window_, host_, panel_->name, *panel_, &tags_, nullptr, scriptEngine_,
                                         u"operator", kViewPanelId);
    if (create) view_->OnCreate();
    return *view_;
  }

  void Set(const char16_t* tag, double value) { tags_.FindExact(tag)->SetValue(value); }
  void SetStatus(const char16_t* tag, int32_t status) { tags_.FindExact(tag)->SetStatus(status); }

  CGraphicObject& Object(int32_t id) { return *panel_->Binding(id)->object; }

  static platform::ColorRef Rgb(int r, int g, int b) { return platform::rgb(r, g, b); }

  qztest::TempPanel root_;
  ViewFileHost fileHost_;
  IPanelScriptEngine* scriptEngine_ = nullptr;
  CTagDatabase tags_;
  CanvasWindow window_{320, 240};
  RecordingHost host_;
  std::unique_ptr<CPanel> panel_;
  std::unique_ptr<CPanelView> view_;
  MessageBoxSuppression previousBoxes_ = nullptr;
};

}  // namespace hmi::panel_view_testing
