/*
 * Answers the tag messages sent to the main window. RegisterHandlers ties message ids to handler
 * methods; a handler first decides whether lParam may be used as an address, then calls the free
 * tag-request functions with the database that Database() picks at that moment. Reads by name can
 * also work on the record in the shared exchange map, which exists between Init and CleanUp, while
 * the trend handlers open a separate map of their own for each message. Handlers that touch
 * records write into the sender's memory or the map, so the LResult is often just a status or a
 * plain 0.
 */
#include "hmi/app/main_frame_requests.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag.h"
#include "platform/window/window.h"

namespace hmi {

namespace main_frame_requests_impl {

// True when the message comes from another process with anything but the map's -1 in lParam: such an
// lParam would be an address in the sender's process.
bool RemoteAddress(platform::LParam lParam) {
  // Lets -1 through from any process, so a handler without a map form has to refuse
  // kPointXchgParam itself before it casts lParam to a pointer.
  return platform::messageFromOtherProcess() && lParam != kPointXchgParam;
}

// A count in wParam: 32 bits, 0 counts as 1.
size_t RecordCount(platform::WParam wParam) {
  // The cut to 32 bits comes before the test for 0: a 64-bit wParam of 0x100000000 becomes 0 and
  // so counts as one record, while 3 stays 3.
  const uint32_t count = static_cast<uint32_t>(wParam);
  return count == 0 ? 1 : count;
}

// A capacity in wParam: a signed 32-bit number (negative holds nothing).
int64_t Capacity(platform::WParam wParam) { return static_cast<int32_t>(static_cast<uint32_t>(wParam)); }

}  // namespace main_frame_requests_impl

namespace mfr = main_frame_requests_impl;

void QueueRequestedTagChange(CMainFrame& frame, CTag& tag) { frame.QueueTagChange(&tag, true); }

void TagRequestModule::Init(CMainFrame&) { exchangeMap = std::make_unique<CPointXchgMap>(); }

// From here on reads by name in map form return 0 without doing anything, and ExchangeBytes()
// gives an empty span.
void TagRequestModule::CleanUp(CMainFrame&) { exchangeMap.reset(); }

std::vector<uint32_t> TagRequestModule::RemoteMapMessages() {
  // These are the reads by name, whose handler has a branch for -1, and the tag write. The reads
  // by id, in table order and of published tags stay out because their handlers refuse -1.
  return {WMR_READTAGSBYNAME, WMR_WRITETAGS, WMR_READNAMESTATUS, WMR_READNAMESEX, WMR_READNAMESTATUSEX};
}

CTagDatabase& TagRequestModule::Database(CMainFrame& frame) const {
  // Looked up on every call and not kept, so handlers registered before the start-up loaded the
  // database use the real one as soon as the frame has it.
  CTagDatabase* database = frame.TagDatabase();
  return database ? *database : *emptyDatabase_;
}

void TagRequestModule::FillTagReadRequest(CMainFrame& frame, TagReadRequest& request) const {
  // The hmi:: is needed: inside the class the plain name finds this method, which hides the free
  // function of the same name.
  hmi::FillTagReadRequest(Database(frame), request, ReadForm::kPlain);
}

void TagRequestModule::FillTagReadRequestEx(CMainFrame& frame, TagReadRequestEx& request) const {
  hmi::FillTagReadRequest(Database(frame), request, ReadForm::kExtended);
}

int32_t TagRequestModule::ExpandTagRange(CMainFrame& frame, TagRangeRequest& request) const {
  hmi::ExpandTagRange(Database(frame), request);
  // The result is a constant; whatever the expansion yields is in the request.
  return 0;
}

void TagRequestModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep this pointer and the module's this, so both objects must outlive the map's
  // use of them.
  CMainFrame* f = &frame;
  // Builds one handler per combination of record form and integer marking. The inner lambda copies
  // form and mark, since the parameters of the outer one are gone by the time a message arrives.
  const auto byId = [this, f](ReadForm form, bool mark) {
    return [this, f, form, mark](WParam w, LParam l) -> LResult { return OnReadTags(*f, w, l, form, mark); };
  };
  const auto byName = [this, f](ReadForm form, bool mark) {
    return [this, f, form, mark](WParam w, LParam l) -> LResult {
      return OnReadTagsByName(*f, w, l, form, mark);
    };
  };
  map.Add(WMR_READTAGS, byId(ReadForm::kPlain, false));
  map.Add(WMR_READTAGSSTATUS, byId(ReadForm::kPlain, true));
  map.Add(WMR_READTAGSEX, byId(ReadForm::kExtended, false));
  map.Add(WMR_READSTATUSEX, byId(ReadForm::kExtended, true));
  map.Add(WMR_READTAGSBYNAME, byName(ReadForm::kPlain, false));
  map.Add(WMR_READNAMESTATUS, byName(ReadForm::kPlain, true));
  map.Add(WMR_READNAMESEX, byName(ReadForm::kExtended, false));
  map.Add(WMR_READNAMESTATUSEX, byName(ReadForm::kExtended, true));
  map.Add(WMR_TAGCOUNT, [this, f](WParam, LParam) -> LResult { return Database(*f).GetCount(); });
  map.Add(WMR_READFIRSTTAGS,
          [this, f](WParam w, LParam l) -> LResult { return OnReadFirstTags(*f, w, l, false); });
  map.Add(WMR_READFIRSTSTATUS,
          [this, f](WParam w, LParam l) -> LResult { return OnReadFirstTags(*f, w, l, true); });
  map.Add(WMR_PUBLISHEDCOUNT, [this, f](WParam, LParam) -> LResult { return Database(*f).CountPublished(); });
  map.Add(WMR_READPUBLISHED, [this, f](WParam w, LParam l) -> LResult { return OnReadPublished(*f, w, l); });
  map.Add(WMR_COPYTEXT, [this, f](WParam, LParam l) -> LResult { return OnCopyText(*f, l); });
  map.Add(WMR_WRITETEXT, [this, f](WParam, LParam l) -> LResult { return OnWriteText(*f, l); });
  map.Add(WMR_RESOLVETAG, [this, f](WParam, LParam l) -> LResult { return OnResolveTag(*f, l); });
  map.Add(WMR_TRENDEXCHANGE, [this, f](WParam, LParam) -> LResult { return OnTrendExchange(*f); });
  map.Add(WMR_TRENDEXCHANGE2, [this, f](WParam, LParam) -> LResult { return OnTrendExchange2(*f); });
  // Other processes write through the map with this message: it is registered here too, so that the map
  // never lacks its writer; the tag writes handle it (a module registering it later adds the same handler).
  map.Add(WMR_WRITETAGS, [f](WParam w, LParam l) -> LResult { return f->m_writes.OnWriteTags(*f, w, l); });
}

