// The off-screen surface that every panel window of the process draws through: one memory drawing surface
// with a bitmap of the screen's size, made by the first panel window that is created and kept until the
// process ends. It is not cleared between windows: every drawing fills the background first.
//
// Also the process-wide foreign-surface flag: while a panel object is drawn into a surface of another
// owner, the panel window's operations that would take a drawing surface of their window (the redraw
// flush, text measuring) use that surface instead.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class PanelOffscreenSurface {
 public:
  // The surface of the process.
  static PanelOffscreenSurface& Instance();

  bool IsCreated() const { return created_; }
  // Makes the surface compatible with `reference` and a bitmap of width x height selected into it (copy-pen
  // raster operation, opaque background). Nothing when it is created already. False when the surface or
  // the bitmap cannot be made (the surface stays not created).
  bool Create(const platform::DeviceContext& reference, int32_t width, int32_t height);
  // The memory surface; null while not created.
  platform::DeviceContext* Dc() const { return dc_.get(); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Drops the surface so that the next panel window creates it again (tests only).
  void ResetForTesting();

 private:
  bool created_ = false;
  std::unique_ptr<platform::DeviceContext> dc_;
  platform::BitmapPtr bitmap_;
  platform::BitmapPtr replaced_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// The foreign surface while a panel object is drawn into it; null otherwise.
platform::DeviceContext* GetForeignSurface();
void SetForeignSurface(platform::DeviceContext* surface);

}  // namespace hmi
