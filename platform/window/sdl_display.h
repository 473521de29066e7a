// Showing the framebuffer in a host window through SDL (private to this
// folder). All SDL calls run on one thread of its own, which also turns the
// host's pointer, touch and key events into the panel's input.
#pragma once

#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace platform::window_detail {

// Opens the host window for the framebuffer, with that title (empty:
// "Panel"); true when it runs (also when it ran already). False once the
// display connection was lost.
bool sdlStart(cairo_surface_t* framebuffer, int width, int height, const std::string& title, std::string* error);
// Closes the host window and waits for the SDL thread to end.
void sdlStop();
bool sdlRunning();
// The framebuffer changed; the next frame shows it.
void sdlMarkDirty();

// The user closed the host window (screen.cpp).
void screenCloseRequested();
// The connection to the display was lost (screen.cpp); on the SDL thread.
void screenConnectionLost();

}  // namespace platform::window_detail
