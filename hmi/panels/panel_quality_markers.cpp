#include "hmi/panels/panel_quality_markers.h"

#include <cmath>
#include <cstdlib>

#include "platform/gdi/device_context.h"

namespace hmi {

namespace {

constexpr platform::ColorRef kBlack = platform::rgb(0, 0, 0);
constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
constexpr platform::ColorRef kYellow = platform::rgb(255, 210, 0);
constexpr platform::ColorRef kRed = platform::rgb(208, 0, 0);
constexpr platform::ColorRef kBlue = platform::rgb(0, 80, 200);

// Inside the warning triangle (apex at the top centre, base on row 16).
bool InTriangle(int32_t x, int32_t y) {
  if (y < 1 || y > 16) return false;
  const double half = 0.5 + (y - 1) * 8.5 / 15.0;
  return std::fabs(x + 0.5 - 9.0) <= half;
}

bool InCircle(int32_t x, int32_t y) {
  const double dx = x + 0.5 - 9.0;
  const double dy = y + 0.5 - 9.0;
  return dx * dx + dy * dy <= 8.6 * 8.6;
}

std::optional<platform::ColorRef> UncertainPixel(int32_t x, int32_t y) {
  if (!InTriangle(x, y)) return std::nullopt;
  const bool edge = !InTriangle(x - 1, y) || !InTriangle(x + 1, y) || !InTriangle(x, y + 1) ||
                    !InTriangle(x, y - 1);
  if (edge) return kBlack;
  const bool bang = (x == 8 || x == 9) && ((y >= 6 && y <= 11) || (y >= 13 && y <= 14));
  return bang ? kBlack : kYellow;
}

std::optional<platform::ColorRef> BadPixel(int32_t x, int32_t y) {
  if (x < 1 || x > 16 || y < 1 || y > 16) return std::nullopt;
  if (x == 1 || x == 16 || y == 1 || y == 16) return kBlack;
  if (x >= 4 && x <= 13 && y >= 4 && y <= 13 && (std::abs(x - y) <= 1 || std::abs(x + y - 17) <= 1)) {
    return kWhite;
  }
  return kRed;
}

std::optional<platform::ColorRef> UnknownPixel(int32_t x, int32_t y) {
  if (!InCircle(x, y)) return std::nullopt;
  const bool edge = !InCircle(x - 1, y) || !InCircle(x + 1, y) || !InCircle(x, y + 1) || !InCircle(x, y - 1);
  if (edge) return kBlack;
  const bool dot = (x == 8 || x == 9) && (y == 4 || y == 5);
  const bool stem = (x == 8 || x == 9) && y >= 7 && y <= 13;
  return dot || stem ? kWhite : kBlue;
}

}  // namespace

std::optional<platform::ColorRef> QualityMarkerPixel(int32_t imageIndex, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= kQualityMarkerSide || y >= kQualityMarkerSide) return std::nullopt;
  switch (imageIndex) {
    case 0:
      return UncertainPixel(x, y);
    case 1:
      return BadPixel(x, y);
    case 2:
      return UnknownPixel(x, y);
    default:
      return std::nullopt;
  }
}

CQualityMarker::CQualityMarker(int32_t imageIndex)
    : CGraphicObject(0, 0, kQualityMarkerSide, kQualityMarkerSide), imageIndex_(imageIndex) {}

CGraphicItem* CQualityMarker::Clone() const {
  auto* copy = new CQualityMarker(imageIndex_);
  copy->SetRect(GetLeft(), GetTop(), GetRight(), GetBottom());
  return copy;
}

void CQualityMarker::Draw(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  const int32_t left = GetLeft();
  const int32_t top = GetTop();
  for (int32_t y = 0; y < kQualityMarkerSide; ++y) {
    for (int32_t x = 0; x < kQualityMarkerSide; ++x) {
      if (auto color = QualityMarkerPixel(imageIndex_, x, y)) dc.setPixel(left + x, top + y, *color);
    }
  }
}

}  // namespace hmi
