// The reference evaluator: operators and functions, a recursive-descent parser over the precedence
// levels that computes as it goes, the text normalisation and the compile steps of an expression.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hmi/base/numeric.h"
#include "hmi/expressions/testing/reference_expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi::exprref {

namespace reference_evaluator {

inline bool Truth(double v) { return v != 0.0; }

// The bitwise operators work on unsigned 32-bit numbers when both operands are >= 0, on signed ones
// otherwise; the operands are converted with the saturating conversion (NaN -> 0).
template <class Combine>
double Bitwise(double a, double b, Combine combine) {
  if (a >= 0.0 && b >= 0.0) {
    return static_cast<double>(static_cast<uint32_t>(combine(SaturateToUInt32(a), SaturateToUInt32(b))));
  }
  const uint32_t x = static_cast<uint32_t>(SaturateToInt32(a));
  const uint32_t y = static_cast<uint32_t>(SaturateToInt32(b));
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(combine(x, y))));
}

// Operator precedence of a token class (0: not a binary operator).
int Precedence(int32_t kind) {
  switch (kind) {
    case kRefCompare: return 1;
    case kRefAdd: return 2;
    case kRefMul: return 3;
    case kRefPow: return 4;
    default: return 0;
  }
}

class Parser {
 public:
  Parser(const std::vector<RefToken>& tokens, const CTagDatabase* database, const double* values,
         size_t stackEntries)
      : tokens_(tokens), database_(database), values_(values), limit_(stackEntries) {}

  RefParseResult Run() {
    RefParseResult result;
    // The parser's stack starts with its initial state.
    if (!Push(1)) return Fail(result);
    double value = 0.0;
    if (!Expression(1, 1, &value)) return Fail(result);
    if (Peek() != kRefEnd) return Fail(result);
    result.ok = true;
    result.value = value;
    result.status = worst_;
    return result;
  }

 private:
  RefParseResult Fail(RefParseResult result) {
    result.ok = false;
    result.overflow = overflow_;
    return result;
  }
  int32_t Peek() const { return next_ < tokens_.size() ? tokens_[next_].kind : kRefEnd; }
  const RefToken& Take() { return tokens_[next_++]; }
  // The stack now holds `entries` entries.
  bool Push(size_t entries) {
    if (entries > limit_) {
      overflow_ = true;
      return false;
    }
    return true;
  }

  // An expression whose operators all have precedence >= minLevel; `depth` entries are on the stack
  // below it. On return the expression occupies one entry (depth + 1).
  bool Expression(size_t depth, int minLevel, double* value) {
    if (!Operand(depth, value)) return false;
    for (;;) {
      const int level = Precedence(Peek());
      if (level == 0 || level < minLevel) return true;
      const char16_t code = Take().op;
      if (!Push(depth + 2)) return false;
      double right = 0.0;
      // Left-associative: the right side takes only operators of a higher level.
      if (!Expression(depth + 2, level + 1, &right)) return false;
      *value = RefBinary(*value, code, right);
    }
  }

  // One operand: a number, a signed number, a tag, a variable, a parenthesised expression or a
  // function applied to an operand.
  bool Operand(size_t depth, double* value) {
    const int32_t kind = Peek();
    if (kind == kRefEnd) return false;
    const RefToken& token = Take();
    if (!Push(depth + 1)) return false;
    switch (kind) {
      case kRefNumber:
        *value = token.number;
        return true;
      case kRefTag:
        *value = ReadTag(token.id, token.subField);
        return true;
      case kRefVariable:
        *value = values_ != nullptr ? values_[token.id] : 0.0;
        return true;
      case kRefAdd: {
        // A sign belongs to the number literal right after it.
        if (Peek() != kRefNumber) return false;
        const RefToken& number = Take();
        if (!Push(depth + 2)) return false;
        *value = RefBinary(0.0, token.op, number.number);
        return true;
      }
      case kRefOpen: {
        if (!Expression(depth + 1, 1, value)) return false;
        if (Peek() != kRefClose) return false;
        Take();
        return Push(depth + 3);
      }
      case kRefFunction: {
        double x = 0.0;
        if (!Operand(depth + 1, &x)) return false;
        *value = RefFunction(token.id, x);
        return true;
      }
      default:
        return false;
    }
  }

