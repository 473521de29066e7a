/*
 * Carries a program from its start to its exit code. RunApplication() calls InitInstance() and, if
 * that succeeds, Run(), which stays in the message loop until a quit message ends it. A frame
 * reports its destroyed window to MainWindowDestroyed(), which posts that quit message when the
 * frame is the main window.
 */
#include <atomic>

#include "platform/framework/framework.h"
#include "platform/text/utf.h"

namespace platform::framework {
namespace {

std::atomic<Application*> g_application{nullptr};

}  // namespace

Application::Application(std::u16string_view appName) : appName_(appName) {
  Application* expected = nullptr;
  // Only the first object registers itself; a second leaves the pointer alone, and its destructor
  // does not clear it either.
  g_application.compare_exchange_strong(expected, this);
}

Application::~Application() {
  Application* expected = this;
  g_application.compare_exchange_strong(expected, nullptr);
}

Application* Application::Current() { return g_application.load(); }

void Application::SetArguments(int argc, const char* const* argv) {
  arguments_.clear();
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) arguments_.push_back(fromUtf8(argv[i]));
  }
}

void Application::ParseCommandLine(CommandLineInfo& info) const {
  for (size_t i = 0; i < arguments_.size(); ++i) {
    std::u16string_view param = arguments_[i];
    const bool isFlag = !param.empty() && (param[0] == u'/' || param[0] == u'-');
    // A lone "-" therefore arrives as an empty flag.
    if (isFlag) param.remove_prefix(1);
    info.ParseParam(param, isFlag, i + 1 == arguments_.size());
  }
}

bool Application::InitApplication() { return true; }

bool Application::InitInstance() { return true; }

int Application::ExitInstance() { return loopExitCode_; }

int Application::Run() {
  loopExitCode_ = runMessageLoop();
  return ExitInstance();
}

int Application::RunApplication() {
  if (!InitInstance()) return ExitInstance();
  return Run();
}

void Application::MainWindowDestroyed(FrameWindow* frame) {
  if (frame == nullptr || frame != mainWindow_) return;
  mainWindow_ = nullptr;
  postQuitMessage(0);
}

}  // namespace platform::framework
