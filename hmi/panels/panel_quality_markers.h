// The quality markers of animated objects: an 18 x 18 picture at an object's top-left corner that shows
// the worst status of the tags the object's animations read. Three pictures: one for uncertain values
// (tag statuses 1 and 2), one for bad values (3 and 4) and one for values not yet known (10).
//
// A marker is an image object without attributes of its own, loaded from the text library's bitmaps
// 20231, 20244 and 105 (kMarkerBitmaps); the panel window keeps the shown markers in an object list and
// draws them over the panel's objects. A marker whose bitmap cannot be had draws nothing.
#pragma once

#include <cstdint>

#include "hmi/objects/image_object.h"

namespace hmi {

inline constexpr int32_t kQualityMarkerImageCount = 3;
inline constexpr int32_t kQualityMarkerSide = 18;

class CQualityMarker : public CImageObject {
 public:
  // Image 0 uncertain, 1 bad, 2 not known; placed at (0, 0), 18 x 18. Indexes outside 0..2 draw nothing.
  explicit CQualityMarker(int32_t imageIndex);

  CGraphicItem* Clone() const override;

  int32_t ImageIndex() const { return imageIndex_; }

 private:
  int32_t imageIndex_;
};

}  // namespace hmi
