// Windows of other processes on the same panel.
//
// Every top-level window is listed in the panel's run folder with its class
// and title, so that findWindow() in another process finds it; the id that
// findWindow() returns there stands for it. Through that id other processes
// may send and post messages with integer parameters, and kMsgCopyData with
// a copied payload; showWindow(), bringWindowToTop(), setForegroundWindow()
// and isWindow() work on it too. Nothing else crosses: no address is ever
// handed over.
//
// A window takes from other processes only the message numbers that it
// declares with acceptFromOtherProcesses(); others are refused (the sender
// sees SendStatus::kRefused, postMessage() returns false). Only processes
// of the same user are served. A window procedure can tell such a message
// by messageFromOtherProcess().
//
// Requests to the windows of one process travel over connections that stay
// open between requests (one per request under way at the same time). A
// request that reached the other process but got no answer (the process
// ended or dropped the connection while handling it) fails with
// SendStatus::kFailed and is never sent twice.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace platform {

struct MessageRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

// Replaces the window's list of messages taken from other processes. Only
// for top-level windows of this process. A window is listed for other
// processes once its kMsgCreate is handled: declaring the list there means
// that nothing is refused in between. Messages that carry addresses in
// their parameters (system messages below kMsgUser other than kMsgClose,
// kMsgCommand, kMsgCopyData and key and mouse input) are refused whatever
// the list says.
bool acceptFromOtherProcesses(WindowId window, const std::vector<MessageRange>& ranges);

// Ends the serving of this process's windows to other processes: its thread is stopped and joined and its
// socket closed, so that a program that is about to end leaves no thread of it running while the process
// ends. Requests from other processes fail from then on; a window published later serves them again.
// False when the serving thread does not end within a few seconds (it is left running).
bool stopServingOtherProcesses();

// True for an id that stands for another process's window.
bool isRemoteWindow(WindowId window);

// Largest kMsgCopyData payload that crosses to another process.
inline constexpr uint32_t kMaxRemoteCopyData = 16u << 20;

}  // namespace platform
