// The variable query form: POST sequences give the pages of testdata/ (checked by xmllint's HTML
// parser), and texts echoed into the page are escaped.
#include "web/QXGVariableQuery/query_form.h"

#include <gtest/gtest.h>

#include "web/QXGVariableQuery/query_testing.h"

namespace qxg {
namespace {

using web::testing::Narrow;

// The last name holds markup, so the menu and the rows show whether names are escaped.
const std::vector<std::u16string> kPoints = {u"Run", u"Level", u"<b>x"};

// Plays the PointReader with fixed values, so the golden pages stay stable; "a&b" makes a value
// cell need escaping too.
std::u16string Value(std::u16string_view name) {
  if (name == u"Run") return u"1";
  if (name == u"Level") return u"0.5";
  if (name == u"<b>x") return u"a&b";
  return u"(no such point)";
}

// Takes a body the whole way: fields parsed, action applied, page rendered.
std::string Page(const char* body) {
  return Narrow(QueryFormPage(ReadQueryForm(web::ParseFormText(body)), kPoints, Value));
}

// The bodies cover what the page keeps between posts: add_second joins Level to the posted Run and
// marks Hour and 3, remove_middle drops row 1 and keeps both Run rows, update marks Day from
// "day".
TEST(QueryForm, SequencesGiveTheGoldenPages) {
  const struct {
    const char* golden;
    const char* body;
  } cases[] = {
      {"empty.html", ""},
      {"add_first.html", "Title=&Variable=Run&Submit=Add"},
      {"add_second.html", "Title=Line1&Variable=Level&Tags=Run&Submit=Add&Frequency=Hour&CopiesToKeep=3"},
      {"add_escaped.html", "Title=%3Cb%3ET&Variable=%3Cb%3Ex&Tags=Run,Level&Submit=Add"},
      {"remove_middle.html", "Title=Line1&Tags=Run,Level,Run&1=Remove"},
      {"remove_last_one.html", "Title=Line1&Tags=Run&0=Remove"},
      {"new.html", "Title=Line1&Tags=Run,Level&Frequency=Day&CopiesToKeep=2&Submit=New"},
      {"update.html", "Title=Line1&Tags=Run,Level&Frequency=day&CopiesToKeep=10&Submit=Update"},
  };
  // CheckGolden returns the fault as text, empty for a match; EXPECT lets the remaining cases run
  // after a failure.
  for (const auto& c : cases) EXPECT_EQ(query_testing::CheckGolden(Page(c.body), QXG_TESTDATA, c.golden), "");
}

// Checks the state before rendering, so a wrong action or list shows up apart from the page's
// markup.
TEST(QueryForm, ActionsOnTheChosenPoints) {
  const struct {
    const char* body;
    QueryAction action;
    std::vector<std::u16string> chosen;
    bool tagsField;
  } cases[] = {
      {"Tags=a,b&Submit=Add&Variable=a", QueryAction::kAdd, {u"a", u"b", u"a"}, true},  // twice is allowed
      {"Submit=Add", QueryAction::kAdd, {}, false},
      {"Tags=a,b,c&0=Remove", QueryAction::kRemove, {u"b", u"c"}, true},
      {"Tags=a,b,c&2=Remove", QueryAction::kRemove, {u"a", u"b"}, true},
      {"Tags=a,b&7=Remove", QueryAction::kRemove, {u"a", u"b"}, true},     // no such row
      {"Tags=a,b&x=Remove", QueryAction::kRemove, {u"a", u"b"}, true},     // no row number
      {"Tags=a&0=Remove", QueryAction::kRemove, {}, false},                 // the field goes with the list
      {"Tags=a&0=Remove&Submit=Update", QueryAction::kUpdate, {u"a"}, true},  // a button counts first
      {"Tags=a&Submit=New&Title=T", QueryAction::kNew, {}, false},
      {"Tags=a&Submit=Save", QueryAction::kSave, {u"a"}, true},
      {"Tags=a&Submit=Schedule", QueryAction::kSchedule, {u"a"}, true},
      {"Tags=a&Submit=Brew", QueryAction::kNone, {u"a"}, true},
  };
  for (const auto& c : cases) {
    const QueryForm form = ReadQueryForm(web::ParseFormText(c.body));
    EXPECT_EQ(form.action, c.action) << c.body;
    EXPECT_EQ(form.chosen, c.chosen) << c.body;
    // An empty chosen does not tell whether the hidden field is written, as the page decides that
    // by tags; hence the separate check.
    EXPECT_EQ(form.tags.has_value(), c.tagsField) << c.body;
  }
}

}  // namespace
}  // namespace qxg
