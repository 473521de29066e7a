// The variable inspector's page on a stand-in HMI: the pages of testdata/ (checked by xmllint's HTML
// parser), the choice of point and attribute, and what is written when.
#include "web/QXGVariableInspector/inspector_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/text/utf.h"
#include "web/common/testing/golden_page.h"

namespace qxg {
namespace {

using web::testing::Narrow;

// A stand-in HMI with an analog point (with a sub-field), a digital point and a text point; writes follow
// the HMI's rules for digital and analog points.
struct StandInHmi {
  std::map<std::u16string, std::u16string> values = {
      {u"Tank1", u"42.5"}, {u"Tank1:HiLmt", u"75"}, {u"Pump", u"1"}, {u"Label", u"a\"<b>&c"}};
  bool allowed = true;
  std::vector<std::pair<std::u16string, std::u16string>> writes;

  InspectorServices Services() {
    InspectorServices s;
    s.points = {u"Tank1", u"Pump", u"Label"};
    s.writesAllowed = [this] { return allowed; };
    s.read = [this](std::u16string_view reference) {
      const auto it = values.find(std::u16string(reference));
      return it == values.end() ? std::u16string(u"[20052]") : it->second;
    };
    s.write = [this](std::u16string_view reference, std::u16string_view value, std::u16string* error) {
      if (reference == u"Pump" && value != u"0" && value != u"1") {
        *error = u"[20055]";
        return false;
      }
      writes.emplace_back(reference, value);
      values[std::u16string(reference)] = value;
      return true;
    };
    s.text = [](uint32_t id) { return platform::fromUtf8("[" + std::to_string(id) + "]"); };
    return s;
  }
};

TEST(InspectorPage, RequestsGiveTheGoldenPages) {
  const struct {
    const char* golden;
    const char* body;
    bool allowed;
    const char* written;  // the reference written, "" none
  } cases[] = {
      {"no_fields.html", "", true, ""},
      {"set_allowed.html", "variable=Tank1&field=HiLmt&Set=Set+Value&datum=80", true, "Tank1:HiLmt"},
      {"set_not_allowed.html", "variable=Tank1&field=HiLmt&Set=Set+Value&datum=80", false, ""},
      {"digital_five.html", "variable=pump&field=Value&Set=Set+Value&datum=5", true, ""},
      {"low_profile.html", "lowProfile=&variable=Label&field=value", false, ""},
  };
  const std::filesystem::path folder = QXG_TESTDATA;
  for (const auto& c : cases) {
    StandInHmi hmi;
    hmi.allowed = c.allowed;
    const std::string page = Narrow(InspectorPage(web::ParseFormText(c.body), hmi.Services()));
    EXPECT_EQ(web::testing::GoldenFault(folder / c.golden, page), "");
    EXPECT_EQ(hmi.writes.empty() ? "" : Narrow(hmi.writes.front().first), c.written) << c.golden;
    EXPECT_EQ(web::testing::HtmlLintFault(folder / c.golden), "") << c.golden;
  }
}

TEST(InspectorPage, ChoiceOfPointAttributeAndValue) {
  const std::vector<std::u16string> points = {u"Tank1", u"Pump", u"TANK1", u"Label"};
  const struct {
    const char* body;
    size_t point, attribute;
    const char16_t* reference;
    bool set;
    const char16_t* value;
  } cases[] = {
      {"", 0, 0, u"Tank1", false, u""},
      {"variable=tank1", 2, 0, u"TANK1", false, u""},                       // the last match counts
      {"variable=Label&variable=Pump", 3, 0, u"Label", false, u""},          // the first field counts
      {"variable=Label&field=hilmt", 3, 3, u"Label:HiLmt", false, u""},     // the table's spelling
      {"variable=Label&field=VALUE", 3, 0, u"Label", false, u""},
      {"variable=Label&field=Nonsense", 3, 0, u"Label", false, u""},
      {"variable=Ghost&field=HiLmt&Set=&datum=1", 0, 0, u"Tank1", false, u""},  // never written
      {"variable=Pump&datum=1", 1, 0, u"Pump", false, u""},                    // no Set
      {"variable=Pump&Set=&datum=0&datum=1", 1, 0, u"Pump", true, u"1"},      // the last datum
      {"variable=Pump&Set=", 1, 0, u"Pump", false, u""},                       // no datum
      {"Variablex=Pump&xfield=HiLmt", 0, 0, u"Tank1", false, u""},            // whole names only
  };
  for (const auto& c : cases) {
    const InspectorSelection s = SelectInspectorPoint(web::ParseFormText(c.body), points);
    EXPECT_EQ(s.pointIndex, c.point) << c.body;
    EXPECT_EQ(s.attributeIndex, c.attribute) << c.body;
    EXPECT_EQ(s.reference, c.reference) << c.body;
    EXPECT_EQ(s.setRequested, c.set) << c.body;
    EXPECT_EQ(s.newValue, c.value) << c.body;
  }
  // A datum of 1024 characters or more is not taken; one shorter is.
  const std::string longest = "variable=Pump&Set=&datum=" + std::string(1023, '7');
  EXPECT_TRUE(SelectInspectorPoint(web::ParseFormText(longest), points).setRequested);
  EXPECT_FALSE(SelectInspectorPoint(web::ParseFormText(longest + "7"), points).setRequested);
  // Without points the reference is empty, and the read says why.
  const InspectorSelection none = SelectInspectorPoint(web::ParseFormText("variable=Tank1"), {});
  EXPECT_EQ(none.reference, u"");
  EXPECT_FALSE(none.found);
}

TEST(InspectorPage, EchoedTextsAreEscaped) {
  StandInHmi hmi;
  hmi.values[u"Label"] = u"\"><script>x</script>";
  InspectorServices services = hmi.Services();
  services.points = {u"<i>Label"};
  hmi.values[u"<i>Label"] = hmi.values[u"Label"];
  services.write = [](std::u16string_view, std::u16string_view, std::u16string* error) {
    *error = u"<bad>";
    return false;
  };
  const std::string page =
      Narrow(InspectorPage(web::ParseFormText("variable=%3Ci%3ELabel&Set=&datum=x"), services));
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos) << page;
  EXPECT_NE(page.find("<option selected>&lt;i&gt;Label</option>"), std::string::npos) << page;
  EXPECT_NE(page.find(" &lt;i&gt;Label - &lt;bad&gt;</font></p>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
}

}  // namespace
}  // namespace qxg
