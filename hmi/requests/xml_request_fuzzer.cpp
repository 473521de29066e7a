// The XML request parser and handler on arbitrary documents, over a small tag table: no crash, every
// reply within its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "hmi/requests/xml_requests.h"

namespace {

struct Tags : hmi::IXmlTagAccess {
  std::optional<hmi::XmlTagValue> ReadByName(std::u16string_view name) override {
    // A name of more than 12 characters is unknown, so "abcdef[10-12]" (13 characters) fails as a
    // single tag and goes on to ExpandRange, whose elements "abcdef[10]" to "abcdef[12]" are short
    // enough to be found.
    if (name.empty() || name.size() > 12) return std::nullopt;
    hmi::XmlTagValue v;
    v.type = static_cast<hmi::XmlTagType>(name.size() % 4);
    v.tagId = static_cast<uint16_t>(name[0]);
    v.subField = 0;
    v.number = static_cast<double>(name.size());
    v.text = std::u16string(name);
    return v;
  }
  std::optional<hmi::XmlTagValue> ReadById(uint16_t id, int32_t) override {
    // ReadByName hands out such ids too, so a variable can register and then fail to read at the
    // poll.
    if (id % 5 == 0) return std::nullopt;
    hmi::XmlTagValue v;
    v.tagId = id;
    // The rising number makes analog and integer variables count as changed at every poll.
    v.number = ++tick;
    v.text = std::u16string(id % 50, u'<');
    return v;
  }
  bool WriteTag(const hmi::XmlTagValue&, double, std::u16string_view) override { return true; }
  std::u16string Text(uint32_t) override { return u"error %s"; }
  bool IsConnectionLive(uint32_t id) override { return id != 0; }
  double tick = 0;
};

// Two objects of each kind, one of them coming and going; the descriptions are written as a display does,
// asking the registry.
struct Objects : hmi::IXmlScreenObjects {
  // Set after the handler is built, because the handler is made over these objects and they ask it
  // back; Write needs it before the first poll.
  hmi::XmlRequestHandler* registry = nullptr;
  bool present = true;
  bool Known(std::u16string_view name) { return name == u"A" || (present && name == u"B"); }
  bool AlarmDisplayExists(std::u16string_view name) override { return Known(name); }
  bool ComboBoxExists(std::u16string_view name) override { return Known(name); }
  void WriteAlarmDisplay(std::u16string_view name, std::u16string_view request, std::u16string& out,
                         size_t room) override {
    Write(name, request, out, room, true);
  }
  void WriteComboBox(std::u16string_view name, std::u16string_view request, std::u16string& out,
                     size_t room) override {
    Write(name, request, out, room, false);
  }
  void Write(std::u16string_view name, std::u16string_view request, std::u16string& out, size_t room, bool alarm) {
    const bool changed = alarm ? registry->IsAlarmDisplayChanged(request, name) : registry->IsComboBoxPending(request, name);
    const int32_t state = alarm ? registry->GetAlarmDisplayState(request, name) : registry->GetComboBoxContinuation(request, name);
    // The longest description below has 24 characters, so 40 leaves a margin. Returning here
    // leaves the stored state as it was.
    if (room < 40) return;
    // A changed object takes three polls from state 0: "no" at 0 and 1, "yes" at 2.
    const bool done = !changed || state >= 2;
    if (alarm) registry->SetAlarmDisplayState(request, name, state + 1);
    else registry->SetComboBoxContinuation(request, name, state + 1);
    out += done ? u"<AD n=\"x\" dc=\"yes\"></AD>" : u"<AD n=\"x\" dc=\"no\"></AD>";
  }
  std::vector<std::u16string> AlarmGroupNames() override { return {u"G<1>", u"G&2"}; }
  void PostAlarmCommand(int32_t, std::u16string_view text) override {
    // The text is "name,index[,message]": 256 characters each for name and index, 1024 for the
    // message and two commas, 1538 at most.
    if (text.size() > 256 + 256 + 1024 + 2) std::abort();
  }
  bool CheckUser(std::u16string_view name, std::u16string_view password, int32_t* level) override {
    *level = 3;
    return name == u"u" && password == u"p";
  }
  void Log(std::u16string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Handler and objects outlive one input, so groups registered by earlier inputs are still there
  // for later ones.
  static Tags tags;
  static Objects objects;
  static hmi::XmlRequestHandler* handler = [] {
    auto* h = new hmi::XmlRequestHandler(tags, objects);
    objects.registry = h;
    return h;
  }();
  std::u16string text;
  // One byte becomes one character up to U+00FF, which keeps ASCII markup readable to the parser.
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  std::u16string reply;
  handler->Handle(text, 1 + (size % 3), reply);
  if (reply.size() > hmi::kXmlReplyChars) std::abort();
  std::u16string error;
  handler->HandleVariablesDocument(text, error, 256);
  // Every fifth length makes B come or go, and the registry is told in the matching way: changed
  // when it is back, dropped when it has gone.
  if (size % 5 == 0) {
    objects.present = !objects.present;
    if (objects.present) handler->MarkComboBoxChanged(u"B");
    else handler->DropAlarmDisplayRegistrations(u"B");
  }
  // Ends the session just used, so that its groups are removed and later inputs start it afresh.
  if (size % 7 == 0) {
    handler->Handle(u"<xmlRequest command=\"connectionClosed\"/>", 1 + (size % 3), reply);
  }
  return 0;
}