platform::LResult TagRequestModule::OnReadTags(CMainFrame& frame, platform::WParam count,
                                               platform::LParam records, ReadForm form, bool markIntegers) {
  // The second test also covers a sender in this process: -1 passes RemoteAddress but is no
  // address of an array. The answer is 0 whether the records were read or refused, so it tells the
  // sender nothing about the outcome.
  if (mfr::RemoteAddress(records) || records == kPointXchgParam) return 0;
  auto* array = reinterpret_cast<TagRequestRecord*>(records);
  ReadTagsById(Database(frame), array, mfr::RecordCount(count), form, markIntegers);
  return 0;
}

platform::LResult TagRequestModule::OnReadTagsByName(CMainFrame& frame, platform::WParam count,
                                                     platform::LParam records, ReadForm form,
                                                     bool markIntegers) {
  if (mfr::RemoteAddress(records)) return 0;
  if (records == kPointXchgParam) {
    // One record at most: the one in the map, worked on a copy and answered at once.
    PointXchgSnapshot snapshot;
    // Without a map or a snapshot the map's content stays as it is and the sender still gets 0.
    // The count in wParam plays no part in this form.
    if (!exchangeMap || !exchangeMap->TakeSnapshot(snapshot)) return 0;
    ReadMapTagByName(Database(frame), snapshot, form, markIntegers);
    const std::span<uint8_t> bytes = exchangeMap->Bytes();
    // The whole snapshot goes back, not only the fields the read changed. The map must therefore
    // be at least as large as the snapshot.
    std::copy(snapshot.begin(), snapshot.end(), bytes.begin());
    return 0;
  }
  auto* array = reinterpret_cast<TagRequestRecord*>(records);
  ReadTagsByName(Database(frame), array, mfr::RecordCount(count), form, markIntegers);
  return 0;
}

