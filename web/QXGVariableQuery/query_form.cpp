/*
 * Turns the fields of a post into a QueryForm and renders that state as the next page, so the
 * browser itself carries the choice from request to request. ReadQueryForm settles the action
 * first, then copies the fields, then applies New, Add or Remove to them; QueryFormPage only
 * writes out the result. The text in tags and the list in chosen describe the same points and must
 * change together: the page sends tags back as a hidden field but draws its rows from chosen.
 */
#include "web/QXGVariableQuery/query_form.h"

#include <string>

#include "web/common/web_output.h"

namespace qxg {
namespace {

std::optional<std::u16string> Field(const std::vector<web::FormField>& fields, std::u16string_view name) {
  const auto value = web::FindFieldValue(fields, name);
  if (!value) return std::nullopt;
  return std::u16string(*value);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded; other letters must match exactly, which is enough for the ASCII
    // words and digits compared here.
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// A decimal row number; -1 for anything else.
int RowNumber(std::u16string_view text) {
  // At most nine digits, so n stays within a 32-bit int (999999999 at most).
  if (text.empty() || text.size() > 9) return -1;
  int n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n;
}

// Widens char by char, so it is right only for ASCII, such as the digits from std::to_string.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

constexpr std::u16string_view kFrequencies[] = {u"Minute", u"Hour", u"Day", u"Month"};

}  // namespace

QueryForm ReadQueryForm(const std::vector<web::FormField>& fields) {
  QueryForm form;
  // A Submit field wins over a row button. Only without one is a field looked up by its value
  // "Remove"; its name is the row, so "1=Remove" gives removeRow 1.
  if (const auto submit = web::FindFieldValue(fields, u"Submit")) {
    const std::pair<std::u16string_view, QueryAction> actions[] = {
        {u"Update", QueryAction::kUpdate}, {u"Save", QueryAction::kSave}, {u"Schedule", QueryAction::kSchedule},
        {u"New", QueryAction::kNew},       {u"Add", QueryAction::kAdd}};
    for (const auto& [name, action] : actions) {
      if (EqualNoCase(*submit, name)) form.action = action;
    }
  } else if (const auto row = web::FindFieldValue(fields, u"Remove", true)) {
    form.action = QueryAction::kRemove;
    form.removeRow = RowNumber(*row);
  }
  form.title = Field(fields, u"Title");
  form.frequency = Field(fields, u"Frequency");
  form.copiesToKeep = Field(fields, u"CopiesToKeep");
  form.variable = Field(fields, u"Variable");
  form.tags = Field(fields, u"Tags");
  form.chosen = web::SplitCommaList(form.tags);

  switch (form.action) {
    case QueryAction::kNew:
      form.title.reset();
      form.frequency.reset();
      form.copiesToKeep.reset();
      form.tags.reset();
      form.chosen.clear();
      break;
    case QueryAction::kAdd:
      if (form.variable) {
        // A point may be chosen twice: tags "a,b" and variable "a" give "a,b,a".
        form.tags = form.tags ? *form.tags + u"," + *form.variable : *form.variable;
        form.chosen = web::SplitCommaList(form.tags);
      }
      break;
    case QueryAction::kRemove:
      // A row of -1 or past the end leaves the choice as posted. The sign is tested first, as the
      // cast would make -1 huge.
      if (form.removeRow >= 0 && static_cast<size_t>(form.removeRow) < form.chosen.size()) {
        if (form.chosen.size() == 1) {
          // Reset, not emptied, so that the page leaves out the hidden field.
          form.tags.reset();
          form.chosen.clear();
        } else {
          std::u16string rebuilt;
          bool first = true;
          for (size_t i = 0; i < form.chosen.size(); ++i) {
            // Dropped by position, not by name: row 1 of "Run,Level,Run" leaves "Run,Run".
            if (static_cast<int>(i) == form.removeRow) continue;
            if (!first) rebuilt += u",";
            rebuilt += form.chosen[i];
            first = false;
          }
          form.tags = rebuilt;
          form.chosen = web::SplitCommaList(form.tags);
        }
      }
      break;
    default:
      break;
  }
  return form;
}

std::u16string QueryFormPage(const QueryForm& form, const std::vector<std::u16string>& points,
                             const PointReader& read) {
  using web::HtmlEscape;
  std::u16string page =
      u"<html>\r\n<body>\r\n<h1>Variable Query</h1>\r\n<form method=\"POST\" action=\"/qxg/QXGVariableQuery.dll\">\r\n"
      u"<p>\r\nTitle: <input type=\"text\" name=\"Title\" size=\"50\" ";
  if (form.title) page += u"value=\"" + HtmlEscape(*form.title) + u"\"";
  page +=
      u"> <input type=\"submit\" name=\"Submit\" value=\"Update\"> <input type=\"submit\" name=\"Submit\" "
      u"value=\"Save\"> <input type=\"submit\" name=\"Submit\" value=\"New\"> </p>\r\n<p>\r\nVariable: <select "
      u"name=\"Variable\" size=\"1\">\r\n";
  for (const auto& point : points) page += u"<option>" + HtmlEscape(point) + u"</option>\r\n";
  page += u"</select>\r\n<input type=\"submit\" name=\"Submit\" value=\"Add\"></p>\r\n<hr>\r\n";
  if (form.tags) page += u"<input type=\"hidden\" name=\"Tags\" value=\"" + HtmlEscape(*form.tags) + u"\">\r\n";
  page += u"<table COLS=3>\r\n";
  for (size_t i = 0; i < form.chosen.size(); ++i) {
    // The button is named after the row's index, which the next post hands to RowNumber.
    page += u"<tr>\r\n<td width=40%>" + HtmlEscape(form.chosen[i]) + u"</td>\r\n<td width=40%>" +
            HtmlEscape(read(form.chosen[i])) + u"</td>\r\n<td width=20%><input type=\"submit\" name=\"" +
            Ascii(std::to_string(i)) + u"\" value=\"Remove\"></td>\r\n<tr>\r\n";
  }
  page += u"</table>\r\n<hr>\r\n<p>\r\nFrequency: <select name=\"Frequency\" size=\"1\">\r\n";
  for (const auto frequency : kFrequencies) {
    // A posted "day" still marks Day; with no match no option is marked.
    page += form.frequency && EqualNoCase(*form.frequency, frequency) ? u"<option selected>" : u"<option>";
    page += std::u16string(frequency) + u"</option>\r\n";
  }
  page += u"</select>\r\nCopies To Keep: <select name=\"CopiesToKeep\" size=\"1\">\r\n";
  for (int n = 1; n <= 10; ++n) {
    const std::u16string number = Ascii(std::to_string(n));
    page += form.copiesToKeep && EqualNoCase(*form.copiesToKeep, number) ? u"<option selected>" : u"<option>";
    page += number + u"</option>\r\n";
  }
  page += u"</select>\r\n<input type=\"submit\" name=\"Submit\" value=\"Schedule\"></p>\r\n</form>\r\n</body>\r\n</html>\r\n";
  return page;
}

}  // namespace qxg
