// qzrender: draws the screen objects of an object stream into a PNG picture, with the trend windows over
// its trend objects (the options: hmi/objects/render_tool.cpp and hmi/trends/trend_render.h).
#include "hmi/objects/render_tool.h"
#include "hmi/trends/trend_render.h"

int main(int argc, char** argv) {
  hmi::TrendRenderAddition trends;
  return hmi::RunRenderTool(argc, argv, &trends);
}
