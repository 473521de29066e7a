// The application framework: an application object that runs the message
// loop of the GUI thread, and a frame window bound to a window of
// platform/window whose procedure hands each message to the handler that
// its message map holds for it.
//
// The layer is small on purpose: what a program needs to start, to run its
// loop and to end with an exit code, and a frame window whose behaviour is
// assembled from handler tables, so that the modules of a program register
// the messages they handle without one class knowing them all.
//
//   class MyFrame : public platform::framework::FrameWindow { ... };
//   class MyApp : public platform::framework::Application {
//     bool InitInstance() override { frame = new MyFrame; frame->Create(...); SetMainWindow(frame); ... }
//   };
//   int main() { MyApp app; return app.RunApplication(); }
//
// Everything here runs on the GUI thread that created the objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace platform::framework {

class FrameWindow;

// Deletes a frame now or, while one of its handlers runs (a modal loop inside a handler, in which the
// frame's owner lets it go: its panel closes), destroys its window now and deletes the object once that
// handler has returned, so that no handler goes on in a deleted object.
struct DeleteWhenIdle {
  void operator()(FrameWindow* frame) const;
};
// A frame owned by another object (a panel's entry): let go through DeleteWhenIdle.
template <class T>
using OwnedFrame = std::unique_ptr<T, DeleteWhenIdle>;

// Handlers of window messages and of kMsgCommand ids. A number that is
// already in the map keeps its first handler: adding it again is refused,
// so the first module that registers a message handles it.
class MessageMap {
 public:
  // Receives the message's parameters; returns the message's result.
  using Handler = std::function<LResult(WParam wParam, LParam lParam)>;

  // A handler of `message`. kMsgCommand itself is not taken here (use
  // AddCommand); false when the number is taken or the handler is empty.
  bool Add(uint32_t message, Handler handler);
  // A handler of kMsgCommand with the command id (low word of wParam)
  // `id`, or with an id from `first` to `last`. False when an id of the
  // range is taken already.
  bool AddCommand(uint32_t id, Handler handler);
  bool AddCommandRange(uint32_t first, uint32_t last, Handler handler);

  // Null when nothing handles it.
  const Handler* Find(uint32_t message) const;
  const Handler* FindCommand(uint32_t id) const;
  bool Handles(uint32_t message) const { return Find(message) != nullptr; }
  bool HandlesCommand(uint32_t id) const { return FindCommand(id) != nullptr; }

 private:
  struct Range {
    uint32_t first;
    uint32_t last;
    Handler handler;
  };
  std::map<uint32_t, Handler> messages_;
  std::vector<Range> commands_;  // in registration order
};

// The command id of a kMsgCommand wParam.
inline uint32_t CommandId(WParam wParam) { return static_cast<uint32_t>(wParam & 0xFFFF); }

// A top-level window with a C++ object behind it.
class FrameWindow {
 public:
  // The class frames are registered under when they name none of their own.
  static constexpr std::u16string_view kDefaultClassName = u"QzFrameWindow";

  FrameWindow();
  // Destroys the window when it still exists.
  virtual ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // Creates the window on the calling thread. An empty class name takes the
  // frame's own class (FrameClassName(), registered on first use). `rect`
  // null: the default position and size. PreCreateWindow may change every
  // parameter first; false when it refuses, when OnCreate answers -1 or
  // when the window system fails (the reason in LastError()).
  bool Create(std::u16string_view className, std::u16string_view title, uint32_t style, const Rect* rect = nullptr,
              WindowId parent = kNoWindow);
  // Destroys the window (the object stays unless it deletes itself, see
  // SetAutoDelete).
  bool DestroyWindow();

  WindowId GetSafeHwnd() const { return window_; }
  bool IsWindow() const;
  const std::string& LastError() const { return lastError_; }

  LResult SendMessage(uint32_t message, WParam wParam = 0, LParam lParam = 0) const;
  bool PostMessage(uint32_t message, WParam wParam = 0, LParam lParam = 0) const;
  bool ShowWindow(int command) const;
  bool UpdateWindow() const;
  bool BringWindowToTop() const;
  bool SetWindowText(std::u16string_view text) const;
  bool IsWindowVisible() const;
  bool IsWindowEnabled() const;
  bool Invalidate() const;

