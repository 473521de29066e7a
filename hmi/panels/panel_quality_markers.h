// The quality markers of animated objects: an 18 x 18 picture at an object's top-left corner that shows
// the worst status of the tags the object's animations read. Three pictures: one for uncertain values
// (tag statuses 1 and 2), one for bad values (3 and 4) and one for values not yet known (10).
//
// The pictures are drawn in code (there is no picture file to load); pixels outside a picture's shape are
// left as they are. A marker is a drawable, so the panel window keeps the shown markers in an object list
// and draws them over the panel's objects.
#pragma once

#include <cstdint>
#include <optional>

#include "hmi/objects/graphic_object.h"
#include "platform/gdi/gdi_types.h"

namespace hmi {

inline constexpr int32_t kQualityMarkerImageCount = 3;
inline constexpr int32_t kQualityMarkerSide = 18;

class CQualityMarker : public CGraphicObject {
 public:
  // Image 0 uncertain, 1 bad, 2 not known; placed at (0, 0). Indexes outside 0..2 draw nothing.
  explicit CQualityMarker(int32_t imageIndex);

  CGraphicItem* Clone() const override;
  // Pictures are image objects.
  int32_t GetType() const override { return type_id::kImage; }
  void Draw(platform::DeviceContext& dc) override;

  int32_t ImageIndex() const { return imageIndex_; }

 private:
  int32_t imageIndex_;
};

// The colour of pixel (x, y) of a picture (0 <= x, y < 18); none where the picture is transparent.
std::optional<platform::ColorRef> QualityMarkerPixel(int32_t imageIndex, int32_t x, int32_t y);

}  // namespace hmi
