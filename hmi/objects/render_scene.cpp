/*
 * Reads a stream of screen objects into one root group, changes their run-time state by object id
 * and draws them on an off-screen bitmap. The group is the link between the steps: reading fills
 * it, the lookup walks it, and drawing hands it the canvas's device context. A failed step shows
 * in its result, as null canvas members, an error text or false, and a failed read still returns
 * the objects gathered so far.
 */
#include "hmi/objects/render_scene.h"

#include "hmi/objects/control_objects.h"

#include <string_view>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "platform/text/utf.h"

namespace hmi {

SceneCanvas MakeSceneCanvas(const SceneOptions& options) {
  SceneCanvas canvas;
  if (options.width <= 0 || options.height <= 0) return canvas;
  // The negative height asks for a top-down bitmap, so row 0 is the top row of the picture.
  platform::BitmapPtr bitmap = platform::Bitmap::createDib(options.width, -options.height, 32);
  if (!bitmap) return canvas;
  std::unique_ptr<platform::DeviceContext> dc = platform::DeviceContext::createCompatible(nullptr);
  if (!dc) return canvas;
  dc->selectBitmap(bitmap);
  // The members are set only when both parts exist, so a failure halfway leaves both null and
  // testing `dc` alone is enough.
  canvas.bitmap = std::move(bitmap);
  canvas.dc = std::move(dc);
  ClearSceneCanvas(canvas, options);
  return canvas;
}

void ClearSceneCanvas(SceneCanvas& canvas, const SceneOptions& options) {
  if (!canvas.dc) return;
  platform::BrushPtr background = platform::Brush::createSolid(options.background);
  // The size comes from the options, not from the bitmap, so pass the options the canvas was made
  // with; a smaller size would leave old pixels standing.
  canvas.dc->fillRect(platform::Rect{0, 0, options.width, options.height}, *background);
}

namespace render_scene_impl {

// The read stopped where the next object's type id would start: the stream ended between two objects.
bool EndedBetweenObjects(const ObjectReadFailure& failure) {
  // An early end with a type id already read, or at another field, means a cut-off object and
  // stays an error.
  return failure.error == ObjectReadError::kEndsEarly && failure.typeId == 0 && failure.field == "type id";
}

}  // namespace render_scene_impl

SceneObjects ReadSceneObjects(std::u16string_view panelPath, uint32_t encoding) {
  SceneObjects scene;
  scene.root = std::make_unique<CGroupObject>(1);
  const std::string name = platform::toUtf8(panelPath);
  CProjectFile file(panelPath, kOpenRead | kOpenExisting, 3, encoding);
  if (!file.IsOpen()) {
    scene.error = name + ": the file cannot be opened";
    return scene;
  }
  // The failure record lives outside this function; without clearing it, a failure of an earlier
  // read could be taken for this one's.
  ClearObjectReadFailure();
  for (;;) {
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(file);
    if (item == nullptr) {
      const ObjectReadFailure& failure = LastObjectReadFailure();
      if (!render_scene_impl::EndedBetweenObjects(failure)) {
        // `objects` counts the finished ones, so after two good objects the message names object
        // 3.
        scene.error = name + ": object " + std::to_string(scene.objects + 1) + ": " +
                      platform::toUtf8(failure.message);
      }
      break;
    }
    auto* drawable = dynamic_cast<CGraphicObject*>(item);
    if (drawable == nullptr) {
      scene.error = name + ": object " + std::to_string(scene.objects + 1) + " (" +
                    platform::toUtf8(ObjectClassName(item->GetType())) + ") is not a screen object that draws";
      // The item has not joined the root group, which would own it, so it is freed here, after its
      // type has gone into the message.
      delete item;
      break;
    }
    scene.root->Add(drawable);
    ++scene.objects;
  }
  return scene;
}

// The search goes depth first, and a group's own id is tested before its children. With duplicate
// ids the first match wins; the root's own id is not tested.
CGraphicObject* FindSceneObject(CGroupObject& root, int32_t objectId) {
  for (int32_t i = 0; i < root.GetCount(); ++i) {
    CGraphicObject* child = root.GetAt(i);
    if (child == nullptr) continue;
    if (child->GetObjectId() == objectId) return child;
    if (auto* group = dynamic_cast<CGroupObject*>(child)) {
      if (CGraphicObject* found = FindSceneObject(*group, objectId)) return found;
    }
  }
  return nullptr;
}

bool RotateSceneObject(CGroupObject& root, const SceneRotation& rotation) {
  CGraphicObject* object = FindSceneObject(root, rotation.objectId);
  if (object == nullptr) return false;
  object->SetRotation(rotation.angle, rotation.pivotOffsetX, rotation.pivotOffsetY);
  return true;
}

bool PressSceneButton(CGroupObject& root, int32_t objectId) {
  // The cast passes a null result through, so an unknown id and an object of another class both
  // end in false.
  auto* button = dynamic_cast<CButtonObject*>(FindSceneObject(root, objectId));
  if (button == nullptr) return false;
  button->SetPressed(1);
  return true;
}

void DrawScene(CGroupObject& root, SceneCanvas& canvas) {
  if (!canvas.dc) return;
  root.Draw(*canvas.dc);
}

}  // namespace hmi