  // The object deletes itself once its window is gone (after PostNcDestroy).
  // Only for objects made with new.
  void SetAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

  // The handlers of this window's messages; modules add theirs here.
  MessageMap& Messages() { return messages_; }
  const MessageMap& Messages() const { return messages_; }

  // The message being handled (message 0 outside a handler).
  const Message& CurrentMessage() const { return current_; }
  // The window system's default handling of the current message.
  LResult Default();

  // The frame object of a window made by this layer; null for others.
  static FrameWindow* FromHandle(WindowId window);

 protected:
  // The class the frame registers for itself.
  virtual std::u16string_view FrameClassName() const { return kDefaultClassName; }
  // Hook before the window is made: may change the parameters; false
  // refuses. The base fills in the frame's class when none is named.
  virtual bool PreCreateWindow(CreateParams& params);
  // kMsgCreate: 0 goes on, -1 refuses the creation.
  virtual int OnCreate(const CreateInfo& info);
  // kMsgTimer of a timer without a procedure.
  virtual void OnTimer(uintptr_t timerId);
  // kMsgClose when the message map has no handler: destroys the window.
  virtual void OnClose();
  // Called once the window is gone (after kMsgNcDestroy).
  virtual void PostNcDestroy();
  // Every message: the map's handler, then the built-in handling above,
  // then Default().
  virtual LResult WindowProc(uint32_t message, WParam wParam, LParam lParam);

 private:
  static LResult StaticProc(WindowId window, uint32_t message, WParam wParam, LParam lParam);
  bool EnsureClass(std::u16string_view name);

  WindowId window_ = kNoWindow;
  MessageMap messages_;
  Message current_;
  friend struct DeleteWhenIdle;
  bool autoDelete_ = false;
  bool deletePending_ = false;
  int dispatchDepth_ = 0;
  std::string lastError_;
};

// The parameters of a program, split as the framework hands them on.
class CommandLineInfo {
 public:
  virtual ~CommandLineInfo() = default;
  // One parameter; a flag ("/x" or "-x") comes without its first character.
  virtual void ParseParam(std::u16string_view param, bool isFlag, bool isLast) = 0;
};

// The program's application object: one per process.
class Application {
 public:
  explicit Application(std::u16string_view appName);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application object of the process; null when there is none.
  static Application* Current();

  const std::u16string& AppName() const { return appName_; }

  // The program's parameters (without the program name), 8-bit ones read
  // as UTF-8.
  void SetArguments(std::vector<std::u16string> arguments) { arguments_ = std::move(arguments); }
  void SetArguments(int argc, const char* const* argv);
  const std::vector<std::u16string>& Arguments() const { return arguments_; }
  // Hands every parameter to `info` in order (the last one with isLast).
  void ParseCommandLine(CommandLineInfo& info) const;

  // How the main window is shown first (kShowNormal unless set).
  int ShowCommand() const { return showCommand_; }
  void SetShowCommand(int command) { showCommand_ = command; }

  // The main window: when its window is destroyed the message loop is told
  // to end (exit code 0 unless the program posts another one afterwards).
  FrameWindow* MainWindow() const { return mainWindow_; }
  void SetMainWindow(FrameWindow* frame) { mainWindow_ = frame; }

  // The program's start; false ends it at once.
  virtual bool InitInstance();
  // The program's end; returns the process exit code (the default: the
  // code the message loop ended with, 0 when it never ran).
  virtual int ExitInstance();
  // Runs the message loop to its end, then ExitInstance.
  virtual int Run();
  // InitInstance, then Run; when InitInstance fails, ExitInstance alone.
  int RunApplication();

  // The code the message loop ended with.
  int LoopExitCode() const { return loopExitCode_; }

 protected:
  // The framework's own initialisation of the application.
  bool InitApplication();

 private:
  friend class FrameWindow;
  void MainWindowDestroyed(FrameWindow* frame);

  std::u16string appName_;
  std::vector<std::u16string> arguments_;
  int showCommand_ = kShowNormal;
  FrameWindow* mainWindow_ = nullptr;
  int loopExitCode_ = 0;
};

}  // namespace platform::framework