platform::LResult TagRequestModule::OnReadFirstTags(CMainFrame& frame, platform::WParam capacity,
                                                    platform::LParam records, bool markIntegers) {
  // A refused message gives 0. The capacity keeps its sign, so a wParam of 0xFFFFFFFF arrives as
  // -1 and not as room for about four billion records.
  if (mfr::RemoteAddress(records) || records == kPointXchgParam) return 0;
  return ReadFirstTags(Database(frame), reinterpret_cast<TagRequestRecord*>(records), mfr::Capacity(capacity),
                       ReadForm::kPlain, markIntegers);
}

platform::LResult TagRequestModule::OnReadPublished(CMainFrame& frame, platform::WParam capacity,
                                                    platform::LParam records) {
  if (mfr::RemoteAddress(records) || records == kPointXchgParam) return 0;
  return ReadPublishedTagRecords(Database(frame), reinterpret_cast<TagRequestRecord*>(records),
                                 mfr::Capacity(capacity));
}

platform::LResult TagRequestModule::OnCopyText(CMainFrame& frame, platform::LParam ids) {
  // Null is refused here too, because the two ids are read through the pointer right away.
  if (mfr::RemoteAddress(ids) || ids == 0 || ids == kPointXchgParam) return 0;
  // lParam points to two 32-bit ids side by side, so the sender must provide 8 readable bytes. The
  // callback passes a tag changed by the copy on to the frame's change queue.
  const auto* pair = reinterpret_cast<const int32_t*>(ids);
  return CopyDescriptionToText(Database(frame), pair[0], pair[1],
                               [&frame](CTag& tag) { QueueRequestedTagChange(frame, tag); });
}

platform::LResult TagRequestModule::OnWriteText(CMainFrame& frame, platform::LParam record) {
  if (mfr::RemoteAddress(record) || record == 0 || record == kPointXchgParam) return 0;
  return WriteTagDescription(Database(frame), *reinterpret_cast<const TagTextRecord*>(record));
}

platform::LResult TagRequestModule::OnResolveTag(CMainFrame& frame, platform::LParam info) {
  if (mfr::RemoteAddress(info) || info == 0 || info == kPointXchgParam) return 0;
  // The struct is handed over for writing, in the sender's own memory, so it has to stay valid
  // until the message has been handled.
  return ResolveTagArray(Database(frame), *reinterpret_cast<TagArrayInfo*>(info));
}

platform::LResult TagRequestModule::OnTrendExchange(CMainFrame& frame) {
  const CTrendXchgMap map;
  // The trend map is opened anew for each message and is independent of exchangeMap; 1 is the
  // answer when it can't be opened.
  if (!map.IsOpen()) return 1;
  std::array<uint8_t, kPointXchgTrendMapSize> copy{};
  const std::span<uint8_t> bytes = map.Bytes();
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  // The request is evaluated on a private copy, so another process writing to the map meanwhile
  // can't change it halfway. The span ends at the map's real size and leaves out the zero filling
  // behind it; that size must not exceed kPointXchgTrendMapSize.
  return TrendEnableHistory(Database(frame), std::span<const uint8_t>(copy.data(), bytes.size()));
}

platform::LResult TagRequestModule::OnTrendExchange2(CMainFrame& frame) {
  const CTrendXchgMap map;
  if (!map.IsOpen()) return 1;
  std::array<uint8_t, kPointXchgTrendMapSize> copy{};
  const std::span<uint8_t> bytes = map.Bytes();
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  // Unlike in OnTrendExchange the copy is writable, because this request returns data through the
  // map as well as a result code.
  const std::span<uint8_t> work(copy.data(), bytes.size());
  const platform::LResult result = TrendHistoryValue(Database(frame), work);
  // Copied back only after the value has been worked out, and whatever the result code is, so the
  // sender should read the map once the message has returned.
  std::copy(work.begin(), work.end(), bytes.begin());
  return result;
}

}  // namespace hmi
