// The command dispatcher on arbitrary requests, over a small fake main window: no crash, every reply at
// least its header and at most the frame limit. The session's state (notify lists, caches) carries over
// from one input to the next, as it does between the requests of one client, for a thousand inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/requests/request_commands.h"
#include "hmi/requests/request_dispatcher.h"

namespace {

struct Host : hmi::IRequestCommandHost {
  std::optional<hmi::CommandTag> ReadById(uint16_t id, int32_t, bool withText) override {
    if (id % 7 == 6) return std::nullopt;
    hmi::CommandTag t;
    t.id = id;
    t.type = static_cast<hmi::CommandTagType>(id % 5);
    t.number = ++tick;
    t.quality = static_cast<uint16_t>(static_cast<uint64_t>(tick) % 3);
    t.textLength = static_cast<uint16_t>(id % 300);
    if (withText) t.text = std::u16string(static_cast<uint64_t>(tick) % 400, u'\u00e9');
    return t;
  }
  std::optional<hmi::CommandTag> ReadByName(std::u16string_view name) override {
    if (name.empty()) return std::nullopt;
    return ReadById(name[0], 0, false);
  }
  std::optional<std::array<uint16_t, 4>> ArrayFacts(std::u16string_view name) override {
    if (name.size() % 2) return std::nullopt;
    return std::array<uint16_t, 4>{1, 2, 3, 4};
  }
  std::optional<double> ReadNumber(uint16_t id, int32_t) override {
    if (id % 3 == 0) return std::nullopt;
    return tick;
  }
  bool WriteNumber(uint16_t id, int32_t, bool, double) override { return id % 2 == 0; }
  bool WriteText(uint16_t id, int32_t, std::u16string_view) override { return id % 2 == 0; }
  std::vector<hmi::BrowseTag> PublishedTags() override {
    std::vector<hmi::BrowseTag> out(40);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].hasTag = i != 33;
      out[i].tag.type = static_cast<hmi::CommandTagType>(i % 5);
      out[i].name = std::u16string(i * 9, u'N');
      out[i].hasDescription = i % 3 == 0;
      out[i].description = u"desc";
    }
    return out;
  }
  bool RunScript(std::u16string_view, int32_t) override { return true; }
  bool StartScript(std::u16string_view, int32_t, int32_t, uint32_t* handle) override {
    *handle = ++scripts;
    return true;
  }
  bool StopScript(uint32_t handle) override { return handle <= scripts; }
  bool XmlRequest(std::u16string_view text, uint32_t, size_t room, std::u16string* reply) override {
    *reply = std::u16string(text.substr(0, room));
    return !text.empty();
  }
  std::vector<hmi::AlarmDefinitionRecord> AlarmDefinitions() override { return std::vector<hmi::AlarmDefinitionRecord>(30); }
  std::vector<hmi::AlarmTransferRecord> AlarmList(hmi::AlarmQueryRequest& query) override {
    query.sinceTick += 1;
    return std::vector<hmi::AlarmTransferRecord>(query.sinceTick % 12);
  }
  bool AcknowledgeAlarm(const hmi::AlarmTransferRecord&) override { return true; }
  bool AllowRemoteScripts() override { return false; }
  void Log(std::u16string_view) override {}
  double tick = 0;
  uint32_t scripts = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  // A session serves a thousand inputs, then a new one begins (its lists and caches would only grow).
  static std::unique_ptr<hmi::CRequestCommands> commands;
  static unsigned served = 0;
  if (!commands || ++served % 1000 == 0)
    commands = std::make_unique<hmi::CRequestCommands>(&host, 1, size % 2 ? 0x0100007Fu : 0x0200000Au);
  std::vector<uint8_t> reply;
  const size_t length = commands->Dispatch(data, size, reply);
  if (length != reply.size() || length < hmi::kReplyHeaderSize || length > hmi::kMaxReplyBytes) std::abort();
  return 0;
}
