// The gateway's answers against a stand-in of the IPC library's connection calls (the client-side notify
// lists are the library's own): the request forms, the read lists and their errors, values, writes and
// forces with their permissions, scripts, forwarding, the connection handles, the reaper on a simulated
// clock and a close racing a request on the same connection.
#include "web/OCLQXG/gateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "web/OCLQXG/gateway_request.h"

namespace oclqxg {
namespace {

using namespace std::chrono_literals;

struct FakeVariable {
  IpcVarInfo info{};
  std::vector<double> values;  // one per element (Bool and DInt as whole numbers)
  std::u16string text;
};

// Stands in for the runtimes: it answers from a small table of variables and records what the
// gateway asked for. The mutex guards the table and the records, because the race tests call it
// from several threads.
class FakeCalls : public GatewayCalls {
 public:
  // The third argument is the variable's id, the number by which the tests name it in `changed`
  // and look it up in `forces`.
  FakeCalls() {
    Add(u"Run", kIpcTypeBool, 1, 1, 1);
    Add(u"Count", kIpcTypeDInt, 2, 1, 7);
    Add(u"Ratio", kIpcTypeDReal, 3, 1, 0.75);
    Add(u"Message", kIpcTypeString, 4, 1, 0).text = u"a<b";
    Add(u"Levels", kIpcTypeDIntArray, 5, 10, 0, true);
    Add(u"One", kIpcTypeBoolArray, 6, 1, 1, true);
    // 20000 elements of 4 bytes make 80000 bytes, more than the 65535 that one read-list item can
    // hold, so createReadList must refuse this variable.
    Add(u"Big", kIpcTypeDIntArray, 7, 20000, 0, true);
    Add(u"Delay.PT", kIpcTypeTimer, 8, 1, 5000);
    Add(u"Batch", kIpcTypeStructure, 9, 1, 0);
    // One element of a 3 x 4 array. Add sets the first dimension to the count of 12, so the
    // dimensions are put right here. The element's place in the values is 1 * 4 + 2 = 6.
    FakeVariable& grid = Add(u"Grid[1,2]", kIpcTypeDRealArray, 10, 12, 0);
    grid.info.dimension1 = 3;
    grid.info.dimension2 = 4;
    grid.info.index1 = 1;
    grid.info.index2 = 2;
    grid.info.elementType = kIpcTypeDReal;
  }

  // The returned reference stays good when more variables are added, since a std::map does not
  // move its entries.
  FakeVariable& Add(const std::u16string& name, uint16_t type, uint16_t id, uint16_t count, double value,
                    bool whole = false) {
    FakeVariable& v = variables[name];
    v.info.size = sizeof(IpcVarInfo);
    v.info.variableId = id;
    v.info.typeCode = type;
    // A first dimension of 0 marks a plain variable. `whole` keeps an array of one element an
    // array: One gets dimension 1, while Count, with the same count, gets 0.
    v.info.dimension1 = count > 1 || whole ? count : 0;
    v.info.elementType = whole ? type : type;
    v.values.assign(count, value);
    return v;
  }

