/*
 * Turns the form fields of one request into the inspector page. The selection step needs nothing
 * but the fields and the point list, so it works without an HMI. The page step then goes through
 * the caller's callbacks, first for a requested write and then for the read, so the value shown is
 * the one held after the write. The HTML is built around that value.
 */
#include "web/QXGVariableInspector/inspector_page.h"

#include <optional>

#include "platform/text/ustring.h"
#include "web/common/web_output.h"

namespace qxg {
namespace {

// The index of the last entry equal to `name` (letter case ignored).
std::optional<size_t> LastMatch(const auto& list, std::u16string_view name) {
  std::optional<size_t> found;
  // Runs to the end instead of stopping at a hit, so of "Tank1" and "TANK1" the later one is
  // chosen for "tank1".
  for (size_t i = 0; i < list.size(); ++i) {
    if (platform::equalsNoCase(list[i], name)) found = i;
  }
  return found;
}

// Counts UTF-16 units. Callers cut before escaping, so an entity such as "&lt;" is never split.
std::u16string Cut(std::u16string text) {
  if (text.size() > kInspectorTextChars) text.resize(kInspectorTextChars);
  return text;
}

// Marks by index rather than by name, so entries that differ only in case cannot both be selected.
void AddOptions(std::u16string& page, const auto& names, size_t chosen) {
  for (size_t i = 0; i < names.size(); ++i) {
    page += i == chosen ? u"<option selected>" : u"<option>";
    page += web::HtmlEscape(names[i]);
    page += u"</option>\r\n";
  }
}

}  // namespace

InspectorSelection SelectInspectorPoint(const std::vector<web::FormField>& fields,
                                        const std::vector<std::u16string>& points) {
  InspectorSelection s;
  s.lowProfile = web::FindFieldValue(fields, u"lowProfile").has_value();
  const auto variable = web::FindFieldValue(fields, u"variable");
  const std::optional<size_t> point = variable ? LastMatch(points, *variable) : std::nullopt;
  // Leaving here skips both "field" and "Set", which is what keeps the fallback point from being
  // written. With no points the reference stays empty.
  if (!point) {
    if (!points.empty()) s.reference = points.front();
    return s;
  }
  s.found = true;
  s.pointIndex = *point;
  s.reference = points[*point];
  if (const auto field = web::FindFieldValue(fields, u"field")) {
    if (const auto attribute = LastMatch(web::AttributeNames(), *field)) {
      s.attributeIndex = *attribute;
      // "Value" stands for the point itself and gets no suffix, while "field=hilmt" on Label gives
      // "Label:HiLmt" in the table's spelling.
      if (!platform::equalsNoCase(web::AttributeNames()[*attribute], u"Value")) {
        s.reference += u':';
        s.reference += web::AttributeNames()[*attribute];
      }
    }
  }
  if (web::FindFieldValue(fields, u"Set")) {
    for (const web::FormField& f : fields) {
      // A datum that is too long is passed over, not cut, so an earlier one that fits still
      // counts. If none fits, no write is requested.
      if (platform::equalsNoCase(f.name, u"datum") && f.value.size() < kInspectorTextChars) {
        s.newValue = f.value;
        s.setRequested = true;
      }
    }
  }
  return s;
}

std::u16string InspectorPage(const std::vector<web::FormField>& fields, const InspectorServices& services) {
  const InspectorSelection s = SelectInspectorPoint(fields, services.points);
  const bool allowed = services.writesAllowed();
  bool written = false;
  std::u16string writeError;
  // Must come before the read below, or the page would show the old value.
  if (s.setRequested && allowed) written = services.write(s.reference, s.newValue, &writeError);
  const std::u16string value = Cut(services.read(s.reference));

  std::u16string page = u"<html>\r\n<body>\r\n";
  if (!s.lowProfile) page += u"<h1>Variable Inspector</h1>\r\n";
  page += u"<form method=\"POST\" action=\"/qxg/QXGVariableInspector.dll\" name=\"VariableInspector\">\r\n";
  if (s.lowProfile) page += u"<input type=\"hidden\" name=\"lowProfile\">\r\n";
  page += u"<p>\r\nVariable: <select name=\"variable\" size=\"1\" onChange=\"VariableInspector.submit();\">\r\n";
  AddOptions(page, services.points, s.pointIndex);
  page += u"</select>\r\nField: <select name=\"field\" size=\"1\" onChange=\"VariableInspector.submit();\">\r\n";
  AddOptions(page, web::AttributeNames(), s.attributeIndex);
  page += u"</select>\r\n</p>\r\n";
  page += u"<p>Value: <input type=\"text\" name=\"datum\" size=\"46\" value=\"" + web::HtmlEscape(value) + u"\"";
  if (!allowed) page += u" readOnly=\"true\"";
  page += u"> ";
  if (!s.lowProfile) page += u"</p>\r\n<p>";
  page += u"<input type=\"submit\" name=\"Get\" value=\"Get Value\"> ";
  if (allowed) page += u"<input type=\"submit\" name=\"Set\" value=\"Set Value\"> ";
  page += u"</p>\r\n</form>\r\n";
  if (s.setRequested) {
    const bool ok = allowed && written;
    page += ok ? u"<p><font color=\"green\">" + services.text(kTextValueWritten)
               : u"<p><font color=\"red\">" + services.text(kTextValueNotWritten);
    page += u" " + web::HtmlEscape(s.reference);
    // Only an attempted write has an error text. When writes are not allowed, the line ends after
    // the reference.
    if (allowed && !written) page += u" - " + web::HtmlEscape(Cut(writeError));
    // The font element is closed, so that the page stays well-formed.
    page += u"</font></p>";
  }
  page += u"</body>\r\n</html>\r\n";
  return page;
}

}  // namespace qxg
