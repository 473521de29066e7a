/*
 * Builds a tag database of fixed contents for exercising expressions, beside constant tables of
 * variables and tag references to use with it. Each call walks one constant table, sets up a
 * memory tag per row and hands the caller a database of its own, so changes to one do not reach
 * the next.
 */
#include "hmi/expressions/testing/expression_tag_set.h"

#include <limits>
#include <string_view>

#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi::exprref {

const char16_t* const kTagSetVariableNames[kTagSetVariableCount] = {u"V1", u"Speed", u"Tank1", u"Rnd", u"Q"};
// Parallel to the names by index, so both change together. Tank1 is 999 here but 12.5 as a tag, so
// a result shows which of the two was read.
const double kTagSetVariableValues[kTagSetVariableCount] = {2.5, -7.0, 999.0, 0.125,
                                                            std::numeric_limits<double>::quiet_NaN()};

// Some spellings differ from the tag table on purpose of lookup: tank2 and b in case, Arr[1]
// against Arr[01]. Gone has no row at all.
const char16_t* const kTagSetReferences[kTagSetReferenceCount] = {
    u"Tank1",      u"tank2",       u"Limit",     u"Limit:HiLmt", u"Limit:LoLmt", u"Bad",        u"Worse",
    u"Motor",      u"Motor:HiEnbl", u"100",      u"1e5",         u"A",           u"b",          u"AND1",
    u"ORDER",      u"Big",         u"Neg",       u"Huge",        u"Msg",         u"#Sys",       u"Word:3",
    u"Word.x[4]",  u"Word.b[1]",   u"Word.w[1]", u"Arr[1]",      u"Node1.Tank1", u"Bad:Status", u"Gone",
    u"Pump.Speed", u"Node1.Temp",
};

namespace expression_tag_set {

struct Spec {
  std::u16string_view name;
  int32_t type;
  double value;
  int32_t status;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Bad, Worse and Arr[02] pair a usable value with a nonzero status. Big, at 3e9, exceeds a signed
// 32-bit integer.
constexpr Spec kSpecs[] = {
    {u"Tank1", kTagTypeAnalog, 12.5, 0},
    {u"Tank2", kTagTypeAnalog, -3.25, 0},
    {u"Limit", kTagTypeAnalog, 100.0, 0},
    {u"Bad", kTagTypeAnalog, 7.0, 3},
    {u"Worse", kTagTypeAnalog, -2.0, 10},
    {u"Motor", kTagTypeDigital, 1.0, 0},
    {u"100", kTagTypeAnalog, 42.0, 0},
    {u"1e5", kTagTypeAnalog, 5.0, 0},
    {u"A", kTagTypeAnalog, 1.0, 0},
    {u"B", kTagTypeDigital, 0.0, 0},
    {u"AND1", kTagTypeAnalog, 3.0, 0},
    {u"ORDER", kTagTypeAnalog, 4.0, 0},
    {u"Big", kTagTypeAnalog, 3e9, 0},
    {u"Neg", kTagTypeAnalog, -1.0, 0},
    {u"Huge", kTagTypeAnalog, kInf, 0},
    {u"Msg", kTagTypeText, 0.0, 0},
    {u"#Sys", kTagTypeAnalog, 9.0, 0},
    {u"Word", kTagTypeAnalog, 305419896.0, 0},  // 0x12345678
    {u"Arr[01]", kTagTypeAnalog, 11.0, 0},
    {u"Arr[02]", kTagTypeAnalog, 22.0, 2},
    {u"ATAN", kTagTypeAnalog, 0.75, 0},  // hides the function of that name
    {u"Zero", kTagTypeAnalog, 0.0, 0},
    {u"Pump.Speed", kTagTypeAnalog, 6.0, 0},  // a point in the name
    {u"Node1.Temp", kTagTypeAnalog, 5.0, 0},  // begins with the local node's name
};

}  // namespace expression_tag_set

std::unique_ptr<CTagDatabase> MakeExpressionTagSet() {
  using namespace expression_tag_set;
  auto db = std::make_unique<CTagDatabase>();
  for (const Spec& s : kSpecs) {
    auto tag = std::make_unique<CTag>(s.name);
    tag->SetDataType(s.type);
    tag->SetKind(kTagKindMemory);
    // Infinite limits keep even Huge's infinity within range.
    tag->SetRangeLimits(-kInf, kInf);
    // A text row's numeric value is ignored.
    if (s.type == kTagTypeText) {
      tag->SetText(u"hello");
    } else {
      tag->SetValue(s.value);
    }
    tag->SetStatus(s.status);
    // The value 100 lies above the high limit of 80; the NaN low limit makes ordered comparisons
    // with it false.
    if (s.name == u"Limit") {
      tag->SetValue(80.0, kFieldHiLmt);
      tag->SetValue(std::numeric_limits<double>::quiet_NaN(), kFieldLoLmt);
    }
    if (s.name == u"Motor") tag->SetAlarmFlags(0x4);  // the high alarm enabled (":HiEnbl" reads 1)
    // The move leaves tag null, so all setup comes before it.
    db->InsertTag(std::move(tag));
  }
  db->SetLocalNodeName(kTagSetLocalNode);
  db->BindGroups(nullptr);
  return db;
}

}  // namespace hmi::exprref
