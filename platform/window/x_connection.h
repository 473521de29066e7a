// The connection of a host window to its X server (private to this folder).
#pragma once

struct SDL_Window;

namespace platform::window_detail {

// When `window` shows on an X server, a lost connection to it (the server went away) calls `lost` on the
// thread whose X call found it, perhaps more than once, and X calls return from then on. The X library
// would otherwise end the process from that thread at once, running the exit handlers and static
// destructors under the other threads' feet. An X library too old to go on after the loss ends the
// process at once after `lost` (without exit handlers), as its own answer would. Only one window
// is watched at a time.
void watchXConnection(SDL_Window* window, void (*lost)());
// After the loss, on the thread that watched it: closes the watched connection, so that the X libraries
// forget it before they are torn down at the process's end. SDL's video must not be used afterwards
// (closing its windows would wait for the server's answer for ever).
void closeLostXConnection();

}  // namespace platform::window_detail
