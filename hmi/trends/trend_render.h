// The trends in the render tool qzrender: a trend object (10239) of the stream whose store entry the
// project folder's GlobalTrendData.txt holds (under the key "PANEL@TREND", PANEL given by --panel) is
// drawn as its trend window draws itself into a picture of the panel: the object's frame, the plot with
// its grids, labels and titles, and the curves of the entry's samples. The entry takes --samples=N
// samples first, one sample period apart and the last at the picture's time (qzrender --time, else the
// host's), each pen evaluating its expression over an empty tag database (so constant expressions give
// curves, tag names none); the time labels come from those times. Trend objects without an entry, and
// historical trends (10246), draw as their rectangles, as on a panel without their windows.
//
// Options:
//   --panel=NAME   the name of the panel the stream stands for (Panel)
//   --samples=N    samples every trend entry takes before the picture (0 to 65536; 0)
// A store file that cannot be read whole, and --samples given while no trend object has an entry, refuse
// the picture with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/objects/render_tool.h"

namespace hmi {

class TrendRenderAddition : public RenderToolAddition {
 public:
  std::string_view Usage() const override;
  bool TakeOption(std::string_view key, std::string_view value, std::string& error) override;
  void RegisterFactories() override;
  std::string DrawOver(CGroupObject& root, SceneCanvas& canvas) override;
  void End() override {}

 private:
  std::u16string panel_ = u"Panel";
  int32_t samples_ = 0;
  bool samplesGiven_ = false;
};

}  // namespace hmi
