// The ActiveX functions through the real plug-in on the recording main window, which answers the control
// requests (WMR_CONTROLREQUEST) as a host would: the parameter text cut into records, the value stored into
// the destination tag by its type, the source tag's record handed to a put, and what each failure sends and
// answers. The parameter-text parser also directly, from the library.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/control_window_services.h"
#include "hmi/tags/tag_requests.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "scripts/Morvane/activex_functions.h"
#include "scripts/Morvane/recording_main_window_testing.h"

namespace morvane_functions_test {

using namespace platform::com;

// Checks the parser and the VARIANT conversion directly, then the three script functions through
// Call on a recording main window. The fixture's `respond` hook plays the HMI: it notes each
// control request in `requests`, hands back `answer`, clears the success flag when `succeed` is
// false and notes tag writes in `writes`. Tests set `answer` and `succeed` before a call, then
// compare its result, the order of messages and the notes. The two lists grow from call to call,
// so they must be cleared before a call whose entries are counted or compared afresh.
TEST(ActiveXParameterText, IsCutIntoNumbersAndTexts) {
  struct Case {
    const char16_t* text;
    std::optional<std::string> parameters;  // "n:<number>" or "t:<text>" joined by ';'; nothing: refused
  } cases[] = {
      {u"", ""},
      {u"12,\"abc\",x,-3", "n:12;t:abc;t:x;t:-3"},
      {u"\"a,b\"", std::nullopt},                // the quoted comma does not count, but cuts the piece
      {u"\"abc", std::nullopt},                  // a quote that does not end
      {u"\"", std::nullopt},
      {u"1,,2", std::nullopt},                   // three parameters, two pieces
      {u",5", std::nullopt},                     // two parameters, one piece
      {u"3.5e2x", "n:350"},                      // the leading number
      {u"0x10", "n:0"},                          // no hexadecimal
      {u" 5", "t: 5"},                           // a blank first: a text
      {u"[1,2],3", "t:[1;n:2"},                  // two parameters: the bracket's comma does not count
      {u"\"\",7", "t:;n:7"},
      {u"Tank 1", "t:Tank 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    const auto parsed = morvane::ParseActiveXParameters(c.text);
    // An ASSERT, because the comparison at the end dereferences the expected text and needs both
    // sides to be present.
    ASSERT_EQ(parsed.has_value(), c.parameters.has_value());
    if (!parsed) continue;
    std::string shown;
    for (const morvane::ActiveXParameter& p : *parsed) {
      if (!shown.empty()) shown += ";";
      // Whole numbers keep the table short: "3.5e2x" shows as "n:350". A fraction would be cut off
      // here, so a case that needs one has to print differently.
      shown += p.isText ? "t:" + platform::toUtf8(p.text) : "n:" + std::to_string(static_cast<int>(p.number));
    }
    EXPECT_EQ(shown, *c.parameters);
  }
}

// Runs one VARIANT against several tag types, since the outcome depends on the pair: the same BSTR
// is refused by an analog tag, gives 0 for a digital one and its characters for a text one.
TEST(ActiveXTagValue, FollowsTheTagsType) {
  VARIANT date;
  date.vt = VT_DATE;
  date.date = 45000.5;  // 2023-03-15 12:00:00
  VARIANT badDate = date;
  // Far outside the dates that VariantTimeToSystemTime converts, so the text is made of the -1
  // placeholders.
  badDate.date = 1e10;
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = allocBstr(u"7.5 bar");
  VARIANT boolTrue;
  boolTrue.vt = VT_BOOL;
  boolTrue.boolVal = VARIANT_TRUE;
  VARIANT big;
  big.vt = VT_UI8;
  // 33 bits set: the low 32 alone give 4294967295, which shows that the upper half is dropped.
  big.ullVal = 0x1FFFFFFFFull;
  struct Case {
    const char* what;
    VARIANT value;
    int32_t type;
    std::string expected;  // "d:<n>", "a:<n>", "t:<text>" or "none"
  } cases[] = {
      {"R8 7.9, digital", variantOfR8(7.9), 0, "d:7"},
      {"R8 -7.9, digital", variantOfR8(-7.9), 0, "d:-7"},
      {"R8 beyond 32 bits, digital", variantOfR8(1e12), 0, "d:0"},
      {"R8 7.9, text", variantOfR8(7.9), 2, "t:7.9"},
      {"R8 7.9, analog", variantOfR8(7.9), 1, "a:7.9"},
      {"BOOL true, analog", boolTrue, 1, "a:1"},
      {"BOOL true, digital", boolTrue, 0, "d:1"},
      {"BOOL true, text", boolTrue, 2, "t:1"},
      {"BSTR, analog", text, 1, "none"},
      {"BSTR, text", text, 2, "t:7.5 bar"},
      {"BSTR, digital", text, 0, "d:0"},
      {"I4, text", variantOfI4(-12), 2, "t:-12"},
      {"UI8, analog: the low 32 bits", big, 1, "a:4294967295"},
      {"UI8, text", big, 2, "t:4294967295"},
      {"DATE, text", date, 2, "t:2023-03-15 12:00:00"},
      {"DATE out of range, text", badDate, 2, "t:  -1--1--1 -1:-1:-1"},
      {"empty, analog", VARIANT{}, 1, "none"},
      {"empty, text", VARIANT{}, 2, "t:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto value = morvane::TagValueOfVariant(c.value, c.type);
    // Stays when the conversion refuses, so a refusal is told apart from an empty text, which
    // shows as "t:".
    std::string shown = "none";
    if (value) {
      if (c.type == 0) shown = "d:" + std::to_string(value->digital);
      if (c.type == 1) {
        char number[32];
        // Prints 7.9 as "7.9" and 1.0 as "1"; std::to_string would add zeros up to six decimals.
        std::snprintf(number, sizeof number, "a:%.15g", value->analog);
        shown = number;
      }
      if (c.type == 2) shown = "t:" + platform::toUtf8(value->text);
    }
    EXPECT_EQ(shown, c.expected);
  }
  // Comes after the loop because the BSTR cases read this text until then.
  VariantClear(&text);
}

// The recording main window answering the control requests.
class ActiveXFunctionsTest : public MorvaneFunctionsTest {
 protected:
  // Sets up one tag of each type and a long text; tag 9 is left out on purpose, for the cases with
  // a missing tag. The hook sees each message first and answers the control requests and tag
  // writes itself.
  void SetUp() override {
    MorvaneFunctionsTest::SetUp();
    fake_.tags[1] = {hmi::kRequestDigital, u""};
    fake_.tags[2] = {hmi::kRequestAnalog, u""};
    fake_.tags[3] = {hmi::kRequestText, u"old"};
    // 600 characters are 1200 bytes, so a put that cut the text at 1024 bytes would show.
    fake_.tags[4] = {hmi::kRequestText, std::u16string(600, u'w')};  // longer than 1024 bytes
    fake_.respond = [this](Record& record) -> std::optional<intptr_t> {
      if (record.message == hmi::WMR_CONTROLREQUEST) {
        // Points at the plug-in's own request, so what is written through it below is what the
        // plug-in finds when the send returns.
        auto* request = reinterpret_cast<hmi::ActiveXRequest*>(record.lParam);
        Seen seen;
        seen.code = static_cast<int32_t>(record.wParam);
        seen.control = platform::toUtf8(request->controlName);
        // Turned into a string at once: the plug-in frees the member name as soon as the send is
        // over.
        seen.member = platform::toUtf8(bstrView(request->member));
        // This and the success flag are noted before the answer is filled in, so they show the
        // state in which the plug-in sent the request.
        seen.valueEmpty = request->value.vt == VT_EMPTY;
        seen.resultBefore = request->result;
        // A put (703) hands over a single record and leaves the count unset, so the count is read
        // for the other codes alone.
        const int32_t count = seen.code == 703 ? 1 : request->parameterCount;
        for (int32_t i = 0; i < count && request->parameters != nullptr; ++i) {
          const hmi::TagRequestRecord& p = request->parameters[i];
          if (!seen.parameters.empty()) seen.parameters += ";";
          if (p.type == hmi::kRequestText) {
            seen.parameters += "t:" + platform::toUtf8(p.value.text);
          } else if (p.type == hmi::kRequestAnalog) {
            seen.parameters += "n:" + std::to_string(p.value.analog);
          } else {
            // Digital records show their type but not their value, hence "type0" in the table of
            // the put cases.
            seen.parameters += "type" + std::to_string(p.type);
          }
        }
        seen.parametersNull = request->parameters == nullptr;
        requests.push_back(seen);
        // Gives the plug-in a copy to clear, so `answer` stays usable for the next request and for
        // TearDown.
        VariantCopy(&request->value, &answer);
        // The value is already in place here, so a failed request still carries one; the plug-in
        // must ignore it and clear it.
        if (!succeed) request->result = 0;
        // Success is told by the request's flag, not by this answer, which is 0 in both cases.
        return 0;
      }
      if (record.message == hmi::WMR_WRITETAGS) {
        const auto* write = reinterpret_cast<const hmi::TagWriteRequest*>(record.lParam);
        if (write->type == hmi::kRequestDigital) writes.push_back("d:" + std::to_string(write->value.digital));
        if (write->type == hmi::kRequestAnalog) writes.push_back("a:" + std::to_string(write->value.analog));
        if (write->type == hmi::kRequestText) writes.push_back("t:" + platform::toUtf8(write->value.text));
        return 1;
      }
      // Leaves other messages, the tag reads among them, to the recording window, which knows the
      // tags set up above.
      return std::nullopt;
    };
  }
  void TearDown() override {
    // The hook holds `this`, so it is taken out before the fixture's members go away.
    fake_.respond = nullptr;
    VariantClear(&answer);
    MorvaneFunctionsTest::TearDown();
  }
  // Takes over the VARIANT: TearDown or the next Answer clears it, so a caller that wants to keep
  // its own value must pass a copy.
  void Answer(VARIANT value) {
    VariantClear(&answer);
    answer = value;
  }
  // The messages of the last call, by number.
  std::vector<uint32_t> Messages() {
    std::vector<uint32_t> numbers;
    for (const Record& r : Received()) numbers.push_back(r.message);
    return numbers;
  }

  // What one control request held on arrival, as values that stay readable after the plug-in has
  // released the request.
  struct Seen {
    int32_t code = 0;
    std::string control, member, parameters;
    bool valueEmpty = false, parametersNull = false;
    // The success flag as sent. It has to be 1 already, because the hook changes it on failure
    // alone.
    int32_t resultBefore = 0;
  };
  std::vector<Seen> requests;
  std::vector<std::string> writes;
  VARIANT answer;
  bool succeed = true;
};

// Typed like the numbers Messages() returns, so the expected orders can be listed directly.
constexpr uint32_t kRequest = hmi::WMR_CONTROLREQUEST;
constexpr uint32_t kRead = hmi::WMR_READTAGSEX;
constexpr uint32_t kWrite = hmi::WMR_WRITETAGS;

// The expected messages show how far each case gets: an empty value or a failed request ends after
// the request, a missing tag or a refused conversion after the read, and a stored value goes on to
// the write.
TEST_F(ActiveXFunctionsTest, GetPropertyStoresTheValueByTheTagsType) {
  VARIANT bstr;
  bstr.vt = VT_BSTR;
  bstr.bstrVal = allocBstr(u"abc");
  VARIANT boolTrue;
  boolTrue.vt = VT_BOOL;
  boolTrue.boolVal = VARIANT_TRUE;
  struct Case {
    const char* what;
    VARIANT value;
    int32_t tag;
    bool succeed;
    double result;
    std::vector<uint32_t> messages;
    std::vector<std::string> writes;
  } cases[] = {
      {"R8 7.9 into a digital tag", variantOfR8(7.9), 1, true, 1.0, {kRequest, kRead, kWrite}, {"d:7"}},
      {"R8 7.9 into a text tag", variantOfR8(7.9), 3, true, 1.0, {kRequest, kRead, kWrite}, {"t:7.9"}},
      {"BOOL true into an analog tag", boolTrue, 2, true, 1.0, {kRequest, kRead, kWrite}, {"a:1.000000"}},
      {"BSTR into an analog tag", bstr, 2, true, 0.0, {kRequest, kRead}, {}},
      {"an empty value", VARIANT{}, 2, true, 0.0, {kRequest}, {}},
      {"a tag that does not exist", variantOfR8(1), 9, true, 0.0, {kRequest, kRead}, {}},
      {"a failed request", variantOfR8(1), 2, false, 0.0, {kRequest}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT copy;
    // Answer takes over what it gets, while the table shares one BSTR that is cleared after the
    // loop, so each case hands in a copy.
    VariantCopy(&copy, &c.value);
    Answer(copy);
    succeed = c.succeed;
    requests.clear();
    writes.clear();
    // Neither 0.0 nor 1.0, so the check fails if the function leaves the result unset.
    double result = -1;
    EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Axis.Maximum"), Tag(c.tag)}, &result), 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(writes, c.writes);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 702);
    EXPECT_EQ(requests[0].control, "Gauge1");
    EXPECT_EQ(requests[0].member, "Axis.Maximum");
    EXPECT_TRUE(requests[0].valueEmpty);
    EXPECT_EQ(requests[0].resultBefore, 1);
    EXPECT_TRUE(requests[0].parametersNull);
  }
  VariantClear(&bstr);
  // A destination that is no tag: nothing is sent.
  double result = -1;
  // A plain number 2 is not taken for tag 2: the argument's kind counts, and the function returns
  // before it sends.
  EXPECT_EQ(Call("ActiveXGetProperty", {Name(u"Gauge1"), Name(u"Value"), Number(2)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_TRUE(Messages().empty());
}

// Goes from a full call through an empty return value, a missing tag, a destination that is no tag
// and an unreadable parameter text to a failed request; `result` carries over between the calls,
// each of which sets it anew.
TEST_F(ActiveXFunctionsTest, InvokeMethodSendsTheParametersAndStoresTheReturnValue) {
  Answer(variantOfI4(42));
  double result = -1;
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Combine"), Text(u"12,\"abc\",x,-3"), Tag(2)},
                 &result),
            1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{kRequest, kRead, kWrite}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 701);
  EXPECT_EQ(requests[0].member, "Combine");
  // "-3" arrives as a text because it starts with no digit, while 12 arrives as an analog record.
  EXPECT_EQ(requests[0].parameters, "n:12.000000;t:abc;t:x;t:-3");
  EXPECT_EQ(writes, (std::vector<std::string>{"a:42.000000"}));
  // No parameters: a null array. An empty return value leaves the tag, once it was found.
  requests.clear();
  writes.clear();
  Answer(VARIANT{});
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Reset"), Text(u""), Tag(3)}, &result), 1);
  // 1.0 without a write: the tag was found and the empty value leaves it as it is.
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{kRequest, kRead}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].parametersNull);
  EXPECT_TRUE(writes.empty());
  // The same call with a tag that does not exist: the read is sent, finds nothing and turns the
  // result into 0.0.
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Reset"), Text(u""), Tag(9)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{kRequest, kRead}));
  // A destination that is no tag: the method is called all the same, and the result is 0.0.
  requests.clear();
  Answer(variantOfI4(3));
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Reset"), Text(u""), Number(2)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{kRequest}));
  EXPECT_EQ(requests.size(), 1u);
  // A quoted piece with a comma: nothing is sent.
  requests.clear();
  // The text counts as one parameter, but its first piece is the quote and the letter a, with no
  // closing quote, so parsing refuses it before the control is addressed.
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Combine"), Text(u"\"a,b\""), Tag(2)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_TRUE(Messages().empty());
  // The HMI reports failure: no tag is read.
  succeed = false;
  Answer(variantOfI4(1));
  EXPECT_EQ(Call("ActiveXInvokeMethod", {Name(u"Gauge1"), Name(u"Combine"), Text(u"1"), Tag(2)}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{kRequest}));
  EXPECT_TRUE(writes.empty());
}

