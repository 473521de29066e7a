// For the tests of the expression scanner and parser: a small tag table, the scan of a text into a
// token list, as the expression objects do it, and the parse of an expression's stored tokens.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_parser.h"
#include "hmi/expressions/expr_scanner.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi::expr_testing {

struct TestTag {
  std::u16string name;
  double value = 0;
  int32_t status = 0;
};

// A bound table of analog memory tags with the given values and statuses.
inline std::unique_ptr<CTagDatabase> MakeTagTable(std::initializer_list<TestTag> tags) {
  auto db = std::make_unique<CTagDatabase>();
  for (const TestTag& t : tags) {
    auto tag = std::make_unique<CTag>(std::u16string_view(t.name));
    tag->SetDataType(kTagTypeAnalog);
    tag->SetKind(kTagKindMemory);
    db->InsertTag(std::move(tag));
  }
  db->BindGroups(nullptr);
  for (const TestTag& t : tags) {
    CTag* tag = db->FindExact(t.name);
    tag->SetRangeLimits(-1e300, 1e300);
    tag->SetValue(t.value);
    tag->SetStatus(t.status);
  }
  return db;
}

struct ScannedToken {
  int32_t tokenClass = 0;
  std::u16string text;
  ExprTokenValue value;
};

// Scans `text` whole with the global scanner over `db` and the variable names; stops after a
// negative class (which is kept as the last entry).
inline std::vector<ScannedToken> ScanAll(const std::u16string& text, CTagDatabase* db,
                                         const std::vector<const char16_t*>& names = {}) {
  ExprEvalContext& context = GetExprEvalContext();
  context = ExprEvalContext{db, int32_t(names.size()), names.empty() ? nullptr : names.data(), nullptr, 0};
  ExprStringScanner& scanner = GetExprScanner();
  scanner.SetSource(text.c_str());
  std::vector<ScannedToken> out;
  for (;;) {
    ExprLastTokenValue() = ExprTokenValue{};
    const int32_t tokenClass = scanner.LoadTables();
    if (tokenClass == 0) break;
    out.push_back({tokenClass, scanner.TokenText(), ExprLastTokenValue()});
    if (tokenClass < 0 || out.size() > 10000) break;
  }
  context = ExprEvalContext{};
  return out;
}

// Parses `count` stored tokens over `db` and the variable values: the value in *result (left as it was
// when the parse fails) and the worst status of the tags read, 1 for a failed parse. What an expression's
// evaluation gives when it parses its tokens; its stored program must give the same.
inline int32_t ParseStoredTokens(const ExprToken* tokens, int32_t count, CTagDatabase* db, const double* values,
                                 double* result) {
  ExprEvalContext& context = GetExprEvalContext();
  context = ExprEvalContext{db, 0, nullptr, values, 0};
  ExprTokenStream& stream = GetExprTokenStream();
  stream.Set(tokens, count);
  ExprParseResult() = 0.0;
  if (GetExprParser().Parse(stream) != 0) return 1;
  *result = ExprParseResult();
  return context.worstStatus;
}

}  // namespace hmi::expr_testing
