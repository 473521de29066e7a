// The body of the render tool qzrender (its main: hmi/app/qzrender_main.cpp): the command line, the object
// stream read through the type-id factory, the drawing on a DIB and the PNG (the options and exit codes:
// render_tool.cpp). What the floors above the screen objects draw (trend windows over trend objects, say)
// comes in through an addition: its options, its factories and what it draws over the scene's objects, as
// the run-time windows of a panel stand over its objects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/time/clock.h"

namespace hmi {

class CGroupObject;
struct SceneCanvas;

class RenderToolAddition {
 public:
  virtual ~RenderToolAddition() = default;
  // The usage lines of its options, each ending with '\n'.
  virtual std::string_view Usage() const = 0;
  // An option "--key=value" (value empty without "="): false when it is none of the addition's; else
  // `error` is left empty when the value is right, or says what is wrong with it.
  virtual bool TakeOption(std::string_view key, std::string_view value, std::string& error) = 0;
  // Called after the objects' own factory is registered, before the stream is read.
  virtual void RegisterFactories() = 0;
  // After the scene's objects have drawn on the canvas: empty when done, else why not (nothing is written).
  virtual std::string DrawOver(CGroupObject& root, SceneCanvas& canvas) = 0;
  // After the picture is written or refused, before the factories are cleared.
  virtual void End() = 0;
};

// "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the T) as its fields; nothing for any other text or a field
// out of its range. The tools' clock options take it.
std::optional<platform::SystemTime> ParseToolTime(std::string_view text);

// The whole program: the exit code (0 written, 1 refused, 2 a bad command line; --help prints the usage).
int RunRenderTool(int argc, char** argv, RenderToolAddition* addition);

}  // namespace hmi
