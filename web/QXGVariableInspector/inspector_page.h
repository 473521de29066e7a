// The variable inspector, "/qxg/QXGVariableInspector.dll": one HMI point, or one attribute of it, in a
// small form that posts back to itself; choosing another point or attribute submits the form. When the
// project lets web clients write, the value typed in is written on "Set" and the page shows what the HMI
// then holds with a status line.
//
// Fields (names compared without regard to case): "variable" and "field" (the first of each), "datum" (the
// last one shorter than 1024 characters, taken with "Set"), "lowProfile" (the compact layout without the
// heading, the value field and the buttons on one line). A point not in the list falls back to the first
// point and is never written. Every text echoed into the page (point names, the value, the reference and the
// write's error text) is HTML-escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/common/form_fields.h"

namespace qxg {

inline constexpr uint32_t kTextValueWritten = 20058;
inline constexpr uint32_t kTextValueNotWritten = 20059;
inline constexpr size_t kInspectorTextChars = 1024;

struct InspectorSelection {
  size_t pointIndex = 0;
  size_t attributeIndex = 0;
  std::u16string reference;
  bool found = false;
  bool setRequested = false;
  std::u16string newValue;
  bool lowProfile = false;
};

InspectorSelection SelectInspectorPoint(const std::vector<web::FormField>& fields,
                                        const std::vector<std::u16string>& points);

// What the page needs of the HMI; the extension gives the real ones, tests stand-ins.
struct InspectorServices {
  std::vector<std::u16string> points;
  std::function<bool()> writesAllowed;
  std::function<std::u16string(std::u16string_view)> read;
  std::function<bool(std::u16string_view, std::u16string_view, std::u16string*)> write;
  std::function<std::u16string(uint32_t)> text;
};

// Selects, writes when asked and allowed, reads, and gives the page from "<html>" to "</html>".
std::u16string InspectorPage(const std::vector<web::FormField>& fields, const InspectorServices& services);

}  // namespace qxg
