// Test support: charts that record their drawing primitives.
//
// RecordingChart<Chart> is the chart class itself whose DrawLine, DrawBar and DrawSector append a DrawCall
// ("line(x1,y1,x2,y2)", "bar(x1,y1,x2,y2)", "sector(l,t,r,b,xs,ys,xe,ye)") before drawing, so a test sees
// the coordinates the layout worked out and, on a RecordingTarget (draw_recorder_testing.h), the pixels.
//
//   RecordingChart<CBarGraphObject> chart(10, 10, 110, 60);
//   chart.AddSeries(u"Level[*]", u"", red, white, 1);
//   chart.BindTags(&tags, 1, 1);
//   chart.Draw(target.Dc());
//   chart.CallsOf("bar") ...
//
// Header only: include it in a test of a *.cmake fragment that links hmi_objects.
#pragma once

#include <string>
#include <vector>

#include "hmi/objects/chart_objects.h"
#include "hmi/objects/draw_recorder_testing.h"

namespace hmi::testing {

template <class Chart>
class RecordingChart : public Chart {
 public:
  // The chart takes the shared default font (and measures its label line height from it).
  RecordingChart(int32_t left, int32_t top, int32_t right, int32_t bottom) : Chart(left, top, right, bottom, 0) {
    this->SetFont(nullptr);
  }

  void DrawLine(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
    calls.push_back(DrawCall{"line", {x1, y1, x2, y2}, {}});
    Chart::DrawLine(dc, x1, y1, x2, y2);
  }
  void DrawBar(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
    calls.push_back(DrawCall{"bar", {x1, y1, x2, y2}, {}});
    Chart::DrawBar(dc, x1, y1, x2, y2);
  }
  void DrawSector(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd) override {
    calls.push_back(DrawCall{"sector", {left, top, right, bottom, xStart, yStart, xEnd, yEnd}, {}});
    Chart::DrawSector(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
  }

  std::vector<DrawCall> CallsOf(const std::string& op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& call : calls)
      if (call.op == op) out.push_back(call);
    return out;
  }
  std::string Log() const {
    std::string out;
    for (const DrawCall& call : calls) out += (out.empty() ? "" : ";") + call.ToString();
    return out;
  }

  std::vector<DrawCall> calls;
};

}  // namespace hmi::testing
