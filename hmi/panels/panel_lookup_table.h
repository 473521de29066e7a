// The project's lookup tables as the text display reads them: a named table of rows, each row with the
// display data (CTextPair) that the text display hands to the animated object.
//
// Kind 0: rows found by value; the rows are kept in ascending key order (CValueVariant's key order) and
// searched by exact equality. Kind 1: each row has a condition expression; the rows are tried in order and
// the first whose condition is not 0 is the row.
//
// The project data loader fills the tables; the panel view finds one by name through its host
// (IPanelViewHost::FindLookupTable). Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/expressions/expression.h"
#include "hmi/panels/panel_lookup.h"

namespace hmi {

class CTagDatabase;

inline constexpr int32_t kLookupTableByValue = 0;
inline constexpr int32_t kLookupTableByCondition = 1;

struct CLookupTableRow {
  double key = 0.0;                       // kind 0
  std::unique_ptr<CExpression> condition;  // kind 1 (null: never true)
  CTextPair pair;
};

class CLookupTable {
 public:
  std::u16string name;
  int32_t kind = kLookupTableByValue;
  int32_t hideWhenNoRow = 0;
  int32_t zeroBased = 0;
  std::vector<std::unique_ptr<CLookupTableRow>> rows;

  // Kind 0: the index of a row whose key equals `value` (binary search over the ascending keys), -1 when none.
  int32_t FindSorted(double value) const {
    size_t low = 0;
    size_t high = rows.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      const double key = rows[middle]->key;
      if (CValueVariant::ValueEqual(value, key)) return static_cast<int32_t>(middle);
      if (CValueVariant::ValueLess(value, key)) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return -1;
  }

  // Kind 1: true when the row's condition evaluates to a value other than 0 (the tags' status is not
  // reported).
  static bool EvaluateRowCondition(const CLookupTableRow& row, CTagDatabase* tags) {
    if (row.condition == nullptr) return false;
    double value = 0.0;
    row.condition->Evaluate(&value, tags);
    return value != 0.0;
  }
};

}  // namespace hmi