  double ReadTag(int32_t id, int32_t subField) {
    const CTag* tag = database_ != nullptr ? database_->GetTag(id) : nullptr;
    if (tag == nullptr) {
      worst_ = std::max(worst_, 1);
      return 0.0;
    }
    if (subField != kFieldStatus) worst_ = std::max(worst_, tag->GetStatus());
    return tag->GetValue(subField);
  }

  const std::vector<RefToken>& tokens_;
  const CTagDatabase* database_;
  const double* values_;
  size_t limit_;
  size_t next_ = 0;
  int32_t worst_ = 0;
  bool overflow_ = false;
};

bool IsSpaceForBrackets(char16_t ch) {
  return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == u'\v' || ch == u'\f';
}

// Sub-fields a digital target may name: the alarm enable flags, the logging flag and every bit, byte
// and word.
bool IsDigitalSubField(int32_t code) {
  if (code >= 14 && code <= 30 && code % 2 == 0) return true;
  return code == 31 || code >= 46;
}

}  // namespace reference_evaluator

double RefBinary(double a, char16_t code, double b) {
  using namespace reference_evaluator;
  switch (code) {
    case u'=': return a == b ? 1.0 : 0.0;
    case u'!': return a != b ? 1.0 : 0.0;
    case u'<': return a < b ? 1.0 : 0.0;
    case u'>': return a > b ? 1.0 : 0.0;
    case u'[': return a <= b ? 1.0 : 0.0;
    case u']': return a >= b ? 1.0 : 0.0;
    case u'&': return Truth(a) && Truth(b) ? 1.0 : 0.0;
    case u'|': return Truth(a) || Truth(b) ? 1.0 : 0.0;
    case u'#': return Truth(a) != Truth(b) ? 1.0 : 0.0;
    case u'+': return a + b;
    case u'-': return a - b;
    case u'*': return a * b;
    case u'/': return a != 0.0 && b != 0.0 ? a / b : 0.0;
    case u'@': return a != 0.0 && b != 0.0 ? std::fmod(a, b) : 0.0;
    case u'^': return std::pow(a, b);
    case u'%': return Bitwise(a, b, [](uint32_t x, uint32_t y) { return x & y; });
    case u'~': return Bitwise(a, b, [](uint32_t x, uint32_t y) { return x | y; });
    case u'\'': return Bitwise(a, b, [](uint32_t x, uint32_t y) { return x ^ y; });
    default: return 0.0;
  }
}