  int32_t Connect(uint32_t selector, IpcClientConnection** handle) override {
    std::lock_guard<std::mutex> guard(mutex);
    // The handle given out below is just the address of a slot, which the fake never reads
    // through. Handles repeat after 64 opens.
    if (refuseConnect) return kIpcConnectFailed;
    *handle = reinterpret_cast<IpcClientConnection*>(&slots[next++ % 64]);
    selectors.push_back(selector);
    return 0;
  }
  int32_t Disconnect(IpcClientConnection* handle) override {
    std::lock_guard<std::mutex> guard(mutex);
    disconnects.push_back(handle);
    return 0;
  }
  // Whole arrays are found only by detail, as the control runtime answers.
  int32_t GetVarInfo(IpcClientConnection*, const char16_t* name, IpcVarInfo* info) override {
    std::lock_guard<std::mutex> guard(mutex);
    // Set by a test to make every lookup fail with this code, so that an error other than "not
    // found" can be tried.
    if (infoError != 0) return infoError;
    auto it = variables.find(name);
    // An array whose element type equals its own type is a whole array and is not found here,
    // which sends the caller on to GetVarDetail. Grid[1,2] has the type DRealArray with the
    // element type DReal, so it is found.
    if (it == variables.end() || (it->second.info.dimension1 != 0 && it->second.info.elementType == it->second.info.typeCode))
      return kIpcNotFound;
    *info = it->second.info;
    return 0;
  }
  int32_t GetVarDetail(IpcClientConnection*, const char16_t* name, IpcVarDetail* detail) override {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = variables.find(name);
    if (it == variables.end()) return kIpcNotFound;
    detail->variableId = it->second.info.variableId;
    detail->typeCode = it->second.info.typeCode;
    detail->elementCount = it->second.info.dimension1;
    return 0;
  }
  // Searches the table by id and returns null when there is none. The callers already hold the
  // mutex, so it must not be taken here.
  FakeVariable* ById(uint16_t id) {
    for (auto& [name, v] : variables)
      if (v.info.variableId == id) return &v;
    return nullptr;
  }
  int32_t ReadVariable(IpcClientConnection*, uint16_t type, uint16_t id, uint16_t index, void* buffer) override {
    std::lock_guard<std::mutex> guard(mutex);
    FakeVariable* v = ById(id);
    // The index is the element's flat place, so 12 is the first one refused for the 3 x 4 array. A
    // refused read is not recorded in `reads`.
    if (v == nullptr || index >= v->values.size()) return kIpcNotFound;
    reads.push_back(index);
    if (type == kIpcTypeString) {
      // Copies the characters without a terminating zero; the caller's buffer must already hold
      // one behind them.
      std::memcpy(buffer, v->text.data(), v->text.size() * 2);
    } else if (type == kIpcTypeDReal || type == kIpcTypeDRealArray) {
      std::memcpy(buffer, &v->values[index], 8);
    } else {
      // Everything that is neither a string nor a DReal crosses as a 32-bit word: Bool, DInt and
      // the timer's value.
      const int32_t word = static_cast<int32_t>(v->values[index]);
      std::memcpy(buffer, &word, 4);
    }
    return 0;
  }
  int32_t SetVarData(IpcClientConnection*, uint16_t type, uint16_t id, uint16_t index, uint16_t, uint16_t,
                     const void* value) override {
    std::lock_guard<std::mutex> guard(mutex);
    FakeVariable* v = ById(id);
    if (v == nullptr || index >= v->values.size()) return kIpcNotFound;
    // Counted only once the variable and the element are found, so an unchanged count shows that
    // no write took place.
    ++writes;
    if (type == kIpcTypeString) {
      v->text = static_cast<const char16_t*>(value);
    } else if (type == kIpcTypeDReal || type == kIpcTypeDRealArray) {
      std::memcpy(&v->values[index], value, 8);
    } else {
      int32_t word;
      std::memcpy(&word, value, 4);
      v->values[index] = word;
    }
    return 0;
  }
  int32_t SetForce(IpcClientConnection*, uint16_t id, uint16_t, uint32_t set, uint16_t on) override {
    std::lock_guard<std::mutex> guard(mutex);
    // Keeps the last force of each variable as the pair of `set` and `on`, so a cleared force
    // reads {0, 0} and not as a missing entry.
    forces[id] = {set, on};
    return 0;
  }
  int32_t RegisterNotifyList(IpcClientConnection*, IpcNotifyList* list) override {
    std::lock_guard<std::mutex> guard(mutex);
    // Lets a test fail the registration after the list has already been built, the case in which
    // the gateway has to take it down again.
    if (refuseRegister) return kIpcNotifyListFull;
    registered.insert(list);
    return 0;
  }
  int32_t DeregisterNotifyList(IpcClientConnection*, IpcNotifyList* list) override {
    std::lock_guard<std::mutex> guard(mutex);
    // erase returns how many entries it removed, so a list that is not registered, or was already
    // deregistered, answers kIpcNotFound.
    return registered.erase(list) != 0 ? 0 : kIpcNotFound;
  }
  IpcNotifyList* CreateNotifyList() override {
    std::lock_guard<std::mutex> guard(mutex);
    // Goes up here and down in DeleteNotifyList, so a value above 0 at the end of a test means
    // that a list was left behind. The list itself is the library's own.
    ++listsAlive;
    return GatewayCalls::CreateNotifyList();
  }
  int32_t DeleteNotifyList(IpcNotifyList* list) override {
    {
      // The lock covers the counter alone and is given back before the library's call.
      std::lock_guard<std::mutex> guard(mutex);
      --listsAlive;
    }
    return GatewayCalls::DeleteNotifyList(list);
  }
  // Every item whose variable is in `changed` reports its value now.
  int32_t CheckNotifications(IpcClientConnection*, IpcNotifyList* list, uint32_t* count,
                             IpcNotifyItem*** items) override {
    {
      // A unique_lock, because the wait below has to give the mutex back while it blocks.
      // Otherwise the test could neither look at the records nor clear holdChecks.
      std::unique_lock<std::mutex> guard(mutex);
      ++checksStarted;
      // Tells a waiting test that a request is now inside the check; only then does it start the
      // close or the reaper pass.
      entered.notify_all();
      proceed.wait(guard, [&] { return !holdChecks; });
      // The caller receives a pointer into this vector. It is a member so that the pointer
      // outlives the call, and it holds good until the next check.
      reported.clear();
      for (uint32_t k = 0; k < list->count; ++k) {
        IpcNotifyItem* item = list->items[k];
        FakeVariable* v = ById(item->variableId);
        if (v == nullptr || changed.count(item->variableId) == 0) continue;
        if (item->typeCode == kIpcTypeString) {
          // Unlike ReadVariable, this copies the terminating zero too, so a shorter text leaves
          // nothing of a longer one before it.
          std::memcpy(item->valueBuffer, v->text.c_str(), (v->text.size() + 1) * 2);
        } else if (item->typeCode == kIpcTypeDReal || item->typeCode == kIpcTypeDRealArray) {
          std::memcpy(item->valueBuffer, &v->values[item->elementIndex], 8);
        } else {
          // Each item receives the single value at its own elementIndex.
          const int32_t word = static_cast<int32_t>(v->values[item->elementIndex]);
          std::memcpy(item->valueBuffer, &word, 4);
        }
        reported.push_back(item);
      }
      // A change is reported once: the next check finds the set empty and reports 0 items unless
      // the test fills it again.
      changed.clear();
    }
    *count = static_cast<uint32_t>(reported.size());
    *items = reported.data();
    return 0;
  }
  int32_t RunScript(IpcClientConnection*, const char16_t* text, uint32_t language) override {
    std::lock_guard<std::mutex> guard(mutex);
    // Text and language are joined by '/', so one comparison covers both, as in "B := 2/1".
    scriptsRun.push_back(platform::toUtf8(text) + "/" + std::to_string(language));
    return 0;
  }
  int32_t AddScript(IpcClientConnection*, const char16_t* text, uint32_t period, uint32_t* handle,
                    uint32_t) override {
    std::lock_guard<std::mutex> guard(mutex);
    // The handle is 500 plus the count after this entry, so the first script gets 501 and the
    // second 502.
    scriptsAdded.push_back(platform::toUtf8(text) + "/" + std::to_string(period));
    *handle = 500 + static_cast<uint32_t>(scriptsAdded.size());
    return 0;
  }
  int32_t RemoveScript(IpcClientConnection*, uint32_t handle) override {
    std::lock_guard<std::mutex> guard(mutex);
    scriptsRemoved.push_back(handle);
    return 0;
  }
  int32_t XmlRequest(IpcClientConnection*, const char16_t* request, char16_t* reply, uint32_t units) override {
    forwarded = request;
    // The reply needs room for its terminating zero: 4096 characters do not fit into 4096 units.
    if (xmlReply.size() + 1 > units) return kIpcBufferTooSmall;
    std::memcpy(reply, xmlReply.c_str(), (xmlReply.size() + 1) * 2);
    return 0;
  }
  bool WebWritesAllowed() override { return webWrites; }
  bool ScriptsAllowed() override { return scripts; }

