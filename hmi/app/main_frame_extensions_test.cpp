// The extension libraries' commands 3000-3999 and WMR_FINDLIBRARY in a real main window, over two copies
// of the test extension library (extension_library_plugin_test.cpp) loaded by the real loader from the
// program folder: "Alpha.xje" in slot 0 and "Beta.xje" in slot 1. Each export writes its ordinal and the
// window it was given to a log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/expressions/script_names.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace main_frame_extensions_test {

namespace fs = std::filesystem;
using namespace hmi;

class ExtensionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    const fs::path program = platform::resolvePanelPath(std::u16string_view(GetProgramFolder()));
    fs::create_directories(program / "ScriptFunctions");
    fs::copy_file(qztest::binDir() / "Morvane.so", program / "ScriptFunctions/Morvane.xjs");
    fs::copy_file(qztest::binDir() / "hmi_test_extension_library_a.so", program / "Alpha.xje");
    fs::copy_file(qztest::binDir() / "hmi_test_extension_library_b.so", program / "Beta.xje");
    ::setenv("QZ_TEST_EXTENSION_LOG", Log().c_str(), 1);
    LoadScriptLibraries(1, 0);
    ASSERT_EQ(GetExtensionLibraryHandles(nullptr), 2);
    frame_ = std::make_unique<CMainFrame>(true, true, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    window_ = std::to_string(platform::toWParam(frame_->GetSafeHwnd()));
  }
  void TearDown() override {
    frame_.reset();
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    ResetScriptNameTables();
    ::unsetenv("QZ_TEST_EXTENSION_LOG");
    CStringTable::Free();
  }
  fs::path Log() const { return panel_.root() / "extension.log"; }
  std::string Take() {
    std::string text = fs::exists(Log()) ? qztest::readFile(Log()) : std::string();
    fs::remove(Log());
    return text;
  }

  qztest::TempPanel panel_;
  std::unique_ptr<CMainFrame> frame_;
  std::string window_;
};

// WMR_RUNLIBFUNCTION (posted, as the script function does) with module n >= 1 calls the help export
// (ordinal 51) of extension library n - 1 with the main window; a module without a library does nothing.
TEST_F(ExtensionCommandsTest, RunCommandOfAModuleCallsItsHelpExport) {
  const struct {
    platform::WParam module;
    std::string called;
  } cases[] = {{1, "A 51"}, {2, "B 51"}, {3, ""}, {0x7fffffff, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    ASSERT_TRUE(frame_->PostMessage(WMR_RUNLIBFUNCTION, c.module, reinterpret_cast<platform::LParam>(u"Pump 1")));
    platform::Message message;
    while (platform::peekMessage(&message)) {
      platform::translateMessage(message);
      platform::dispatchMessage(message);
    }
    EXPECT_EQ(Take(), c.called.empty() ? "" : c.called + " " + window_ + "\n");
  }
  // Its answer when sent: 1 when the export was there.
  EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 2, reinterpret_cast<platform::LParam>(u"x")), 1);
  EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 3, reinterpret_cast<platform::LParam>(u"x")), 0);
  Take();
}

// Slot (id - 3000) / 32, ordinal 100 + (id - 3000) % 32, with the main window's handle. An id whose slot
// holds no library or whose ordinal is not exported does nothing; the command that export 101 sends while
// it runs (3032) is dropped.
TEST_F(ExtensionCommandsTest, EachCommandCallsItsSlotsOrdinalWithTheMainWindow) {
  const struct {
    uint32_t id;
    std::string called;  // the export's library and ordinal, "" for none
  } cases[] = {
      {3000, "A 100"},     {3031, "A 131"}, {3032, "B 100"},
      {3033, "B 101"},     {3063, "B 131"}, {3002, ""},  // ordinal 102: not exported
      {3000 + 32 * 5, ""},                               // no sixth library
      {3999, ""},                                        // slot 31
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    frame_->SendMessage(platform::kMsgCommand, c.id, 0);
    EXPECT_EQ(Take(), c.called.empty() ? "" : c.called + " " + window_ + "\n");
  }
  EXPECT_EQ(frame_->m_scripts.extensionCommandBusy, 0);
}

// WMR_FINDLIBRARY: 1 + the index of the library of that name (any case), 0 for none.
TEST_F(ExtensionCommandsTest, FindLibraryAnswersOnePlusTheIndex) {
  const struct {
    const char16_t* name;
    platform::LResult answer;
  } cases[] = {{u"Alpha", 1}, {u"BETA", 2}, {u"beta", 2}, {u"Gamma", 0}, {u"", 0}, {u"Alpha.xje", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    EXPECT_EQ(frame_->SendMessage(WMR_FINDLIBRARY, 0, reinterpret_cast<platform::LParam>(c.name)), c.answer);
  }
  EXPECT_EQ(frame_->SendMessage(WMR_FINDLIBRARY, 0, 0), 0);
}

}  // namespace main_frame_extensions_test
