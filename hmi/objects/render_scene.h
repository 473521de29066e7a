// Drawing an object stream into a picture: the objects of a panel-file stream (any mix of classes, in the
// text or the binary form) are read through the type-id factory, put into one root group in stream order
// and drawn by the group's Draw on a memory device context over a 32-bit DIB section, which starts filled
// with the background colour. The render tool qzrender, the golden-picture test and the repaint benchmark
// draw through it, so that they all see what a panel window would draw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/objects/group_object.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

struct SceneOptions {
  int32_t width = 800;
  int32_t height = 600;
  platform::ColorRef background = platform::rgb(255, 255, 255);
};

// A canvas: a top-down 32-bit DIB section selected into a memory context, filled with the background.
struct SceneCanvas {
  platform::BitmapPtr bitmap;
  std::unique_ptr<platform::DeviceContext> dc;
};
// Null members when the size is not a bitmap that can be made (see platform::Bitmap's limits).
SceneCanvas MakeSceneCanvas(const SceneOptions& options);
// Fills the whole canvas with the background again.
void ClearSceneCanvas(SceneCanvas& canvas, const SceneOptions& options);

// The objects of a stream, read into a root group (which owns them).
struct SceneObjects {
  std::unique_ptr<CGroupObject> root;
  int32_t objects = 0;  // drawables read
  std::string error;    // empty when the whole stream was read
};

// Reads every object of the panel file `panelPath` (a panel path, see platform/fs/panel_path.h) until the
// stream ends between two objects. The form follows the name (".txt" text, ".bin" binary); `encoding` is
// the strings' encoding of the binary form (kEncodingAnsi or kEncodingUtf16). A stream that cannot be read
// to its end, or that holds an object that is not a drawable at the top level, gives an error naming the
// file and the failure; the objects read before it stay in the root. Factories must be registered.
SceneObjects ReadSceneObjects(std::u16string_view panelPath, uint32_t encoding);

// The first object with the object id, searched in stream order through groups and their children; null
// when there is none.
CGraphicObject* FindSceneObject(CGroupObject& root, int32_t objectId);

// A rotation that a panel's animation gives an object at run time (none is part of any record): angle in
// degrees, clockwise on the screen, and the pivot's offset from the centre of the object's rectangle.
struct SceneRotation {
  int32_t objectId = 0;
  int32_t angle = 0;
  int32_t pivotOffsetX = 0;
  int32_t pivotOffsetY = 0;
};
// Sets the rotation of the object; false when the scene has no object with that id.
bool RotateSceneObject(CGroupObject& root, const SceneRotation& rotation);

// Presses the button with the object id (its pressed state is run-time state, not part of any record);
// false when the scene has no button with that id.
bool PressSceneButton(CGroupObject& root, int32_t objectId);

// Draws the root group on the canvas (the objects' own Draw, in stream order).
void DrawScene(CGroupObject& root, SceneCanvas& canvas);

}  // namespace hmi