  std::mutex mutex;
  // `entered` is signalled when a check has begun, `proceed` when a held check may go on. Both are
  // used with `mutex`.
  std::condition_variable entered, proceed;
  // While true, checks block inside CheckNotifications, which keeps a readList in the middle of
  // its work for as long as a test needs.
  bool holdChecks = false;
  int checksStarted = 0;
  std::map<std::u16string, FakeVariable> variables;
  // The ids of the variables that the next check reports; the check empties the set.
  std::set<uint16_t> changed;
  std::vector<IpcNotifyItem*> reported;
  int slots[64] = {};
  int next = 0;
  bool refuseConnect = false, refuseRegister = false, webWrites = true, scripts = false;
  int32_t infoError = 0;
  int listsAlive = 0, writes = 0;
  std::vector<uint32_t> selectors;
  std::vector<IpcClientConnection*> disconnects;
  std::set<IpcNotifyList*> registered;
  std::map<uint16_t, std::pair<uint32_t, uint16_t>> forces;
  std::vector<uint16_t> reads;
  std::vector<std::string> scriptsRun, scriptsAdded;
  std::vector<uint32_t> scriptsRemoved;
  std::u16string forwarded, xmlReply;
};

// Gives a request without an answer a text of its own, so that it cannot be mistaken for an empty
// answer.
std::string Text(const std::optional<std::u16string>& answer) {
  return answer ? platform::toUtf8(*answer) : std::string("(none)");
}

// The handle an open answers.
std::string HandleOf(const std::string& answer) {
  // The attribute must be present: there is no check for a failed search, so this belongs after an
  // open that succeeded.
  const size_t at = answer.find("connectionHandle=\"") + 18;
  return answer.substr(at, answer.find('"', at) - at);
}

// The gateway runs without its reaper thread here. It is declared after the fake and so is
// destroyed first: its destructor frees the open connections and still needs the calls.
class GatewayTest : public ::testing::Test {
 protected:
  std::string Ask(const std::string& request) { return Text(gateway.Answer(WidenRequest(request))); }
  // A control-runtime connection's handle.
  std::string OpenControl() {
    const std::string answer = Ask("<PCxmlRequest command=\"openConnection\"/>");
    const size_t at = answer.find("connectionHandle=\"");
    return answer.substr(at + 18, answer.find('"', at + 18) - at - 18);
  }
  // `rest` has to bring the end of the tag, such as "/>", and a leading blank before any further
  // attribute.
  std::string On(const std::string& handle, const std::string& command, const std::string& rest = "") {
    return Ask("<PCxmlRequest connectionHandle=\"" + handle + "\" command=\"" + command + "\"" + rest);
  }
  FakeCalls calls;
  Gateway gateway{calls, false};
};

TEST_F(GatewayTest, RequestFormsAndTheirAnswers) {
  const std::string open = Ask("<openConnection/>");
  // A prefix check, because the handle behind it is random.
  ASSERT_EQ(open.rfind("<openConnection wasSuccessful=\"true\" connectionHandle=\"", 0), 0u) << open;
  const std::string handle = HandleOf(open);
  EXPECT_EQ(calls.selectors.back(), 1u);
  EXPECT_EQ(Ask("<closeConnection connectionHandle=\"" + handle + "\"/>"), "<closeConnection wasSuccessful=\"true\"/>");
  EXPECT_EQ(Ask("<closeConnection connectionHandle=\"" + handle + "\"/>"), "<closeConnection wasSuccessful=\"false\"/>");
  // The second close found nothing in the table, so it must not disconnect again.
  EXPECT_EQ(calls.disconnects.size(), 1u);

  // The same open in its other form: the answer takes the root element that fits the request.
  const std::string xml = Ask("<xmlRequest command=\"openConnection\"/>");
  ASSERT_EQ(xml.rfind("<xmlRequestResponse wasSuccessful=\"true\" connectionHandle=\"", 0), 0u) << xml;
  const std::string control = OpenControl();
  EXPECT_EQ(calls.selectors.back(), 0u);

  calls.refuseConnect = true;
  EXPECT_EQ(Ask("<openConnection/>"), "<openConnection wasSuccessful=\"false\" connectionHandle=\"-1\"/>");
  calls.refuseConnect = false;

  // The control connection is open throughout, so a "false" in the first two cases comes from the
  // missing list and not from the handle. "(none)" marks requests that get no answer at all.
  const std::pair<std::string, std::string> cases[] = {
      {"<PCxmlRequest connectionHandle=\"" + control + "\" command=\"readList\" listHandle=\"9\"/>",
       "<PCxmlRequestResponse wasSuccessful=\"false\"/>"},
      {"<PCxmlRequest connectionHandle=\"" + control + "\" command=\"deleteReadList\" listHandle=\"9\"/>",
       "<PCxmlRequestResponse wasSuccessful=\"false\"/>"},
      {"<PCxmlRequest connectionHandle=\"" + control + "\" command=\"frobnicate\"/>", "(none)"},
      {"<PCxmlRequest connectionHandle=\"" + control + "\"/>", "(none)"},
      {"<somethingElse/>", "(none)"},
      {"", "(none)"},
      // A handle that names no connection, and the two that never do.
      {"<PCxmlRequest connectionHandle=\"12345\" command=\"getVariable\" name=\"Count\"/>",
       "<PCxmlRequestResponse wasSuccessful=\"false\"/>"},
      {"<PCxmlRequest connectionHandle=\"0\" command=\"closeConnection\"/>",
       "<PCxmlRequestResponse wasSuccessful=\"false\"/>"},
      {"<removeScript connectionHandle=\"-1\" scriptHandle=\"3\"/>", "<removeScriptResponse wasSuccessful=\"false\"/>"},
      {"<xmlRequest connectionHandle=\"77\" command=\"getTags\"/>", "<xmlRequestResponse wasSuccessful=\"false\"/>"},
      // "connectionHandle=" inside another attribute's name is no connection handle.
      {"<PCxmlRequest xconnectionHandle=\"" + control + "\" command=\"getVariable\" name=\"Count\"/>",
       "<PCxmlRequestResponse wasSuccessful=\"false\"/>"},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(Ask(request), answer) << request;
  EXPECT_EQ(On(control, "closeConnection", "/>"), "<PCxmlRequestResponse wasSuccessful=\"true\"/>");
}

TEST_F(GatewayTest, AttributesAreFoundOnlyWhereAnAttributeStartsAndWithinTheirLimits) {
  // The long value has 63 characters. A value must be shorter than its limit, so kCommandLimit
  // (63) refuses it and kNumberLimit (64) lets it through.
  const std::u16string text = u"<x filename=\"f\" name=\"n\" long=\"" + std::u16string(63, u'a') + u"\" tab=\t\"";
  EXPECT_EQ(FindAttribute(text, u"name", kNameLimit).value_or(u"-"), u"n");
  EXPECT_FALSE(FindAttribute(u"<x filename=\"f\"/>", u"name", kNameLimit));
  EXPECT_FALSE(FindAttribute(text, u"long", kCommandLimit));
  EXPECT_EQ(FindAttribute(text, u"long", kNumberLimit)->size(), 63u);
  EXPECT_FALSE(FindAttribute(text, u"tab", kNumberLimit));  // no closing quote
  // The leading blank is skipped and the reading stops at the 'a'.
  EXPECT_EQ(NumberAttribute(u"<x n=\" 12abc\"/>", u"n", -1), 12);
  EXPECT_EQ(NumberAttribute(u"<x m=\"1\"/>", u"n", -1), -1);
  EXPECT_EQ(NumberAttribute(u"<x n=\"99999999999\"/>", u"n", -1), INT32_MAX);
  // The script ends at the first quote that is followed by "/>", so the quotes around x stay in
  // it.
  EXPECT_EQ(ScriptText(u"<executeScript script=\"A := \"x\"\"/>").value_or(u"-"), u"A := \"x\"");
  EXPECT_FALSE(ScriptText(u"<executeScript myscript=\"A\"/>"));
  // The byte 0xE9 is -23 as a signed 8-bit value, and -23 in 16 bits is 0xFFE9.
  EXPECT_EQ(WidenRequest("\xE9"), std::u16string(1, char16_t(0xFFE9)));
}

TEST_F(GatewayTest, CreateReadListErrorsLeaveNoListBehind) {
  const std::string c = OpenControl();
  // If the gateway decoded entities, the request for &quot;<& below would find this structure and
  // answer unknownVariableType. The expected invalidVariable shows that it looks the name up
  // undecoded.
  calls.variables[u"\"<&"] = calls.variables[u"Batch"];  // a structure with a name that needs escaping
  // variableNumber counts from 0. In the third case the search for a name stays within its own
  // element: the second variable must not take the name of the third. In the case with name='x',
  // single quotes do not delimit a value, so the next text in double quotes, Batch, is taken.
  const std::pair<std::string, std::string> cases[] = {
      {" n=\"0\"/>", "error=\"noVariablesRequested\""},
      {" n=\"3\"><var name=\"Run\"/><var name=\"Count\"/></PCxmlRequest>",
       "error=\"unableToFindVariableElement\" variableNumber=\"2\""},
      {" n=\"2\"><var name=\"Run\"/><var nam=\"Count\"/><var name=\"Ratio\"/>",
       "error=\"unableToFindNameAttribute\" variableNumber=\"1\""},
      {" n=\"1\"><var name=\"No&lt;Such\"/>", "error=\"invalidVariable\" variable=\"No&amp;lt;Such\""},
      {" n=\"1\"><var name=\"&quot;<&\"/>", "error=\"invalidVariable\" variable=\"&amp;quot;&lt;&amp;\""},
      {" n=\"1\"><var name='x' name=\"Batch\"/>", "error=\"unknownVariableType\" variable=\"Batch\" type=\"32\""},
      {" n=\"1\"><var name=\"Big\"/>", "error=\"unknownVariableType\" variable=\"Big\" type=\"4\""},
  };
  for (const auto& [rest, error] : cases) {
    EXPECT_EQ(On(c, "createReadList", rest),
              "<PCxmlRequestResponse wasSuccessful=\"false\" listHandle=\"0\" " + error + "/>")
        << rest;
    // Checked after each case, because a list that fails at a later variable may already hold
    // items for the earlier ones.
    EXPECT_EQ(calls.listsAlive, 0) << rest;
    EXPECT_TRUE(calls.registered.empty()) << rest;
  }
  // An error other than "not found" is answered as such, with its code, and not as an invalid
  // variable.
  calls.infoError = kIpcShortReply;
  EXPECT_EQ(On(c, "createReadList", " n=\"1\"><var name=\"Run\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"false\" listHandle=\"0\" error=\"unableToGetVariableInfo\" "
            "variable=\"Run\" errorCode=\"8\"/>");
  calls.infoError = 0;
  // Registration is the last step, so by now the list exists with its item and has to be deleted
  // again.
  calls.refuseRegister = true;
  EXPECT_EQ(On(c, "createReadList", " n=\"1\"><var name=\"Run\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"false\" listHandle=\"0\" error=\"unableToRegisterNotifyList\" "
            "errorCode=\"27\"/>");
  calls.refuseRegister = false;
  // More variables than a list holds: refused before any is looked for.
  EXPECT_EQ(On(c, "createReadList", " n=\"2000000000\"><var name=\"Run\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"false\"/>");
  // Covers both the failed registration and the refused count above.
  EXPECT_EQ(calls.listsAlive, 0);
}

TEST_F(GatewayTest, ReadListReportsTheChangedVariablesInEveryForm) {
  const std::string c = OpenControl();
  // One variable for each form of value: Bool, DInt, DReal, a text, a whole array, an array of one
  // element, a timer value and a single array element.
  const std::string created = On(c, "createReadList",
                                 " n=\"8\"><var name=\"Run\"/><var name=\"Count\"/><var name=\"Ratio\"/>"
                                 "<var name=\"Message\"/><var name=\"Levels\"/><var name=\"One\"/>"
                                 "<var name=\"Delay.PT\"/><var name=\"Grid[1,2]\"/></PCxmlRequest>");
  ASSERT_EQ(created, "<PCxmlRequestResponse wasSuccessful=\"true\" listHandle=\"1\"/>");
  for (int e = 0; e < 10; ++e) calls.variables[u"Levels"].values[e] = 10 * e;
  calls.variables[u"Grid[1,2]"].values[6] = -2.5;  // row 1, column 2 of 3 x 4
  // The ids of the eight variables in the list. 7 and 9 are missing because Big and Batch are not
  // part of it.
  calls.changed = {1, 2, 3, 4, 5, 6, 8, 10};
  // The entries come in the order of the request, with "o" as the place in it. The whole array
  // lists its elements under "n", while the array with a single element is answered like a plain
  // value.
  EXPECT_EQ(On(c, "readList", " listHandle=\"1\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"8\">"
            "<var o=\"0\" v=\"1\"/><var o=\"1\" v=\"7\"/><var o=\"2\" v=\"0.750000\"/><var o=\"3\" v=\"a&lt;b\"/>"
            "<var o=\"4\" n=\"10\"><elem i=\"0\" v=\"0\"/><elem i=\"1\" v=\"10\"/><elem i=\"2\" v=\"20\"/>"
            "<elem i=\"3\" v=\"30\"/><elem i=\"4\" v=\"40\"/><elem i=\"5\" v=\"50\"/><elem i=\"6\" v=\"60\"/>"
            "<elem i=\"7\" v=\"70\"/><elem i=\"8\" v=\"80\"/><elem i=\"9\" v=\"90\"/></var>"
            "<var o=\"5\" v=\"1\"/><var o=\"6\" v=\"5000\"/><var o=\"7\" v=\"-2.500000\"/></PCxmlRequestResponse>");
  // Only what changed since the last check; nothing is a valid answer too.
  EXPECT_EQ(On(c, "readList", " listHandle=\"1\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"0\"></PCxmlRequestResponse>");
  // The entry keeps its place: Count is still "o" 1 although it is now the only change reported.
  calls.changed = {2};
  EXPECT_EQ(On(c, "readList", " listHandle=\"1\"/>"),
            "<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"1\"><var o=\"1\" v=\"7\"/>"
            "</PCxmlRequestResponse>");

  // Doubles as "%f" prints them, the largest included.
  for (const double value : {0.0000005, 0.0000015, -0.0, 2.5e-7, 123456789.125, -1e300, 1.7976931348623157e308}) {
    calls.variables[u"Ratio"].values[0] = value;
    calls.changed = {3};
    // The largest double prints 309 digits, a point and 6 decimals, 316 characters in all, so 400
    // leaves room for the sign and the terminating zero.
    char printed[400];
    std::snprintf(printed, sizeof printed, "%f", value);
    EXPECT_EQ(On(c, "readList", " listHandle=\"1\"/>"),
              "<PCxmlRequestResponse wasSuccessful=\"true\" numberOfChanges=\"1\"><var o=\"2\" v=\"" +
                  std::string(printed) + "\"/></PCxmlRequestResponse>");
    // getVariable gets its value by ReadVariable and not through the list, so the format is
    // checked on this path as well.
    EXPECT_NE(On(c, "getVariable", " name=\"Ratio\"/>").find(std::string("value=\"") + printed + "\""), std::string::npos);
  }

  // The answer holds every change, however many.
  std::string many = " n=\"600\">";
  // The same variable 600 times: repeated names are allowed, and each gets an entry and a number
  // of its own.
  for (int k = 0; k < 600; ++k) many += "<var name=\"Message\"/>";
  ASSERT_EQ(On(c, "createReadList", many), "<PCxmlRequestResponse wasSuccessful=\"true\" listHandle=\"2\"/>");
  // Every '&' grows to the five characters of &amp;, so the texts alone come to 600 * 255 * 5 =
  // 765000 characters. An answer buffer of fixed size would show here.
  calls.variables[u"Message"].text = std::u16string(255, u'&');
  calls.changed = {4};
  const std::string big = On(c, "readList", " listHandle=\"2\"/>");
  EXPECT_NE(big.find("numberOfChanges=\"600\""), std::string::npos);
  EXPECT_NE(big.find("<var o=\"599\" v=\""), std::string::npos);
  EXPECT_GT(big.size(), 600u * 255 * 5);

  EXPECT_EQ(On(c, "deleteReadList", " listHandle=\"1\"/>"), "<PCxmlRequestResponse wasSuccessful=\"true\"/>");
  EXPECT_EQ(On(c, "readList", " listHandle=\"1\"/>"), "<PCxmlRequestResponse wasSuccessful=\"false\"/>");
  // The second list is still there; only the one named was deleted.
  EXPECT_EQ(calls.listsAlive, 1);
  // Closing frees the rest.
  EXPECT_EQ(On(c, "closeConnection", "/>"), "<PCxmlRequestResponse wasSuccessful=\"true\"/>");
  // The second list was never deleted by a request, so the close has to deregister and delete it.
  EXPECT_EQ(calls.listsAlive, 0);
  EXPECT_TRUE(calls.registered.empty());
}

TEST_F(GatewayTest, GetSetAndForceWithTheHmisPermission) {
  const std::string c = OpenControl();
  // The texts are escaped in this answer too, and Grid[1,2] is read as the single element it
  // names.
  const std::pair<std::string, std::string> reads[] = {
      {"Run", "1"}, {"Count", "7"}, {"Ratio", "0.750000"}, {"Message", "a&lt;b"}, {"Grid[1,2]", "0.000000"}};
  for (const auto& [name, value] : reads) {
    EXPECT_EQ(On(c, "getVariable", " name=\"" + name + "\"/>"),
              "<PCxmlRequestResponse wasSuccessful=\"true\"><var name=\"" + name + "\" value=\"" + value +
                  "\"/></PCxmlRequestResponse>");
  }
  EXPECT_EQ(calls.reads.back(), 6u);  // row 1, column 2 of a 3 x 4 array
  EXPECT_EQ(On(c, "getVariable", " name=\"Nothing\"/>"), "<PCxmlRequestResponse wasSuccessful=\"false\"/>");

  const std::string yes = "<PCxmlRequestResponse wasSuccessful=\"true\"/>";
  const std::string no = "<PCxmlRequestResponse wasSuccessful=\"false\"/>";
  // "abc" holds no number and gives 0; the write still counts as successful.
  EXPECT_EQ(On(c, "setVariable", " name=\"Ratio\" value=\"abc\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Ratio"].values[0], 0.0);
  // The conversion stops at the 'x', so -42 is written.
  EXPECT_EQ(On(c, "setVariable", " name=\"Count\" value=\"-42x\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Count"].values[0], -42);
  EXPECT_EQ(On(c, "setVariable", " name=\"Run\" value=\"0\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Run"].values[0], 0);
  // Texts cross in the runtimes' code page both ways: the byte 0x80 is the euro sign.
  EXPECT_EQ(On(c, "setVariable", " name=\"Message\" value=\"\x80\xE9\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Message"].text, u"\u20AC\u00E9");
  // Asked of the gateway directly, because the characters of the answer stand for bytes here and
  // Ask would turn them into UTF-8.
  EXPECT_EQ(gateway.Answer(WidenRequest("<PCxmlRequest connectionHandle=\"" + c + "\" command=\"getVariable\" name=\"Message\"/>"))
                .value_or(u""),
            u"<PCxmlRequestResponse wasSuccessful=\"true\"><var name=\"Message\" value=\"\u0080\u00E9\"/></PCxmlRequestResponse>");
  EXPECT_EQ(On(c, "setVariable", " name=\"Message\" value=\"hi\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Message"].text, u"hi");
  EXPECT_EQ(On(c, "setVariable", " name=\"Grid[1,2]\" value=\"1.5\"/>"), yes);
  EXPECT_EQ(calls.variables[u"Grid[1,2]"].values[6], 1.5);  // the element named, not row 1's first
  // A timer's value can be read but not written, even though the HMI gives its permission.
  EXPECT_EQ(On(c, "setVariable", " name=\"Delay.PT\" value=\"1\"/>"), no);
  // Count is a DInt; the Bool in the next line is accepted with the same attributes.
  EXPECT_EQ(On(c, "setForce", " name=\"Count\" force=\"set\" value=\"on\"/>"), no);
  EXPECT_EQ(On(c, "setForce", " name=\"Run\" force=\"set\" value=\"on\"/>"), yes);
  // The pair is `set`, then `on`: {1, 1} for force="set" value="on", and {0, 0} for the cleared
  // force below.
  EXPECT_EQ(calls.forces[1], (std::pair<uint32_t, uint16_t>{1, 1}));
  EXPECT_EQ(On(c, "setForce", " name=\"Run\" force=\"clear\" value=\"off\"/>"), yes);
  EXPECT_EQ(calls.forces[1], (std::pair<uint32_t, uint16_t>{0, 0}));

  // Without the HMI's permission nothing is written or forced.
  calls.webWrites = false;
  // The writes made so far are kept for comparison and the recorded forces dropped, so anything
  // new must come from the two refused requests.
  const int writes = calls.writes;
  calls.forces.clear();
  EXPECT_EQ(On(c, "setVariable", " name=\"Count\" value=\"5\"/>"), no);
  EXPECT_EQ(On(c, "setForce", " name=\"Run\" force=\"set\" value=\"on\"/>"), no);
  EXPECT_EQ(calls.writes, writes);
  EXPECT_TRUE(calls.forces.empty());
}

TEST_F(GatewayTest, ScriptsOnlyWithTheSettingAndRemovedWithTheirConnection) {
  const std::string open = Ask("<openConnection/>");
  const std::string h = HandleOf(open);
  const std::string add = "<addScript connectionHandle=\"" + h + "\" period=\"250\" script=\"A := A + 1\"/>";
  const std::string run = "<executeScript connectionHandle=\"" + h + "\" scriptLanguage=\"1\" script=\"B := 2\"/>";
  EXPECT_EQ(Ask(add), "<addScriptResponse wasSuccessful=\"false\" scriptHandle=\"-1\"/>");
  EXPECT_EQ(Ask(run), "<executeScriptResponse wasSuccessful=\"false\"/>");
  // The refusal happens in the gateway: neither script reached the library.
  EXPECT_TRUE(calls.scriptsAdded.empty() && calls.scriptsRun.empty());

  calls.scripts = true;
  // The request text is the same as the refused one, so only the setting, asked for again at each
  // request, makes the difference.
  EXPECT_EQ(Ask(add), "<addScriptResponse wasSuccessful=\"true\" scriptHandle=\"501\"/>");
  EXPECT_EQ(Ask(add), "<addScriptResponse wasSuccessful=\"true\" scriptHandle=\"502\"/>");
  // The period given in the request reaches the library, here 250 behind the script's text.
  EXPECT_EQ(calls.scriptsAdded.front(), "A := A + 1/250");
  EXPECT_EQ(Ask(run), "<executeScriptResponse wasSuccessful=\"true\"/>");
  EXPECT_EQ(calls.scriptsRun.back(), "B := 2/1");
  EXPECT_EQ(Ask("<executeScript connectionHandle=\"" + h + "\" script=\"\"/>"),
            "<executeScriptResponse wasSuccessful=\"true\"/>");
  // An empty script is answered with success but not passed on, so there is still just the one
  // run. An empty addScript, by contrast, is refused with handle -1.
  EXPECT_EQ(calls.scriptsRun.size(), 1u);
  EXPECT_EQ(Ask("<addScript connectionHandle=\"" + h + "\" script=\"\"/>"),
            "<addScriptResponse wasSuccessful=\"false\" scriptHandle=\"-1\"/>");
  EXPECT_EQ(Ask("<removeScript connectionHandle=\"" + h + "\" scriptHandle=\"501\"/>"),
            "<removeScriptResponse wasSuccessful=\"true\"/>");
  Ask("<closeConnection connectionHandle=\"" + h + "\"/>");
  // 501 was removed by its own request and 502 by the close. The exact list also shows that the
  // close does not remove 501 a second time.
  EXPECT_EQ(calls.scriptsRemoved, (std::vector<uint32_t>{501, 502}));
}

TEST_F(GatewayTest, OtherXmlRequestsGoToTheHmiAndItsAnswerComesBackUnchanged) {
  const std::string open = Ask("<xmlRequest command=\"openConnection\"/>");
  const size_t at = open.find("connectionHandle=\"") + 18;
  const std::string h = open.substr(at, open.find('"', at) - at);
  // The reply already holds an escaped '&'. Escaping it again would give &amp;amp; and fail the
  // comparison below.
  calls.xmlReply = u"<xmlRequestResponse wasSuccessful=\"true\"><tag name=\"a&amp;b\"/></xmlRequestResponse>";
  const std::string request = "<xmlRequest connectionHandle=\"" + h + "\" command=\"readTags\"><tag name=\"x\"/></xmlRequest>";
  EXPECT_EQ(Ask(request), platform::toUtf8(calls.xmlReply));
  // The whole document goes to the HMI, with the connection handle and the inner elements still in
  // it.
  EXPECT_EQ(platform::toUtf8(calls.forwarded), request);
  // The HMI's code-page bytes go out as they came: the euro sign is byte 0x80.
  calls.xmlReply = u"<r v=\"\u20AC\u00E9\"/>";
  // Compared as characters and not through Ask, since each one stands for an outgoing byte: U+20AC
  // has to come back as U+0080.
  EXPECT_EQ(gateway.Answer(WidenRequest(request)).value_or(u""), std::u16string(u"<r v=\"\u0080\u00E9\"/>"));
  // As many characters as the buffer has units leaves no room for the terminating zero, so the
  // call fails and the gateway answers with its own failure text.
  calls.xmlReply = std::u16string(kXmlReplyUnits, u'x');
  EXPECT_EQ(Ask(request), "<xmlRequestResponse wasSuccessful=\"false\"/>");
}

// All 40 connections stay open, so their handles must also differ from each other.
TEST_F(GatewayTest, HandlesAreRandomNonZero31BitNumbers) {
  std::set<long long> handles;
  for (int k = 0; k < 40; ++k) {
    const long long h = std::stoll(OpenControl());
    EXPECT_GT(h, 0);
    EXPECT_LE(h, 0x7FFFFFFF);
    handles.insert(h);
  }
  EXPECT_EQ(handles.size(), 40u);
  EXPECT_EQ(gateway.ConnectionCount(), 40u);
}

// The reaper on a simulated clock: every 60 s it removes what went unused for more than 30 s.
TEST(GatewayReaper, AnIdleConnectionGoesAtTheNextPassAndLivesAtMost90Seconds) {
  platform::SimClock sim;
  // The clock is replaced before the gateway starts its reaper thread and put back after the inner
  // block has destroyed the gateway, so the thread never outlives the clock it waits on.
  platform::setClock(&sim);
  {
    FakeCalls calls;
    Gateway gateway(calls);
    auto open = [&] {
      const std::string a = Text(gateway.Answer(u"<PCxmlRequest command=\"openConnection\"/>"));
      const size_t at = a.find("connectionHandle=\"") + 18;
      return a.substr(at, a.find('"', at) - at);
    };
    // A getVariable that succeeds also counts as a use, so calling this restarts the connection's
    // idle time.
    auto use = [&](const std::string& h) {
      return Text(gateway.Answer(WidenRequest("<PCxmlRequest connectionHandle=\"" + h +
                                              "\" command=\"getVariable\" name=\"Count\"/>")));
    };
    // Moves the clock to the next multiple of 60 s, then waits in real time until the reaper's
    // thread has finished pass k. Without that wait the counts could be read before the pass had
    // run.
    auto pass = [&](uint64_t k) {
      sim.advance(std::chrono::milliseconds(kReaperPeriodMs) - std::chrono::milliseconds(sim.tickCount() % kReaperPeriodMs));
      ASSERT_TRUE(qztest::waitUntil([&] { return gateway.ReaperPasses() == k; }, 10s));
    };
    const std::string early = open();  // t = 0
    sim.advance(29s);
    const std::string late = open();  // t = 29
    pass(1);                          // t = 60: early idle 60 s, late 31 s
    // Both were idle for more than 30 s, the later one by a single second.
    EXPECT_EQ(gateway.ConnectionCount(), 0u);
    EXPECT_NE(use(early).find("\"false\""), std::string::npos);

    const std::string kept = open();  // t = 60
    sim.advance(std::chrono::milliseconds(30001));
    const std::string edge = open();  // t = 90.001: idle 29.999 s at the next pass
    EXPECT_NE(use(kept).find("\"true\""), std::string::npos);  // t = 90.001 too
    pass(2);                                                     // t = 120
    // Both were last used at 90.001 s and are idle for 29.999 s at this pass, just under the
    // limit.
    EXPECT_EQ(gateway.ConnectionCount(), 2u);
    sim.advance(59s);
    EXPECT_NE(use(edge).find("\"true\""), std::string::npos);  // t = 179: lives on
    // The use at 179 s saves `edge`. `kept` just missed the limit at the pass before, so it lasted
    // almost 90 s without use, the longest that the period and the limit allow.
    pass(3);                                                     // t = 180: kept idle 89.999 s
    EXPECT_EQ(gateway.ConnectionCount(), 1u);
    EXPECT_NE(use(kept).find("\"false\""), std::string::npos);
    // `early`, `late` and `kept` were disconnected; `edge` is still open and goes with the
    // gateway.
    EXPECT_EQ(calls.disconnects.size(), 3u);
  }
  platform::setClock(nullptr);
}

// A close, and a reaper pass, while a readList on the same connection is inside the IPC library: the
// connection leaves the table at once and is freed only when the readList has answered.
TEST(GatewayRace, ACloseOrAReapDuringAReadListFreesTheConnectionAfterIt) {
  // The same course twice, first with a close and then with a reaper pass, since both take the
  // connection out of the table.
  for (const bool reap : {false, true}) {
    platform::SimClock sim;
    platform::setClock(&sim);
    {
      FakeCalls calls;
      Gateway gateway(calls, false);
      const std::string a = Text(gateway.Answer(u"<PCxmlRequest command=\"openConnection\"/>"));
      const size_t at = a.find("connectionHandle=\"") + 18;
      const std::string h = a.substr(at, a.find('"', at) - at);
      const std::string prefix = "<PCxmlRequest connectionHandle=\"" + h + "\" ";
      ASSERT_EQ(Text(gateway.Answer(WidenRequest(prefix + "command=\"createReadList\" n=\"2\"><var name=\"Levels\"/>"
                                                          "<var name=\"Message\"/>"))),
                "<PCxmlRequestResponse wasSuccessful=\"true\" listHandle=\"1\"/>");
      // The ids of Message and Levels, so the held readList has both variables to report.
      calls.changed = {4, 5};
      {
        std::lock_guard<std::mutex> guard(calls.mutex);
        // Set before the reader starts, so its check is certain to stop inside the library.
        calls.holdChecks = true;
      }
      std::string answer;
      std::thread reader([&] { answer = Text(gateway.Answer(WidenRequest(prefix + "command=\"readList\" listHandle=\"1\"/>"))); });
      {
        std::unique_lock<std::mutex> guard(calls.mutex);
        // Waits until the reader is inside the check. Starting the thread alone would not ensure
        // that its request already holds the connection.
        calls.entered.wait(guard, [&] { return calls.checksStarted == 1; });
      }
      if (reap) {
        // 31 s without a new request is past the limit, so the pass takes the connection out
        // although a request is still using it.
        sim.advance(31s);
        gateway.Reap();
      } else {
        // The close answers while the readList is held. If it waited for its turn on the
        // connection, the test would hang here.
        EXPECT_EQ(Text(gateway.Answer(WidenRequest(prefix + "command=\"closeConnection\"/>"))),
                  "<PCxmlRequestResponse wasSuccessful=\"true\"/>");
      }
      EXPECT_EQ(gateway.ConnectionCount(), 0u);
      // Out of the table but not freed: the reader's use count still holds the connection.
      EXPECT_EQ(gateway.PendingFrees(), 1u);
      {
        std::lock_guard<std::mutex> guard(calls.mutex);
        // The IPC connection and the list are both still needed by the reader, so neither may be
        // gone yet.
        EXPECT_TRUE(calls.disconnects.empty());
        EXPECT_EQ(calls.listsAlive, 1);
        calls.holdChecks = false;
      }
      calls.proceed.notify_all();
      // The answer is written by the reader's thread and may be read only after the join.
      reader.join();
      // The request that was under way still gets its full answer, built from a list that is freed
      // only afterwards.
      EXPECT_NE(answer.find("numberOfChanges=\"2\"><var o=\"0\" n=\"10\">"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<var o=\"1\" v=\"a&lt;b\"/>"), std::string::npos) << answer;
      EXPECT_EQ(gateway.PendingFrees(), 0u);
      // Exactly one disconnect: the last request to leave frees the connection, and nothing frees
      // it a second time.
      EXPECT_EQ(calls.disconnects.size(), 1u);
      EXPECT_EQ(calls.listsAlive, 0);
    }
    // The simulated clock ends with this turn of the loop, so it has to be uninstalled first; the
    // gateway is already gone.
    platform::setClock(nullptr);
  }
}

// Requests on many threads at once, opening, using and closing connections while the reaper runs.
TEST(GatewayRace, ConcurrentRequestsKeepTheTableWhole) {
  FakeCalls calls;
  // No reaper thread is started; one of the test's own threads calls Reap instead, to get many
  // passes within a short time.
  Gateway gateway(calls, false);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Six threads with 100 rounds each open, use and close 600 connections in all.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        const std::string a = Text(gateway.Answer(u"<PCxmlRequest command=\"openConnection\"/>"));
        const size_t at = a.find("connectionHandle=\"") + 18;
        const std::string prefix = "<PCxmlRequest connectionHandle=\"" + a.substr(at, a.find('"', at) - at) + "\" ";
        // Each connection is used right after it was opened, far within the idle limit, so a
        // failure would mean that a reaper pass or another thread's close took it away.
        if (Text(gateway.Answer(WidenRequest(prefix + "command=\"getVariable\" name=\"Count\"/>"))).find("\"true\"") ==
            std::string::npos)
          ++failures;
        gateway.Answer(WidenRequest(prefix + "command=\"closeConnection\"/>"));
      }
    });
  }
  threads.emplace_back([&] {
    // These passes run against the opens and closes. They should find nothing idle for 30 s, so
    // what they test is the table's locking.
    for (int k = 0; k < 200; ++k) gateway.Reap();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(gateway.ConnectionCount(), 0u);
  // One disconnect for each open: a smaller number would mean a leaked connection, a larger one a
  // connection freed twice.
  EXPECT_EQ(calls.disconnects.size(), 600u);
}

}  // namespace
}  // namespace oclqxg
