/*
 * Answers one request in two stages: the form fields are first reduced to a bounded
 * DataServerRequest, then ServeDataServer switches on its operation. The lists and error pages are
 * one header and one body, while a monitor request stays in its loop on the calling thread until
 * its count is reached, a write fails or the client is gone. Point values, texts and sleeping come
 * in through DataServerServices, so nothing here reaches the HMI directly. No state is kept
 * between requests.
 */
#include "web/QXGVantorDataServer/data_server.h"

#include <algorithm>

#include "platform/text/ustring.h"
#include "web/common/web_output.h"

namespace qxg {
namespace {

constexpr char16_t kResultsHeader[] = u"@Tivrel Results\r\n\r\n";
constexpr char16_t kStatusTrailer[] = u"0x00000000\r\n";
constexpr char16_t kServerName[] = u"qzVantorRuntime";

// The value of the last field of that name.
std::optional<std::u16string_view> LastField(const std::vector<web::FormField>& fields, std::u16string_view name) {
  std::optional<std::u16string_view> last;
  for (const web::FormField& f : fields) {
    if (platform::equalsNoCase(f.name, name)) last = f.value;
  }
  return last;
}

// An absent list becomes an empty one, so callers need not tell the two apart; of 1005 names the
// first 1000 stay.
std::vector<std::u16string> Bounded(std::optional<std::vector<std::u16string>> list) {
  if (!list) return {};
  if (list->size() > kMaxMonitorPoints) list->resize(kMaxMonitorPoints);
  return std::move(*list);
}

std::u16string JoinedList(const std::vector<std::u16string>& names) {
  std::u16string line;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) line += u',';
    line += names[i];
  }
  return line + u"\r\n\r\n";
}

// `list` must bring its own closing blank line, since the trailer is appended directly behind it.
void SendList(remote::WebExtensionControlBlock* block, const std::u16string& list) {
  web::SendResponseHeader(block, web::ResponseKind::kPlain);
  web::SendText(block, std::u16string(kResultsHeader) + list + kStatusTrailer);
}

void Monitor(remote::WebExtensionControlBlock* block, const DataServerRequest& request,
             const DataServerServices& services) {
  web::SendResponseHeader(block, web::ResponseKind::kMultipart);
  // At the largest rate, 3600 s, this is 3,600,000 ms, so the narrowing cast at the wait loses
  // nothing.
  const uint64_t waitMs = static_cast<uint64_t>(request.updateRateSeconds) * 1000;
  // A count below 0 fails both conditions at once, and only the header and the closing mark are
  // sent.
  for (int32_t update = 0; request.updateCount == 0 || update < request.updateCount;) {
    if (!web::SendText(block, kResultsHeader)) break;
    std::u16string part;
    for (size_t k = 0; k < request.tags.size(); ++k) {
      const std::u16string& name = request.tags[k];
      std::optional<std::u16string_view> attribute;
      // Tags and attributes pair by position. With Tags=Tank1,Pump and Attrs=hilmt, Tank1 is read
      // as "Tank1:hilmt", and Pump by its name alone with an empty attribute column.
      if (k < request.attrs.size()) attribute = request.attrs[k];
      const std::u16string value = services.read(PointReference(name, attribute));
      part += MonitorLine(name, attribute.value_or(u""), value);
    }
    part += u"\r\n\r\n";
    // The next part's start goes out before the wait, not after it, because its boundary is what
    // tells the client that the current part is complete.
    if (!web::SendText(block, part) || !web::SendResponseHeader(block, web::ResponseKind::kPartStart)) break;
    // An endless stream's number stays 0: it only tells whether another update follows.
    if (request.updateCount != 0) ++update;
    // The wait falls only between updates: a count of 3 waits twice.
    const bool more = request.updateCount == 0 || update < request.updateCount;
    if (more && !WaitWhileConnected(block, static_cast<uint32_t>(waitMs), services.sleep)) break;
  }
  // Reached from each break too, so the closing mark is attempted even after a failed write.
  web::SendResponseHeader(block, web::ResponseKind::kPartsEnd);
}

}  // namespace

int32_t ReadFieldNumber(std::u16string_view text) { return platform::parseInt32(text, 10).value; }

DataServerRequest ReadDataServerRequest(const std::vector<web::FormField>& fields) {
  DataServerRequest r;
  std::optional<std::u16string_view> operation;
  // Both names share one loop because their relative order decides: "Template=Tags&Method=ATTRS"
  // gives kAttrs.
  for (const web::FormField& f : fields) {
    if (platform::equalsNoCase(f.name, u"Method") || platform::equalsNoCase(f.name, u"Template")) operation = f.value;
  }
  // A text that is too long leaves kNone and an empty operationText, so it is not echoed in the
  // error page. An empty text passes and ends as kOther.
  if (operation && operation->size() < kOperationTextLimit) {
    r.operationText = *operation;
    static constexpr std::pair<const char16_t*, DataServerOperation> kNames[] = {
        {u"NewMonitor", DataServerOperation::kNewMonitor},
        {u"Servers", DataServerOperation::kServers},
        {u"Tags", DataServerOperation::kTags},
        {u"Attrs", DataServerOperation::kAttrs}};
    r.operation = DataServerOperation::kOther;
    for (const auto& [name, code] : kNames) {
      if (platform::equalsNoCase(r.operationText, name)) r.operation = code;
    }
  }
  // Negative counts pass through unchanged, as they mean no update, whereas raising them to 0
  // would make the stream endless.
  if (const auto count = LastField(fields, u"UpdateCount")) r.updateCount = std::min(ReadFieldNumber(*count), kMaxUpdateCount);
  auto rate = LastField(fields, u"UpdateRate");
  // MonInterval counts only when UpdateRate is absent; an UpdateRate without digits still wins and
  // reads as 0, which becomes 1.
  if (!rate) rate = LastField(fields, u"MonInterval");
  if (rate) {
    const int32_t seconds = ReadFieldNumber(*rate);
    // Clamped while still signed: -5 becomes 1, where casting first would give a huge unsigned
    // number.
    r.updateRateSeconds = static_cast<uint32_t>(std::clamp<int32_t>(seconds, 1, kMaxUpdateRateSeconds));
  }
  r.tags = Bounded(web::GetTagsField(fields));
  r.attrs = Bounded(web::GetAttrsField(fields));
  return r;
}

