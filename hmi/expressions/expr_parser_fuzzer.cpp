// Scans and parses arbitrary text as an expression over a small tag set, through the string scanner and
// through a stored token list as the expression objects do.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_parser.h"
#include "hmi/expressions/expr_scanner.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace expr_parser_fuzzer {

hmi::CTagDatabase* FuzzTags() {
  static hmi::CTagDatabase* db = [] {
    auto* table = new hmi::CTagDatabase();
    for (const char16_t* name : {u"Tank1", u"Tank2", u"Limit", u"A", u"B", u"100", u"1e5", u"Motor_1"}) {
      auto tag = std::make_unique<hmi::CTag>(std::u16string_view(name));
      tag->SetDataType(hmi::kTagTypeAnalog);
      table->InsertTag(std::move(tag));
    }
    table->BindGroups(nullptr);
    for (int32_t i = 0; i < table->GetCount(); ++i) table->GetTag(i)->SetValue(1.5 * i);
    return table;
  }();
  return db;
}

}  // namespace expr_parser_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // UTF-16 code units, little-endian pairs of bytes; an odd last byte is one more unit.
  std::u16string text;
  for (size_t i = 0; i < size; i += 2) {
    const uint16_t unit = static_cast<uint16_t>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0));
    if (unit != 0) text.push_back(static_cast<char16_t>(unit));
  }
  static const char16_t* const kNames[] = {u"x", u"Count"};
  static const double kValues[] = {2.0, -3.0};
  hmi::ExprEvalContext& context = hmi::GetExprEvalContext();
  context = hmi::ExprEvalContext{expr_parser_fuzzer::FuzzTags(), 2, kNames, nullptr, 0};

  // Scan into a token list, as a compile does.
  hmi::ExprStringScanner& scanner = hmi::GetExprScanner();
  scanner.SetSource(text.c_str());
  hmi::ExprToken tokens[hmi::kMaxExprTokens];
  int32_t count = 0;
  for (;;) {
    hmi::ExprLastTokenValue() = hmi::ExprTokenValue{};
    const int32_t tokenClass = scanner.LoadTables();
    if (tokenClass <= 0) break;
    if (count == hmi::kMaxExprTokens) break;
    tokens[count].tokenClass = tokenClass;
    tokens[count].value = hmi::ExprLastTokenValue();
    ++count;
  }
  context.variableValues = kValues;
  hmi::ExprTokenStream& stream = hmi::GetExprTokenStream();
  stream.Set(tokens, count);
  hmi::GetExprParser().Parse(stream);

  // Parse straight from the scanner.
  scanner.SetSource(text.c_str());
  hmi::GetExprParser().Parse(scanner);
  return 0;
}
