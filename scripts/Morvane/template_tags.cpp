// The template tags: a tag value ("<WGVVALUE", and the data documents' "<TCPVALUE" element), a name
// ("<WGVNAME"), a record block ("<WGVRECORD>" .. "</WGVRECORD>"), a panel picture ("<WGVPANELTOBITMAP",
// "<WGVPANELTOJPEG"; "<WGVPANELTOGIF" writes nothing) and the index of the document folders
// ("<WGVINDEX"). Tag texts arrive upper-cased; texts taken from the HMI or the substitution lists go into
// the document escaped (unless it is plain text), link targets percent-encoded.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/text/markup.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/startup.h"
#include "scripts/Morvane/template_engine.h"
#include "scripts/Morvane/template_tags.h"

namespace morvane {
namespace {

// Stands in the document where a value or picture could not be had. Writing it counts as a
// successful expansion, so the tag keeps its seek-offset record and is tried again at the next
// publication.
constexpr char16_t kVariableError[] = u"[Variable Error]";
constexpr uint32_t kTextDeleteDocument = 63;
constexpr size_t kPictureRequestChars = 292;

// Changes only a to z; other letters stay as they are, so the comparisons built on it take an
// accented letter in its two cases as different.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}


// The decimal number of the digits at the start (none without a digit); saturated.
std::optional<int64_t> LeadingNumber(std::u16string_view text) {
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // The limit is applied after each digit, so the product stays far inside 64 bits however many
    // digits follow: 99999999999 gives 2147483647.
    value = std::min<int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
  }
  return value;
}

// The first item with the number wins when a list holds it twice; a reference without digits finds
// nothing.
const SubstitutionItem* FindItem(const std::vector<SubstitutionItem>& items, std::optional<int64_t> number) {
  if (!number) return nullptr;
  for (const SubstitutionItem& item : items) {
    if (item.number == *number) return &item;
  }
  return nullptr;
}

std::u16string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf call, which only measures, uses up its argument list, so the second call
  // needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return platform::fromCodePage(text);
}

// A size attribute: its digits (at most kMaxSizeDigits), or empty for anything else.
std::u16string SizeValue(std::u16string_view text) {
  // The result is written into the IMG tag without quotes or escaping, so only plain digits may
  // pass. "50%" gives an empty text, and the picture then goes out without a size.
  if (text.empty() || text.size() > kMaxSizeDigits) return {};
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return {};
  }
  return std::u16string(text);
}

// A missing attribute and one with an empty value look the same to the caller; where the
// difference matters, FindAttribute is called directly.
std::u16string AttributeValue(std::u16string_view attributes, std::u16string_view name) {
  std::u16string value;
  return FindAttribute(attributes, name, &value) ? Unquoted(value) : std::u16string();
}

bool HasMatch(const std::u16string& pattern) { return !platform::findFiles(pattern).empty(); }

constexpr std::array<const char16_t*, 7> kDays = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<const char16_t*, 12> kMonths = {u"January", u"February", u"March",     u"April",
                                                     u"May",     u"June",     u"July",      u"August",
                                                     u"September", u"October", u"November", u"December"};

}  // namespace

int32_t SubFieldCode(std::u16string_view name) {
  static constexpr std::pair<const char16_t*, int32_t> kFields[] = {
      {u"LoLoLmt", 1},   {u"LoLmt", 2},      {u"HiLmt", 3},    {u"HiHiLmt", 4},    {u"MinLmt%", 5},
      {u"MajLmt%", 6},   {u"Target%", 7},    {u"MinLmt", 8},   {u"MajLmt", 9},     {u"Target", 10},
      {u"RoCLmt", 11},   {u"LogBand", 12},   {u"LoLo", 13},    {u"LoLoEnbl", 14},  {u"Lo", 15},
      {u"LoEnbl", 16},   {u"Hi", 17},        {u"HiEnbl", 18},  {u"HiHi", 19},      {u"HiHiEnbl", 20},
      {u"Min%", 21},     {u"MinEnbl%", 22},  {u"Maj%", 23},    {u"MajEnbl%", 24},  {u"Min", 25},
      {u"MinEnbl", 26},  {u"Maj", 27},       {u"MajEnbl", 28}, {u"RoC", 29},       {u"RoCEnbl", 30},
      {u"LogEnbl", 31},  {u"AlmFlags", 32},  {u"AlmVal", 33},  {u"AlmAck", 37},
  };
  // Names are compared whole, so "MinLmt" (8) and "MinLmt%" (5) cannot be mixed up and the order
  // of the table is free. An unknown or empty name gives 0.
  for (const auto& [field, code] : kFields) {
    if (SameNoCase(name, field)) return code;
  }
  return 0;
}

