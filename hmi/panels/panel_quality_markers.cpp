/*
 * Builds a small image object whose index picks the bitmap resource it loads.
 */
#include "hmi/panels/panel_quality_markers.h"

#include "hmi/panels/panel.h"

namespace hmi {

CQualityMarker::CQualityMarker(int32_t imageIndex)
    : CImageObject(0, 0, kQualityMarkerSide, kQualityMarkerSide, 1), imageIndex_(imageIndex) {
  // An index such as -1 or 3 is stored but must not reach kMarkerBitmaps.
  if (imageIndex_ >= 0 && imageIndex_ < kQualityMarkerImageCount) {
    LoadFromResource(uint32_t(kMarkerBitmaps[imageIndex_]), nullptr);
  }
}

CGraphicItem* CQualityMarker::Clone() const {
  auto* copy = new CQualityMarker(imageIndex_);
  copy->SetRect(GetLeft(), GetTop(), GetRight(), GetBottom());
  return copy;
}

}  // namespace hmi
