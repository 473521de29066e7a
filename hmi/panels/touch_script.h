// The compiled touch script of an animated object: what validation builds from the touch action's script
// text. It is never stored in a panel file; an animation record owns its copy.
//
// This is the panels' own minimal script holder (the text, its period and where it runs) until the line
// script service provides its compiled script class; callers only create, copy and read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hmi {

class CScript {
 public:
  CScript() = default;
  CScript(std::u16string text, int32_t periodMs, bool scriptHost)
      : text_(std::move(text)), periodMs_(periodMs), scriptHost_(scriptHost) {}
  virtual ~CScript() = default;

  // A script object of its own with the same content.
  virtual std::unique_ptr<CScript> Clone() const { return std::unique_ptr<CScript>(new CScript(*this)); }

  const std::u16string& GetText() const { return text_; }
  int32_t GetPeriod() const { return periodMs_; }
  bool RunsInScriptHost() const { return scriptHost_; }
  // The line script's kind: 0 once at start, 1 periodic, 2 once at stop, 3 on an expression, 4 on
  // request, 5 repeated while active, 6 to 9 on gestures.
  int32_t GetKind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }

 protected:
  CScript(const CScript&) = default;

 private:
  std::u16string text_;
  int32_t periodMs_ = 1000;
  bool scriptHost_ = false;
  int32_t kind_ = 0;
};

}  // namespace hmi