// Reads the stamp out of a name such as "Document_20240131_235959.html": the second part is the
// date, the third the time. "Document_qz.html" has no eight digits there and gives none.
std::optional<platform::SystemTime> DocumentTimeStamp(std::u16string_view fileName) {
  const size_t dot = fileName.find_last_of(u'.');
  if (dot != std::u16string_view::npos) fileName = fileName.substr(0, dot);
  std::vector<std::u16string_view> parts;
  // The loop runs while the position is not past the end, so a name ending in "_" still yields an
  // empty last part, which then fails the digit check instead of passing unnoticed.
  for (size_t at = 0; at <= fileName.size();) {
    size_t end = fileName.find(u'_', at);
    if (end == std::u16string_view::npos) end = fileName.size();
    parts.push_back(fileName.substr(at, end - at));
    at = end + 1;
  }
  // Does no checking of its own: the part must have passed allDigits with the full length first,
  // or the index could run past its end.
  auto digits = [](std::u16string_view text, size_t from, size_t count) -> int {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - u'0');
    return value;
  };
  auto allDigits = [](std::u16string_view text, size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  if (parts.size() < 2 || !allDigits(parts[1], 8)) return std::nullopt;
  platform::SystemTime time;
  time.year = static_cast<uint16_t>(digits(parts[1], 0, 4));
  time.month = static_cast<uint16_t>(digits(parts[1], 4, 2));
  time.day = static_cast<uint16_t>(digits(parts[1], 6, 2));
  time.hour = time.minute = time.second = 0;
  // A date without a time part stands for midnight, but a time part that is present must be six
  // digits; parts behind it are ignored.
  if (parts.size() >= 3) {
    if (!allDigits(parts[2], 6)) return std::nullopt;
    time.hour = static_cast<uint16_t>(digits(parts[2], 0, 2));
    time.minute = static_cast<uint16_t>(digits(parts[2], 2, 2));
    time.second = static_cast<uint16_t>(digits(parts[2], 4, 2));
  }
  // The trip through the file time fills in the weekday that LongDateText needs, and a date the
  // conversion refuses gives no stamp.
  const std::optional<uint64_t> fileTime = platform::systemTimeToFileTime(time);
  if (!fileTime) return std::nullopt;
  return platform::fileTimeToSystemTime(*fileTime);  // with its weekday
}

std::u16string LongDateText(const platform::SystemTime& time) {
  // Months count from 1 and weekdays from 0 for Sunday, and both index the name tables, so a value
  // out of range gives an empty text. A good one reads like "Wednesday, January 31, 2024".
  if (time.month < 1 || time.month > 12 || time.dayOfWeek > 6) return {};
  return std::u16string(kDays[time.dayOfWeek]) + u", " + kMonths[time.month - 1] + u" " +
         Printf("%u, %u", unsigned{time.day}, unsigned{time.year});
}

std::u16string TimeText(const platform::SystemTime& time) {
  // Hours 0 and 12 both show as 12, told apart by AM and PM: 0:05:09 becomes "12:05:09 AM" and
  // 13:05:09 becomes "1:05:09 PM".
  const unsigned hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
  return Printf("%u:%02u:%02u %s", hour12, unsigned{time.minute}, unsigned{time.second}, time.hour < 12 ? "AM" : "PM");
}

// ---- Attributes.

bool ParseTagAttribute(std::u16string_view text, size_t at, TagAttribute* attribute, size_t* next) {
  // The position returned for the last attribute can lie behind the end of the text; this check
  // ends the walk there.
  if (at >= text.size()) return false;
  const size_t equals = text.find(u'=', at);
  if (equals == std::u16string_view::npos) return false;
  // Everything from the start position to the "=" is the name, so a stray word before an attribute
  // becomes part of its name and the attribute is not found under its own.
  attribute->name = std::u16string(TrimBlanks(text.substr(at, equals - at)));
  size_t v = equals + 1;
  while (v < text.size() && IsBlankChar(text[v])) ++v;
  if (v >= text.size()) return false;
  if (text[v] == u'"') {
    // Only the next quote ends a quoted value; blanks and ">" inside it belong to the value.
    const size_t close = text.find(u'"', v + 1);
    if (close == std::u16string_view::npos) return false;
    attribute->value = std::u16string(text.substr(v, close - v + 1));
    *next = close + 2;
    return true;
  }
  // A value without quotes runs to the next blank or the tag's end; it is handed back quoted, as the
  // users of a value expect.
  size_t end = v;
  while (end < text.size() && !IsBlankChar(text[end]) && text[end] != u'>') ++end;
  if (end == v) return false;
  attribute->value = u"\"" + std::u16string(text.substr(v, end - v)) + u"\"";
  *next = end + 1;
  return true;
}

