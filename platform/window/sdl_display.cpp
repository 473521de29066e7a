#include "platform/window/sdl_display.h"

#include <SDL.h>
#include <cairo.h>
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/module/unload.h"
#include "platform/window/window.h"
#include "platform/window/x_connection.h"

// What a static object's end is registered with: it runs when this shared object ends (at its unload, or at
// exit for the program and what stays loaded until then).
extern void* __dso_handle;

namespace platform::window_detail {

namespace {

struct Display {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  bool running = false;
  bool starting = false;
  std::string startError;
  // The connection to the display was lost: the host window is gone for good.
  std::atomic<bool> lost{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> dirty{true};
};

Display& display() {
  // In a plug-in, the display thread ends (sdlStop also runs on its own at unload, as at exit) before the
  // record goes with the plug-in.
  static Display* d = [] {
    auto* made = new Display;
    releaseAtUnload(
        [](void* p) {
          sdlStop();
          delete static_cast<Display*>(p);
        },
        made);
    return made;
  }();
  return *d;
}

// Stops the display at exit, before whatever was registered to run at exit until now (the last registered
// runs first). SDL and the libraries under it (the X library, the renderer's) register the end of their state
// while they start, after this copy's first use: were the display stopped by a handler registered before
// them, they would be torn down while the SDL thread still draws with them (a crash or a hang at exit). So
// each start registers the stop anew once SDL and its renderer have started and shown a frame; a stop that
// finds the display stopped does nothing. The handler is bound to this shared object, as a static object's
// end is (platform::AtExit): in a plug-in's copy it runs when the plug-in is unloaded, never after its code
// has gone.
void stopAtExitFromNow() {
  abi::__cxa_atexit([](void*) { sdlStop(); }, nullptr, &__dso_handle);
}

// On the SDL thread, in an X call; perhaps more than once.
void connectionLost() {
  Display& d = display();
  {
    std::lock_guard lock(d.mutex);
    if (d.lost.exchange(true)) return;
    d.running = false;
    if (d.starting) {
      d.starting = false;
      d.startError = "the display connection was lost";
    }
    d.changed.notify_all();
  }
  const char* name = std::getenv("DISPLAY");
  std::fprintf(stderr, "screen: the display connection was lost (display %s)\n", name && *name ? name : "?");
  std::fflush(stderr);
  screenConnectionLost();
}

int virtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return kKeyF1 + (key - SDLK_F1);
  if (key >= SDLK_F13 && key <= SDLK_F24) return 0x7C + (key - SDLK_F13);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return 0x61 + (key - SDLK_KP_1);
  switch (key) {
    case SDLK_KP_0:
      return 0x60;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyReturn;
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_BACKSPACE:
      return kKeyBack;
    case SDLK_TAB:
      return kKeyTab;
    case SDLK_SPACE:
      return kKeySpace;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_HOME:
      return kKeyHome;
    case SDLK_END:
      return kKeyEnd;
    case SDLK_PAGEUP:
      return kKeyPageUp;
    case SDLK_PAGEDOWN:
      return kKeyPageDown;
    case SDLK_DELETE:
      return kKeyDelete;
    case SDLK_INSERT:
      return 0x2D;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return kKeyShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return kKeyControl;
    case SDLK_LALT:
    case SDLK_RALT:
      return kKeyAlt;
    case SDLK_KP_MULTIPLY:
      return 0x6A;
    case SDLK_KP_PLUS:
      return 0x6B;
    case SDLK_KP_MINUS:
      return 0x6D;
    case SDLK_KP_PERIOD:
      return 0x6E;
    case SDLK_KP_DIVIDE:
      return 0x6F;
    case SDLK_SEMICOLON:
      return 0xBA;
    case SDLK_EQUALS:
      return 0xBB;
    case SDLK_COMMA:
      return 0xBC;
    case SDLK_MINUS:
      return 0xBD;
    case SDLK_PERIOD:
      return 0xBE;
    case SDLK_SLASH:
      return 0xBF;
    case SDLK_BACKQUOTE:
      return 0xC0;
    case SDLK_LEFTBRACKET:
      return 0xDB;
    case SDLK_BACKSLASH:
      return 0xDC;
    case SDLK_RIGHTBRACKET:
      return 0xDD;
    case SDLK_QUOTE:
      return 0xDE;
    case SDLK_KP_EQUALS:
      return 0xBB;
    case SDLK_HELP:  // the OEM keys of the panel keyboards: help, 00, clear
      return 0xE3;
    case SDLK_KP_00:
      return 0xE4;
    case SDLK_CLEAR:
      return 0xE6;
    case SDLK_KP_COMMA:
      return 0x6C;
    case SDLK_APPLICATION:
      return 0x5D;
    case SDLK_CAPSLOCK:
      return 0x14;
    case SDLK_NUMLOCKCLEAR:
      return 0x90;
    case SDLK_SCROLLLOCK:
      return 0x91;
    default:
      return 0;
  }
}

// Where the framebuffer sits in an area of the given size: scaled to fit,
// aspect kept, centred.
SDL_Rect placement(int areaW, int areaH, int fbW, int fbH) {
  double scale = std::min(static_cast<double>(areaW) / fbW, static_cast<double>(areaH) / fbH);
  if (scale <= 0) scale = 1;
  SDL_Rect r;
  r.w = std::max(1, static_cast<int>(fbW * scale + 0.5));
  r.h = std::max(1, static_cast<int>(fbH * scale + 0.5));
  r.x = (areaW - r.w) / 2;
  r.y = (areaH - r.h) / 2;
  return r;
}

void run(cairo_surface_t* fb, int fbW, int fbH, std::string title) {
  Display& d = display();
  auto fail = [&](const std::string& why) {
    std::lock_guard lock(d.mutex);
    d.startError = why;
    d.starting = false;
    d.running = false;
    d.changed.notify_all();
  };
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fail(std::string("the display cannot be opened: ") + SDL_GetError());
    return;
  }
  SDL_Window* win = SDL_CreateWindow(title.c_str(), 0, 0, fbW, fbH, SDL_WINDOW_RESIZABLE);
  if (win) watchXConnection(win, &connectionLost);
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
  if (win && !ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* tex =
      ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, fbW, fbH) : nullptr;
  if (!tex) {
    std::string why = std::string("the screen window cannot be made: ") + SDL_GetError();
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    fail(why);
    return;
  }
  auto showFrame = [&] {
    const unsigned char* data = cairo_image_surface_get_data(fb);
    int stride = cairo_image_surface_get_stride(fb);
    SDL_UpdateTexture(tex, nullptr, data, stride);
    int ow, oh;
    SDL_GetRendererOutputSize(ren, &ow, &oh);
    SDL_Rect dst = placement(ow, oh, fbW, fbH);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    SDL_RenderCopy(ren, tex, nullptr, &dst);
    SDL_RenderPresent(ren);
  };
  // The first frame before the start counts as done: the renderer's libraries make the rest of what they
  // keep (and register its end at exit) on first use.
  d.dirty = false;
  showFrame();
  Uint32 lastFrame = SDL_GetTicks();
  stopAtExitFromNow();
  {
    std::lock_guard lock(d.mutex);
    d.starting = false;
    d.running = !d.lost;
    d.changed.notify_all();
  }
  auto toScreen = [&](int x, int y) {
    int w, h;
    SDL_GetWindowSize(win, &w, &h);
    SDL_Rect r = placement(w, h, fbW, fbH);
    int fx = static_cast<int>(static_cast<int64_t>(x - r.x) * fbW / r.w);
    int fy = static_cast<int>(static_cast<int64_t>(y - r.y) * fbH / r.h);
    return Point{std::clamp(fx, 0, fbW - 1), std::clamp(fy, 0, fbH - 1)};
  };
  auto fingerToScreen = [&](float nx, float ny) {
    int w, h;
    SDL_GetWindowSize(win, &w, &h);
    return toScreen(static_cast<int>(nx * w), static_cast<int>(ny * h));
  };
  while (!d.stop.load() && !d.lost.load()) {
    SDL_Event ev;
    bool got = SDL_WaitEventTimeout(&ev, 15) != 0;
    while (got) {
      switch (ev.type) {
        case SDL_QUIT:
          screenCloseRequested();
          break;
        case SDL_WINDOWEVENT:
          if (ev.window.event == SDL_WINDOWEVENT_CLOSE) screenCloseRequested();
          d.dirty = true;
          break;
        case SDL_MOUSEMOTION:
          if (ev.motion.which != SDL_TOUCH_MOUSEID)
            injectMouse(MouseAction::kMove, toScreen(ev.motion.x, ev.motion.y));
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
          if (ev.button.which == SDL_TOUCH_MOUSEID) break;
          bool down = ev.type == SDL_MOUSEBUTTONDOWN;
          Point p = toScreen(ev.button.x, ev.button.y);
          if (ev.button.button == SDL_BUTTON_LEFT)
            injectMouse(down ? MouseAction::kLeftDown : MouseAction::kLeftUp, p);
          else if (ev.button.button == SDL_BUTTON_RIGHT)
            injectMouse(down ? MouseAction::kRightDown : MouseAction::kRightUp, p);
          break;
        }
        case SDL_MOUSEWHEEL:
          if (ev.wheel.which != SDL_TOUCH_MOUSEID && ev.wheel.y != 0)
            injectMouse(MouseAction::kWheel, cursorPosition(), ev.wheel.y * 120);
          break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
          TouchPhase phase = ev.type == SDL_FINGERDOWN ? TouchPhase::kDown
                             : ev.type == SDL_FINGERUP ? TouchPhase::kUp
                                                       : TouchPhase::kMove;
          injectTouch(phase, static_cast<int>(ev.tfinger.fingerId & 0x7FFFFFFF),
                      fingerToScreen(ev.tfinger.x, ev.tfinger.y));
          break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          if (int vk = virtualKeyOf(ev.key.keysym.sym)) injectKey(vk, ev.type == SDL_KEYDOWN);
          break;
        default:
          break;
      }
      got = SDL_PollEvent(&ev) != 0;
    }
    pollTouch();
    Uint32 now = SDL_GetTicks();
    // A frame when something changed, and now and then regardless, so that
    // a context that was never given back still shows.
    if (d.dirty.exchange(false) || now - lastFrame >= 250) {
      lastFrame = now;
      showFrame();
    }
  }
  if (d.lost.load()) {
    // SDL's own close would wait for the server for ever; what it holds stays until the process ends.
    closeLostXConnection();
  } else {
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  std::lock_guard lock(d.mutex);
  d.running = false;
  d.changed.notify_all();
}

}  // namespace

