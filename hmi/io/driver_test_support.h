// Tests of the driver host: a panel folder with a Drivers folder that holds the fake driver plug-ins and the
// control-link plug-in (links to the files of the bin folder), a project folder, and the driver host's
// messages captured instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/io/driver_binding.h"
#include "hmi/io/driver_manager.h"
#include "hmi/io/fake_driver_testing.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::io::testing {

class DriverHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path drivers = panel_.root() / "Drivers";
    std::filesystem::create_directories(drivers);
    std::filesystem::create_directories(panel_.root() / "Project");
    for (const char* name : {"KDV00303", "KDV09001", "KDV09002", "KDV09003"}) {
      const std::filesystem::path built = qztest::binDir() / (std::string(name) + ".so");
      ASSERT_TRUE(std::filesystem::exists(built)) << built;
      std::filesystem::create_symlink(built, drivers / (std::string(name) + ".dll"));
    }
    // The settings library that the control link's set-up loads from its own folder.
    std::filesystem::create_symlink(qztest::binDir() / "DrvdiagCE.so", drivers / "DrvdiagCE.so");
    ASSERT_TRUE(hmi::ReadProjectFolder(u"\\Project"));
    previousSink_ = SetDriverMessageSink([this](const DriverMessage& m) { messages_.push_back(m); });
    CDriverManager::SetDriverFolderForTests(u"\\Drivers\\");
  }

  void TearDown() override {
    SetDriverMessageSink(previousSink_);
    CDriverManager::SetDriverFolderForTests(u"");
    FreeDriverList();
  }

  // The scripted state of a fake plug-in; the fixture keeps the file loaded for the whole test.
  FakeDriverState* Fake(const char16_t* name) {
    auto it = fakes_.find(name);
    if (it == fakes_.end()) {
      std::string error;
      platform::Module m = platform::Module::load(std::u16string(u"\\Drivers\\") + name + u".dll", {}, &error);
      EXPECT_TRUE(m.loaded()) << error;
      it = fakes_.emplace(name, std::move(m)).first;
    }
    auto state = it->second.find<FakeDriverStateFn>("FakeDriverStateOf");
    return state ? state() : nullptr;
  }

  // Writes the project's Driver.txt and loads it.
  void WriteDriverList(const std::vector<DriverListEntry>& entries) {
    {
      hmi::CProjectFileWriter out(u"\\Project\\Driver.txt", hmi::kOpenWrite | hmi::kOpenCreateAlways, 0);
      out.WriteInt(100).WriteInt(static_cast<int32_t>(entries.size()));
      for (const auto& e : entries) out.WriteString(e.name).WriteInt(e.driverId).WriteString(e.initString).WriteString(e.setupPath);
    }
    std::u16string error;
    ASSERT_TRUE(LoadDriverList({}, &error)) << platform::toUtf8(error);
  }

  std::string Messages() const {
    std::string all;
    for (const auto& m : messages_) all += std::to_string(m.textId) + ": " + platform::toUtf8(m.text) + "\n";
    return all;
  }

  qztest::TempPanel panel_;
  std::map<std::u16string, platform::Module> fakes_;
  std::vector<DriverMessage> messages_;
  DriverMessageSink previousSink_;
};

}  // namespace hmi::io::testing