bool FindAttribute(std::u16string_view text, std::u16string_view name, std::u16string* value) {
  TagAttribute attribute;
  size_t at = 0;
  size_t next = 0;
  // The walk ends at the first attribute that cannot be parsed, so those behind it are not found.
  // Without a match the caller's value stays untouched.
  while (ParseTagAttribute(text, at, &attribute, &next)) {
    if (SameNoCase(attribute.name, name)) {
      *value = attribute.value;
      return true;
    }
    at = next;
  }
  return false;
}

std::u16string Unquoted(std::u16string_view value) {
  value = TrimBlanks(value);
  // The two outer characters are dropped without a look at what they are, so a value must still
  // carry its quotes when it comes here, as those from ParseTagAttribute do.
  if (value.size() < 2) return {};
  return std::u16string(value.substr(1, value.size() - 2));
}

// ---- The expansions.

int64_t CTemplatePublisher::ExpandTag(std::u16string_view tag, std::string* seekOut, int64_t offset) {
  enum class Kind { kValue, kRecord, kName, kBitmap, kGif, kJpeg, kIndex, kElementValue };
  static constexpr std::pair<const char16_t*, Kind> kKinds[] = {
      {u"<WGVVALUE", Kind::kValue},        {u"<WGVRECORD", Kind::kRecord}, {u"<WGVNAME", Kind::kName},
      {u"<WGVPANELTOBITMAP", Kind::kBitmap}, {u"<WGVPANELTOGIF", Kind::kGif}, {u"<WGVPANELTOJPEG", Kind::kJpeg},
      {u"<WGVINDEX", Kind::kIndex},        {u"<TCPVALUE", Kind::kElementValue},
  };
  std::optional<Kind> kind;
  std::u16string_view rest;
  // No prefix in the table begins another, so the order does not matter now; a new prefix that
  // continues an existing one would have to stand before it.
  for (const auto& [prefix, k] : kKinds) {
    if (StartsNoCase(tag, prefix)) {
      kind = k;
      rest = tag.substr(std::char_traits<char16_t>::length(prefix));
      break;
    }
  }
  if (!kind) return -1;
  int64_t n = -1;
  switch (*kind) {
    case Kind::kValue: n = ExpandValue(rest); break;
    // The element's text includes its content and closing tag; cutting at the first ">" keeps both
    // out of the attribute search.
    case Kind::kElementValue: n = ExpandValue(rest.substr(0, rest.find(u'>'))); break;
    case Kind::kRecord: n = ExpandRecord(tag); break;
    case Kind::kName: n = ExpandName(rest); break;
    case Kind::kBitmap: n = ExpandPicture(rest, u".bmp"); break;
    case Kind::kJpeg: n = ExpandPicture(rest, u".jpg"); break;
    case Kind::kGif: n = 0; break;
    case Kind::kIndex: n = ExpandIndex(); break;
  }
  // Nothing is recorded for a tag that failed. A count of 0 is a success, so a GIF tag keeps its
  // record though it writes nothing.
  if (n < 0) return -1;
  if (seekOut != nullptr) {
    SeekRecord record;
    // A block at offset 100 that writes 40 characters is recorded as 140 to 140, so the next
    // publication inserts behind these rows. Any other tag would be recorded as 100 to 140, the
    // span the next publication replaces.
    record.start = *kind == Kind::kRecord ? offset + n : offset;
    record.end = offset + n;
    record.text = platform::toCodePage(tag);
    AppendSeekRecord(*seekOut, record);
  }
  return n;
}