std::u16string PointReference(std::u16string_view name, std::optional<std::u16string_view> attribute) {
  std::u16string reference(name);
  if (attribute && !platform::equalsNoCase(*attribute, u"Value")) {
    reference += u':';
    reference += *attribute;
  }
  return reference;
}

std::u16string MonitorLine(std::u16string_view name, std::u16string_view attribute, std::u16string_view value) {
  std::u16string line(name);
  line += u'\t';
  line += attribute;
  line += u'\t';
  line += value;
  // Cut before the line end is added, so the line end survives. With "ab" and "c" the value keeps
  // 1019 characters; a name of 1024 or more leaves no room for the rest.
  if (line.size() > kMonitorLineChars) line.resize(kMonitorLineChars);
  return line + u"\r\n";
}

// Only `location` is escaped, which keeps a "-->" sent by the client from ending the comment.
// `text` and `key` go in as they are, so they must not come from the request.
std::u16string ErrorPage(std::u16string_view text, std::u16string_view key, std::u16string_view location) {
  std::u16string page = u"<HTML>\r\n";
  page += u"<!-- TVR: ErrorText=\"" + std::u16string(text) + u"\" -->\r\n";
  page += u"<!-- TVR: ErrorKey=\"" + std::u16string(key) + u"\" -->\r\n";
  page += u"<!-- TVR: ErrorLoc=\"" + web::HtmlEscape(location) + u"\" -->\r\n";
  page += u"<HEAD>\r\n<TITLE>@Tivrel/QN Error</TITLE>\r\n</HEAD>\r\n<BODY>\r\n";
  page += u"<CENTER><H1>@Tivrel/QN Error</H1></CENTER>\r\n";
  page += u"<BLOCKQUOTE><B>" + std::u16string(text) + u"</B></BLOCKQUOTE>\r\n";
  page += u"</BODY>\r\n</HTML>\r\n";
  return page;
}

bool ClientConnected(remote::WebExtensionControlBlock* block) {
  if (!block->serverSupport) return true;
  int connected = 1;
  uint32_t size = sizeof connected;
  if (!block->serverSupport(block->connection, remote::kWebReqIsConnected, &connected, &size, nullptr)) return true;
  return connected != 0;
}

bool WaitWhileConnected(remote::WebExtensionControlBlock* block, uint32_t ms,
                        const std::function<void(uint32_t)>& sleep) {
  // The check comes before each step, so a departure is noticed within about one step. 250 ms
  // sleeps 100, 100 and 50; `waited` never passes `ms`, so the subtraction cannot wrap.
  for (uint32_t waited = 0; waited < ms;) {
    if (!ClientConnected(block)) return false;
    const uint32_t step = std::min(kWaitStepMs, ms - waited);
    sleep(step);
    waited += step;
  }
  // Catches a client that left during the last step; with `ms` 0 this is the only check.
  return ClientConnected(block);
}

void ServeDataServer(remote::WebExtensionControlBlock* block, const std::vector<web::FormField>& fields,
                     const DataServerServices& services) {
  const DataServerRequest request = ReadDataServerRequest(fields);
  switch (request.operation) {
    case DataServerOperation::kNewMonitor:
      Monitor(block, request, services);
      break;
    case DataServerOperation::kServers:
      SendList(block, std::u16string(kServerName) + u"\r\n\r\n");
      break;
    case DataServerOperation::kTags:
      SendList(block, JoinedList(services.points()));
      break;
    case DataServerOperation::kAttrs: {
      std::vector<std::u16string> names;
      // Copied into strings because JoinedList takes owned names.
      for (std::u16string_view name : web::AttributeNames()) names.emplace_back(name);
      SendList(block, JoinedList(names));
      break;
    }
    case DataServerOperation::kNone:
      web::SendResponseHeader(block, web::ResponseKind::kHtml);
      web::SendText(block, ErrorPage(services.text(kTextNoOperation), services.text(kTextNoOperationKey),
                                     services.text(kTextNoOperationLocation)));
      break;
    // Unlike kNone, whose location is a stored text, this page shows the operation the client
    // sent.
    case DataServerOperation::kOther:
      web::SendResponseHeader(block, web::ResponseKind::kHtml);
      web::SendText(block, ErrorPage(services.text(kTextUnknownOperation), services.text(kTextUnknownOperationKey),
                                     request.operationText));
      break;
  }
}

}  // namespace qxg
