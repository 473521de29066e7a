// The variable query page: the form through which a browser picks HMI points, sees their values and
// keeps its choice in the form's own fields ("Title", "Variable", "Tags", "Frequency", "CopiesToKeep").
// Nothing is kept between requests. Every text echoed into the page (the title, point names, values, the
// hidden "Tags" field) is HTML-escaped; a page without '&', '<', '>' and '"' in them is unchanged by that.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/common/form_fields.h"

namespace qxg {

enum class QueryAction { kNone = 0, kUpdate = 1, kSave = 2, kSchedule = 3, kNew = 4, kAdd = 5, kRemove = 6 };

struct QueryForm {
  QueryAction action = QueryAction::kNone;
  int removeRow = -1;
  std::optional<std::u16string> title;
  std::optional<std::u16string> frequency;
  std::optional<std::u16string> copiesToKeep;
  std::optional<std::u16string> variable;
  std::optional<std::u16string> tags;  // the chosen points, comma-separated
  std::vector<std::u16string> chosen;
};

// The form's state from the request's fields, the action carried out on it (New, Add, Remove; Update,
// Save and Schedule change nothing here).
QueryForm ReadQueryForm(const std::vector<web::FormField>& fields);

// The form page; `read` gives a point's value text (or the text of what went wrong).
using PointReader = std::function<std::u16string(std::u16string_view name)>;
std::u16string QueryFormPage(const QueryForm& form, const std::vector<std::u16string>& points,
                             const PointReader& read);

}  // namespace qxg