int64_t CTemplatePublisher::ExpandValue(std::u16string_view attributes) {
  std::u16string variable;
  // A tag without the attribute fails with -1; a tag value that cannot be read only writes the
  // error text and counts as expanded.
  if (!FindAttribute(attributes, u"VARIABLE", &variable)) return -1;
  // The name as the page holds it: pages escape the names they write into attributes (the query page's
  // scheduled documents among them).
  variable = platform::unescapeMarkup(Unquoted(variable), /*anyCase=*/true);  // the scan keeps tags upper-cased
  const std::u16string field = AttributeValue(attributes, u"FIELD");
  int32_t decimals = 2;
  std::u16string decimalsText;
  if (FindAttribute(attributes, u"DECIMALS", &decimalsText)) {
    const std::u16string unquoted = Unquoted(decimalsText);  // the digits below look into it
    const std::u16string_view digits = TrimBlanks(unquoted);
    const bool negative = !digits.empty() && digits[0] == u'-';
    const size_t from = !digits.empty() && (digits[0] == u'-' || digits[0] == u'+') ? 1 : 0;
    // A text without digits counts as 0 and a large number is cut to kMaxDecimals. "+3" gives 3,
    // "-3" gives 0, and without the attribute the 2 from above stays.
    const int64_t value = LeadingNumber(digits.substr(from)).value_or(0);
    decimals = negative ? 0 : static_cast<int32_t>(std::min<int64_t>(value, kMaxDecimals));
  }
  std::u16string name = variable;
  if (variable.size() >= 2 && variable[0] == u'$' && Upper(variable[1]) == u'V') {
    // "$V3" is replaced by the text of item 3. When the list has no such item, the reference
    // itself is sent as the tag name.
    if (const SubstitutionItem* item = FindItem(variables_, LeadingNumber(std::u16string_view(variable).substr(2)))) {
      name = item->text;
    }
  }
  // A text comes back as the address of the tag's own text; the buffer is there for an HMI that copies.
  auto buffer = std::make_unique<char16_t[]>(512);
  hmi::TagReadRequest request;
  request.id = 0;
  request.fieldCode = SubFieldCode(field);
  request.value.buffer = buffer.get();
  // Cleared before the request goes out, so that a host which answers without filling it in counts
  // as not having found the tag.
  request.found = 0;
  // The request only points at the name and the buffer; both have to live until SendToHost has
  // returned and the value has been written.
  request.name = name.c_str();
  request.type = 0;
  intptr_t answer = 0;
  if (!SendToHost(host_, hmi::WMR_READNAMESTATUS, 0, reinterpret_cast<intptr_t>(&request), &answer) ||
      request.found == 0) {
    return WriteText(kVariableError);
  }
  switch (request.type) {
    case hmi::kRequestDigital: return WriteText(Printf("%i", request.value.digital));
    case hmi::kRequestAnalog: return WriteText(Printf("%.*f", decimals, request.value.analog));
    // The only branch whose content comes from outside as text, hence WriteData with its escaping;
    // the number formats produce no markup characters.
    case hmi::kRequestText: return request.value.text ? WriteData(request.value.text) : WriteText(u"");
    case hmi::kRequestInteger: {
      const double t = std::trunc(request.value.analog);
      // Converting a double outside the 32-bit range to int32_t is undefined, so such values are
      // printed as doubles. The test is written as a negation so that a NaN, which fails both
      // comparisons, goes this way too.
      if (!(t >= -2147483648.0 && t <= 2147483647.0)) return WriteText(Printf("%.0f", t));
      return WriteText(Printf("%d", static_cast<int32_t>(t)));
    }
    default: return WriteText(kVariableError);
  }
}

int64_t CTemplatePublisher::ExpandName(std::u16string_view attributes) {
  const std::u16string value = AttributeValue(attributes, u"VALUE");
  if (value.empty()) return WriteText(kVariableError);
  // A lone "$" or a value without "$" in front is plain text. From here on there are at least two
  // characters, which the substr(2) below relies on.
  if (value[0] != u'$' || value.size() < 2) return WriteData(value);
  const std::optional<int64_t> number = LeadingNumber(std::u16string_view(value).substr(2));
  const char16_t letter = Upper(value[1]);
  const SubstitutionItem* item = letter == u'P' ? FindItem(names_, number)
                                 : letter == u'V' ? FindItem(variables_, number)
                                                  : nullptr;
  // A reference that finds no item is written as it stands, so "$P9" shows up in the document
  // instead of the error text.
  return WriteData(item ? item->text : value);
}