bool sdlStart(cairo_surface_t* framebuffer, int width, int height, const std::string& title, std::string* error) {
  Display& d = display();
  std::unique_lock lock(d.mutex);
  if (d.running) return true;
  if (d.lost.load()) {
    if (error) *error = "the display connection was lost";
    return false;
  }
  if (d.thread.joinable()) {
    lock.unlock();
    d.thread.join();
    lock.lock();
  }
  d.stop = false;
  d.starting = true;
  d.startError.clear();
  d.dirty = true;
  d.thread = std::thread(run, framebuffer, width, height, title.empty() ? std::string("Panel") : title);
  d.changed.wait(lock, [&] { return !d.starting; });
  if (!d.running) {
    if (error) *error = d.startError;
    lock.unlock();
    d.thread.join();
    return false;
  }
  return true;
}

void sdlStop() {
  Display& d = display();
  std::thread t;
  {
    std::lock_guard lock(d.mutex);
    if (!d.thread.joinable()) return;
    d.stop = true;
    t = std::move(d.thread);
  }
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();  // asked from a handler on the SDL thread: it ends by itself
    return;
  }
  t.join();
}

bool sdlRunning() {
  Display& d = display();
  std::lock_guard lock(d.mutex);
  return d.running;
}

void sdlMarkDirty() { display().dirty = true; }

}  // namespace platform::window_detail
