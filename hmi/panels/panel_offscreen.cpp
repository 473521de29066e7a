/*
 * Keeps one memory device context with its bitmap for the whole process, and a separate pointer to
 * a borrowed surface. After the first success, Create returns at once, whatever size is asked for.
 */
#include "hmi/panels/panel_offscreen.h"

namespace hmi {

namespace {
platform::DeviceContext* g_foreignSurface = nullptr;
}  // namespace

PanelOffscreenSurface& PanelOffscreenSurface::Instance() {
  static PanelOffscreenSurface surface;
  return surface;
}

bool PanelOffscreenSurface::Create(const platform::DeviceContext& reference, int32_t width, int32_t height) {
  if (created_) return true;
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<platform::DeviceContext> dc = platform::DeviceContext::createCompatible(&reference);
  if (!dc) return false;
  dc->setRop2(13);  // copy pen
  dc->setBkMode(platform::BkMode::Opaque);
  platform::BitmapPtr bitmap = reference.createCompatibleBitmap(width, height);
  // Until this point everything is held in locals, so a failed Create leaves the members unchanged
  // and can be tried again.
  if (!bitmap) return false;
  replaced_ = dc->selectBitmap(bitmap);
  bitmap_ = std::move(bitmap);
  dc_ = std::move(dc);
  width_ = width;
  height_ = height;
  created_ = true;
  return true;
}

void PanelOffscreenSurface::ResetForTesting() {
  // The earlier bitmap is selected back first because GDI does not delete a bitmap that is still
  // selected into a context.
  if (dc_ && replaced_) dc_->selectBitmap(replaced_);
  dc_.reset();
  bitmap_.reset();
  replaced_.reset();
  width_ = height_ = 0;
  created_ = false;
}

platform::DeviceContext* GetForeignSurface() { return g_foreignSurface; }
void SetForeignSurface(platform::DeviceContext* surface) { g_foreignSurface = surface; }

}  // namespace hmi