int64_t CTemplatePublisher::ExpandRecord(std::u16string_view block) {
  const size_t end = block.find(u"</WGVRECORD>");
  if (end != std::u16string_view::npos) block = block.substr(0, end);
  // 11 is the length of "<WGVRECORD>"; a block with nothing behind it writes nothing and succeeds.
  if (block.size() <= 11) return 0;
  const std::u16string_view content = block.substr(11);
  int64_t total = 0;
  size_t at = 0;
  while (true) {
    // Only tags beginning "<WGV" are expanded inside a block; a "<TCPVALUE" element there is
    // copied as text.
    const size_t inner = content.find(u"<WGV", at);
    if (inner == std::u16string_view::npos) break;
    const size_t close = content.find(u'>', inner);
    if (close == std::u16string_view::npos) return -1;
    // The text before a tag has to go out before the tag is expanded, because both write straight
    // to the output in document order.
    const int64_t literal = WriteText(content.substr(at, inner - at));
    if (literal < 0) return -1;
    total += literal;
    // Inner tags get no seek-offset records: the block's own record holds their text, and each
    // publication expands them anew from it. A tag that cannot be expanded adds nothing, and the
    // rest of the block is still written.
    const int64_t n = ExpandTag(content.substr(inner, close - inner + 1), nullptr, 0);
    if (n > 0) total += n;
    at = close + 1;
  }
  // With the content <TD><WGVNAME VALUE="A"></TD> the count is 4 for the opening text, 1 for the
  // name and 5 for this tail, 10 in all.
  const int64_t tail = WriteText(content.substr(at));
  return tail < 0 ? -1 : total + tail;
}

int64_t CTemplatePublisher::ExpandPicture(std::u16string_view attributes, std::u16string_view extension) {
  const std::u16string value = AttributeValue(attributes, u"PANEL");
  if (value.empty()) return WriteText(kVariableError);
  std::u16string panel = value;
  if (value[0] == u'$') {
    // Any "$" reference is looked up in the name list, whatever its letter. The size check keeps
    // substr(2) from being asked for a position past the end of a lone "$".
    const SubstitutionItem* item =
        FindItem(names_, value.size() > 2 ? LeadingNumber(std::u16string_view(value).substr(2)) : std::nullopt);
    if (item == nullptr) return WriteText(kVariableError);
    panel = item->text;
  }
  const size_t slash = outputPath_.find_last_of(u"\\/");
  // The picture is placed in the document's own folder, which is why the link below needs no more
  // than the file name.
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : outputPath_.substr(0, slash + 1);
  const std::u16string document = slash == std::u16string::npos ? outputPath_ : outputPath_.substr(slash + 1);
  std::u16string file = panel;
  const size_t underscore = document.find(u'_');
  const size_t dot = document.find_last_of(u'.');
  // With copies kept, the picture takes the document's stamp, so that each copy has its own: panel
  // PUMP in "Document_20240131_120000.html" gives "PUMP_20240131_120000.bmp". Otherwise it is
  // "PUMP_qz.bmp", the same name at each publication.
  if (keepCopies_ != 0 && underscore != std::u16string::npos) {
    // A dot counts as the start of the extension only behind the underscore; without one there,
    // everything from the underscore on is taken.
    file += document.substr(underscore, (dot == std::u16string::npos || dot < underscore ? document.size() : dot) - underscore);
  } else {
    file += u"_qz";
  }
  file += extension;
  const std::u16string path = folder + file;
  char16_t text[kPictureRequestChars];
  BoundedText request(text, kPictureRequestChars);
  request.Add(panel).Add(u',').Add(path);
  // A request that does not fit the buffer is not sent at all, since a cut path would name another
  // file. The IMG tag is written either way and does not depend on the host's answer.
  if (request.Fits()) SendToHost(host_, hmi::WMR_PANELTEXTCMD, 0, TextParam(request.Text()));
  const std::u16string source = EscapeMarkup(EncodeLink(file));
  const std::u16string height = SizeValue(AttributeValue(attributes, u"HEIGHT"));
  const std::u16string width = SizeValue(AttributeValue(attributes, u"WIDTH"));
  // The size is written only when both values are usable; one alone is dropped.
  if (!height.empty() && !width.empty()) {
    return WriteText(u"<IMG SRC=\"" + source + u"\" HEIGHT=" + height + u" WIDTH=" + width + u">");
  }
  return WriteText(u"<IMG SRC=\"" + source + u"\">");
}

