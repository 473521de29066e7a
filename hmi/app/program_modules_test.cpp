/*
 * Checks the program-wide start and clean-up by the names of the steps they report. The fixture
 * records each name through the trace hook, and the tests compare the record with a fixed list, so
 * a step added, dropped or moved fails here. Factories, texts and the resource folder are
 * process-wide, which is why the fixture resets them around each test.
 */
#include "hmi/app/program_modules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/app/screen_objects.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_object.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"

namespace program_modules_test {

using namespace hmi;

class ProgramModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearObjectFactories();
    // The name is copied into a string, as the view need not outlive the call.
    SetProgramModulesTrace([this](std::string_view step) { steps_.emplace_back(step); });
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it goes before the fixture does.
    SetProgramModulesTrace(nullptr);
    platform::setResourceFolder({});
    CStringTable::Free();
    ClearObjectFactories();
  }
  std::vector<std::string> steps_;
};

TEST_F(ProgramModulesTest, RegistrationInOrderAndFactoriesStayWithoutTexts) {
  EXPECT_TRUE(InitProgramModules());
  EXPECT_TRUE(CStringTable::IsLoaded());
  EXPECT_EQ(steps_, (std::vector<std::string>{"register alarm display", "create trend table", "register trend",
                                              "create historical trend table", "register historical trend",
                                              "load texts", "register newer objects", "reset tick statistics"}));
  // The four factories in registration order: each answers its own ids only.
  EXPECT_EQ(RegisteredObjectFactoryCount(), 4);
  // The trend objects are built: the real-time one known by its type, the historical one by its kind.
  std::unique_ptr<CGraphicItem> trend(CGraphicObjectFactory::Create(type_id::kTrend));
  std::unique_ptr<CGraphicItem> history(CGraphicObjectFactory::Create(type_id::kHistoricalTrend));
  // Fatal, because the checks below dereference both pointers.
  ASSERT_NE(trend, nullptr);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(trend->GetType(), type_id::kTrend);
  EXPECT_EQ(dynamic_cast<CGraphicObject&>(*history).GetKind(), type_id::kHistoricalTrend);
  EXPECT_EQ(CreateTrendObject(type_id::kHistoricalTrend), nullptr);
  EXPECT_EQ(CreateHistoricalTrendObject(type_id::kTrend), nullptr);
  FreeProgramModules();
  EXPECT_FALSE(CStringTable::IsLoaded());

  // Without the text library the registration fails, the factories registered all the same.
  qztest::TempPanel panel;
  // The new temporary folder holds no text library, so the load fails; TearDown sets the folder
  // back.
  platform::setResourceFolder(panel.root());
  // Emptied so that the count below comes from the failing run alone.
  ClearObjectFactories();
  EXPECT_FALSE(InitProgramModules());
  // The fourth factory is registered after the texts load, so 4 also shows that the failed load
  // does not end the sequence early.
  EXPECT_EQ(RegisteredObjectFactoryCount(), 4);
}

TEST_F(ProgramModulesTest, CleanUpRunsInOrderAndToleratesAnEarlyStop) {
  // Nothing was set up: every step copes, also twice.
  FreeProgramModules();
  const std::vector<std::string> order = {
      "alarm folder",         "app strings",        "trend table",         "historical trend table",
      "function names",       "dialog positions",   "device table",        "script library tables",
      "project paths",        "data log texts",     "texts",               "panel network texts",
      "screen object names",  "paths",              "script objects",      "user list",
      "tick thread",          "window list",        "language",            "alarm history objects"};
  EXPECT_EQ(steps_, order);
  // Without this the second run would append to the first, giving 40 names against the 20
  // expected.
  steps_.clear();
  FreeProgramModules();
  EXPECT_EQ(steps_, order);
  EXPECT_EQ(GetProjectFolder(), std::u16string());
}

}  // namespace program_modules_test