double RefFunction(int32_t index, double x) {
  switch (index) {
    case 0: return x > 0.0 ? std::sqrt(x) : 0.0;
    case 1: return x != 0.0 ? 1.0 / x : 0.0;
    case 2: return x > 0.0 ? std::log10(x) : 0.0;
    case 3: return x > 0.0 ? std::log(x) : 0.0;
    case 4: return std::fabs(x);
    case 5: return std::sin(x);
    case 6: return std::cos(x);
    case 7: return std::tan(x);
    case 8: return std::asin(x);
    case 9: return std::acos(x);
    case 10: return std::atan(x);
    case 11: return std::floor(x + 0.5);
    case 12:
      if (x >= 0.0) return x - std::floor(x);
      return std::floor(std::fabs(x)) - std::fabs(x);
    case 13: return x == 0.0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

RefParseResult RefParse(const std::vector<RefToken>& tokens, const CTagDatabase* database,
                        const double* variableValues, size_t stackEntries) {
  reference_evaluator::Parser parser(tokens, database, variableValues, stackEntries);
  return parser.Run();
}

std::u16string RefNormalise(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  int depth = 0;
  bool quoted = false;
  for (char16_t ch : text) {
    // A quote right after '^' in the normalised text (blanks removed before it do not separate them) is
    // not a quote.
    if (ch == u'"' && (out.empty() || out.back() != u'^')) {
      quoted = !quoted;
    } else if (ch == u'[') {
      ++depth;
    } else if (ch == u']') {
      --depth;
    }
    const bool drop = depth > 0 && !quoted && reference_evaluator::IsSpaceForBrackets(ch);
    if (!drop) out.push_back(ch);
  }
  // Trailing spaces, tabs, carriage returns and line feeds; then leading spaces and tabs.
  while (!out.empty() &&
         (out.back() == u' ' || out.back() == u'\t' || out.back() == u'\r' || out.back() == u'\n'))
    out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && (out[lead] == u' ' || out[lead] == u'\t')) ++lead;
  out.erase(0, lead);
  return out;
}

void RefExpression::SetText(const char16_t* text) {
  hasText_ = text != nullptr;
  text_ = hasText_ ? RefNormalise(std::u16string_view(text)) : std::u16string();
}

RefExpression::Outcome RefExpression::Compile(const CTagDatabase* database, bool registersDependants,
                                              bool singleTag, int32_t dataType, int32_t variableCount,
                                              const char16_t* const* variableNames) {
  Outcome out;
  compiled_ = false;
  tokens_.clear();
  fastPathTag_ = -1;
  fastPathSubField_ = 0;
  constant_ = false;
  constantValue_ = 0.0;
  if (!hasText_ || text_.empty()) {
    out.errorId = kRefErrEmpty;
    return out;
  }

  RefNames names{database, variableCount, variableNames};
  std::vector<RefToken> list;
  size_t position = 0;
  for (;;) {
    RefToken token;
    const int32_t kind = RefNextToken(text_, &position, names, &token);
    if (kind == kRefEnd) break;
    if (kind < 0) {
      out.errorId = kRefErrScanner;
      out.argument = token.text;
      return out;
    }
    if (kind == kRefUnknown) {
      out.errorId = kRefErrUnknownName;
      out.argument = token.text.size() > 30 ? token.text.substr(0, 30) + u"..." : token.text;
      return out;
    }
    if (list.size() >= kRefMaxTokens) {
      out.errorId = kRefErrTooManyTokens;
      return out;
    }
    list.push_back(std::move(token));
  }
  if (list.empty()) {
    out.errorId = kRefErrNoToken;
    return out;
  }

  const bool oneTag = list.size() == 1 && list[0].kind == kRefTag;
  if (oneTag && database != nullptr && database->GetTag(list[0].id) != nullptr) {
    fastPathTag_ = list[0].id;
    fastPathSubField_ = list[0].subField;
  }
  if (singleTag) {
    if (!oneTag) {
      out.errorId = dataType == 0   ? kRefErrSingleDigital
                    : dataType == 1 ? kRefErrSingleAnalog
                    : dataType == 2 ? kRefErrSingleText
                                    : kRefErrSingleAny;
      return out;
    }
    const int32_t subField = list[0].subField;
    if (subField != 0) {
      if (dataType == 2) {
        out.errorId = kRefErrTextSubField;
        return out;
      }
      if (dataType == 0 && !reference_evaluator::IsDigitalSubField(subField)) {
        out.errorId = kRefErrNotDigitalField;
        return out;
      }
    } else if (text_.find(u'.') == std::u16string::npos) {
      const CTag* tag = database != nullptr ? database->FindTag(text_) : nullptr;
      if (tag == nullptr || (dataType >= 0 && dataType != tag->GetDataType())) {
        out.errorId = kRefErrTagMismatch;
        return out;
      }
    }
  }

  const RefParseResult trial = RefParse(list, database, nullptr);
  if (!trial.ok) {
    out.errorId = kRefErrSyntax;
    return out;
  }
  tokens_ = std::move(list);
  compiled_ = true;
  if (registersDependants) {
    const bool readsNothing = std::none_of(tokens_.begin(), tokens_.end(), [](const RefToken& t) {
      return t.kind == kRefTag || t.kind == kRefVariable || t.kind == kRefUnknown;
    });
    if (readsNothing) {
      constant_ = true;
      constantValue_ = trial.value;
    }
  }
  out.ok = true;
  return out;
}

int32_t RefExpression::Evaluate(double* result, const CTagDatabase* database, const double* variableValues) const {
  if (fastPathTag_ >= 0) {
    const CTag* tag = database != nullptr ? database->GetTag(fastPathTag_) : nullptr;
    if (tag != nullptr) {
      *result = tag->GetValue(fastPathSubField_);
      return fastPathSubField_ == kFieldStatus ? 0 : tag->GetStatus();
    }
  }
  if (!compiled_) {
    *result = 0.0;
    return 1;
  }
  const RefParseResult parsed = RefParse(tokens_, database, variableValues);
  if (!parsed.ok) return 1;
  *result = parsed.value;
  return parsed.status;
}

bool RefSameValue(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace hmi::exprref
