// The main window's tag requests: the messages by which script libraries, script components, the
// request server and other programs of the panel read tags (by id, by name, in table order, the
// published ones), copy and replace descriptions, resolve array elements and ask for value histories;
// and the point-exchange map "PointXchgMemMap" through which programs in other processes do the same
// without handing over an address.
//
// A message from another process is taken only in its map form (lParam -1); every message whose lParam
// would be an address in the sender's process is refused when it comes from another process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "hmi/app/main_frame_module.h"
#include "hmi/tags/point_exchange.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace hmi {

// lParam of the messages that address the record in the point-exchange map.
inline constexpr platform::LParam kPointXchgParam = -1;

class TagRequestModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "tag requests"; }
  // Creates (or opens) the point-exchange map; closes it again.
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // The messages that other processes may send in their map form (lParam -1).
  static std::vector<uint32_t> RemoteMapMessages();

  // The 4096 bytes of the map, empty when it could not be made. The tag writes take the write record of
  // WMR_WRITETAGS with lParam -1 from here.
  std::span<uint8_t> ExchangeBytes() const {
    return exchangeMap ? exchangeMap->Bytes() : std::span<uint8_t>();
  }

  // Direct calls of the main window.
  void FillTagReadRequest(CMainFrame& frame, TagReadRequest& request) const;
  void FillTagReadRequestEx(CMainFrame& frame, TagReadRequestEx& request) const;
  int32_t ExpandTagRange(CMainFrame& frame, TagRangeRequest& request) const;

  // The handlers (public for the tests).
  platform::LResult OnReadTags(CMainFrame& frame, platform::WParam count, platform::LParam records,
                               ReadForm form, bool markIntegers);
  platform::LResult OnReadTagsByName(CMainFrame& frame, platform::WParam count, platform::LParam records,
                                     ReadForm form, bool markIntegers);
  platform::LResult OnReadFirstTags(CMainFrame& frame, platform::WParam capacity, platform::LParam records,
                                    bool markIntegers);
  platform::LResult OnReadPublished(CMainFrame& frame, platform::WParam capacity, platform::LParam records);
  platform::LResult OnCopyText(CMainFrame& frame, platform::LParam ids);
  platform::LResult OnWriteText(CMainFrame& frame, platform::LParam record);
  platform::LResult OnResolveTag(CMainFrame& frame, platform::LParam info);
  platform::LResult OnTrendExchange(CMainFrame& frame);
  platform::LResult OnTrendExchange2(CMainFrame& frame);

  std::unique_ptr<CPointXchgMap> exchangeMap;

 private:
  // The frame's tag database, or an empty one before the start-up loaded it.
  CTagDatabase& Database(CMainFrame& frame) const;
  std::unique_ptr<CTagDatabase> emptyDatabase_ = std::make_unique<CTagDatabase>();
};

// Where the tag requests hand their changes: the change queue of the tick (a tag whose text a request
// replaced is queued for its dependants).
void QueueRequestedTagChange(CMainFrame& frame, CTag& tag);

}  // namespace hmi