int64_t CTemplatePublisher::ExpandIndex() {
  const size_t slash = templatePath_.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : templatePath_.substr(0, slash + 1);
  const std::vector<platform::FindData> entries = platform::findFiles(folder + u"*.*");
  // An empty listing can mean an empty folder or none at all. Only the missing folder fails the
  // tag; an empty one gives a table without rows.
  if (entries.empty() && !PathExists(folder.empty() ? std::u16string(u"\\") : folder)) return -1;
  int64_t total = 0;
  // Adds up the characters of all the pieces, because ExpandTag computes the tag's end offset from
  // the returned total.
  auto write = [&](std::u16string_view text) {
    const int64_t n = WriteText(text);
    if (n < 0) return false;
    total += n;
    return true;
  };
  if (!write(u"<form method=\"POST\" action=\"/qxg/QXGVariableQuery.dll\">") || !write(u"<table>\r\n")) return -1;
  for (const platform::FindData& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) == 0) continue;
    const std::u16string path = folder + entry.name + u"\\";
    // A folder counts as time-stamped when it holds no "Document_qz.*". It then gets a heading row
    // and a link for each dated document below it.
    const bool timeStamped = !HasMatch(path + u"Document_qz.*");
    const bool deletable = FileExists(path + u"EnableDeletion");
    if (!HasMatch(path + u"Document.*")) {
      // A folder the publisher made whose template has gone goes with its files; any other folder (the
      // alarm history, a folder of the project's own) stays, without a row.
      if (FileExists(path + kSeekOffsetTemplate)) {
        // Only plain files are deleted; subfolders are not entered.
        for (const platform::FindData& file : platform::findFiles(path + u"*.*")) {
          if ((file.attributes & platform::kFileAttributeDirectory) == 0) platform::deleteFile(path + file.name);
        }
        platform::removeDirectory(folder + entry.name);
      }
      continue;
    }
    const std::u16string name = EscapeMarkup(entry.name);
    // The percent-encoding comes first and makes the name fit for a link; the escaping then makes
    // that link fit for the attribute.
    const std::u16string link = EscapeMarkup(EncodeLink(entry.name));
    const std::u16string deletion =
        deletable ? platform::formatText(SlotTextCopy(kTextDeleteDocument), EscapeMarkup(path), u"Document.html")
                  : std::u16string();
    if (timeStamped) {
      std::u16string row = u"<tr>\r\n<td width=60%><H2>" + name + u"</H2></td>\r\n";
      if (deletable) row += u"<td><H2>" + deletion + u"</H2></td>\r\n";
      if (!write(row + u"</tr>\r\n")) return -1;
    }
    // The underscore in the pattern keeps the template itself, "Document.*", out of the list.
    for (const platform::FindData& file : platform::findFiles(path + u"Document_*.*")) {
      if ((file.attributes & platform::kFileAttributeDirectory) != 0) continue;
      std::u16string row;
      if (timeStamped) {
        const std::optional<platform::SystemTime> stamp = DocumentTimeStamp(file.name);
        // A file whose name holds no readable stamp still gets its link, with just "-" as the
        // text.
        const std::u16string date = stamp ? LongDateText(*stamp) : std::u16string();
        const std::u16string time = stamp ? TimeText(*stamp) : std::u16string();
        row = u"<tr><td><DIR><P><A HREF=\"" + link + u"/" + EscapeMarkup(EncodeLink(file.name)) + u"\">" +
              EscapeMarkup(date) + u"-" + EscapeMarkup(time) + u"</A></P></DIR></td></tr>\r\n";
      } else {
        const std::vector<platform::FindData> index = platform::findFiles(path + u"index.html");
        // An "index.html" in the folder is preferred as the link's target; otherwise the link
        // leads to the document found.
        const std::u16string target = index.empty() ? file.name : index.front().name;
        row = u"<tr>\r\n<td width=85%><H2><A HREF = \"" + link + u"/" + EscapeMarkup(EncodeLink(target)) + u"\">" +
              name + u"</A></H2></td>\r\n";
        if (deletable) row += u"<td>" + deletion + u"</td>\r\n";
        row += u"</tr>\r\n";
      }
      if (!write(row)) return -1;
    }
  }
  if (!write(u"</table>\r\n") || !write(u"</form>")) return -1;
  return total;
}

}  // namespace morvane