// The read comes before the request in each case that sends both, and a source that cannot be read
// ends the call there.
TEST_F(ActiveXFunctionsTest, SetPropertyHandsTheSourceTagsRecord) {
  struct Case {
    const char* what;
    ScriptArg source;
    bool succeed;
    double result;
    std::vector<uint32_t> messages;
    std::string parameters;
  } cases[] = {
      {"a text tag", Tag(3), true, 1.0, {kRead, kRequest}, "t:old"},
      {"an analog tag", Tag(2), true, 1.0, {kRead, kRequest}, "n:0.000000"},
      {"a digital tag", Tag(1), true, 1.0, {kRead, kRequest}, "type0"},
      {"a long text tag, whole", Tag(4), true, 1.0, {kRead, kRequest}, "t:" + std::string(600, 'w')},
      {"the HMI reports failure", Tag(3), false, 0.0, {kRead, kRequest}, "t:old"},
      {"a tag that does not exist", Tag(9), true, 0.0, {kRead}, ""},
      {"no tag", Number(5), true, 0.0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    succeed = c.succeed;
    requests.clear();
    double result = -1;
    EXPECT_EQ(Call("ActiveXSetProperty", {Name(u"Gauge1"), Name(u"Caption"), c.source}, &result), 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Messages(), c.messages);
    // Empty stands for a request that must not be sent; the checks below would index an empty
    // list.
    if (c.parameters.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 703);
    EXPECT_EQ(requests[0].member, "Caption");
    EXPECT_EQ(requests[0].parameters, c.parameters);
  }
}

}  // namespace morvane_functions_test
