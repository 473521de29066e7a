// For the web extensions' end-to-end tests: Runtime on a generated project (testdata/make_points_project.py:
// Tank1, Pump, Label, Tank_Level) and the real VexilServer with its web server on port 8080 and the
// extensions in its extension folder, on a scratch panel root, in the private network of the calling
// child process. Requests go through curl, or through testdata/monitor_client.py.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "remote/server/vexil_server.h"
#include "remote/server/vexil_settings.h"

namespace qxg::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr char kWebBase[] = "http://127.0.0.1:8080/qxg/";

inline fs::path ExtensionTestData() { return qztest::sourceDir() / "web" / "QXGVantorDataServer" / "testdata"; }

// The body of a GET (curl's output), or of a POST when `body` is given.
inline std::string Request(const std::string& path, const std::optional<std::string>& body = std::nullopt) {
  std::vector<std::string> args = {"curl", "-s", "--max-time", "30"};
  if (body) args.insert(args.end(), {"--data-binary", *body});
  args.push_back(std::string(kWebBase) + path);
  return qztest::runProgram("/usr/bin/env", args, 40s).out;
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The threads of a process.
inline size_t ThreadCount(pid_t pid) {
  std::error_code error;
  size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error))
    ++n;
  return n;
}

class WebRuntime {
 public:
  // Starts both programs; empty when they run, else why not. `maximumConnections` is the server's limit.
  std::string Start(bool webWrites, int maximumConnections = 16) {
    std::vector<std::string> make = {"python3", "-B", (ExtensionTestData() / "make_points_project.py").string(),
                                     panel_.root().string()};
    if (!webWrites) make.push_back("--no-web-writes");
    const qztest::ProgramRun made = qztest::runProgram("/usr/bin/env", make, 60s);
    if (made.code != 0) return "make_points_project.py: " + made.err;
    platform::RegKey key;
    if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey) != 0) return "registry";
    key.setString(u"WebServerEnabled", u"true");
    key.setString(u"WebServerPort", u"8080");
    key.setString(u"MaximumConnections", platform::fromUtf8(std::to_string(maximumConnections)));
    const fs::path extensions = panel_.root() / "Windows" / "QXG";
    const fs::path software = panel_.root() / "Flash Storage" / "qzVantorRuntime" / "Software";
    fs::create_directories(extensions);
    fs::create_directories(software);
    for (const char* file : {"QXGVantorDataServer.so", "QXGVariableInspector.so"})
      fs::copy_file(qztest::binDir() / file, extensions / file, fs::copy_options::overwrite_existing);
    fs::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", software / "Textpack_VEZEV.res.txt",
                  fs::copy_options::overwrite_existing);
    platform::ResourceError resourceError;
    texts_ = platform::ResourceModule::loadFile(software / "Textpack_VEZEV.res.txt", &resourceError);
    if (!texts_) return resourceError.text();

    runtime_ = qztest::spawnProgram((qztest::binDir() / "Runtime").string(),
                                    {"--panel-root", panel_.root().string(), "/hidegui"},
                                    {"QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (panel_.root() / "dialogs.log").string()});
    if (!qztest::waitUntil(
            [&] { return (window_ = platform::findWindow(u"", u"Vantor Runtime")) != platform::kNoWindow; }, 30s))
      return "Runtime shows no window";
    server_ = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
    if (!qztest::waitUntil([] { return !Request("QXGVantorDataServer.dll?Method=Servers").empty(); }, 15s))
      return "VexilServer does not answer";
    // The window is there from the start, Runtime's request server only at the end of its start-up: the
    // extensions' requests work once the inspector's list holds the project's points.
    if (!qztest::waitUntil([] { return Request("QXGVariableInspector.dll").find("<option>Tank1</option>") !=
                                       std::string::npos; },
                           60s))
      return "Runtime's request server does not answer";
    return "";
  }

  // Ends both programs; empty when they ended as asked.
  std::string Stop() {
    std::string why;
    platform::Event exit = platform::Event::open(std::string_view(remote::kVexilExitEvent));
    if (!exit.valid() || !exit.set() || !server_.wait(15s)) why += "VexilServer did not stop. ";
    if (!platform::postMessage(window_, platform::kMsgClose) || !runtime_.wait(30s)) why += "Runtime did not stop.";
    return why;
  }

  std::string Text(uint32_t id) const {
    const auto text = texts_->text(id);
    return text ? platform::toUtf8(*text) : std::string();
  }
  pid_t ServerPid() const { return server_.pid(); }
  const fs::path& Root() const { return panel_.root(); }

 private:
  qztest::TempPanel panel_;
  std::shared_ptr<const platform::ResourceModule> texts_;
  qztest::Child runtime_, server_;
  platform::WindowId window_ = platform::kNoWindow;
};

}  // namespace qxg::testing
