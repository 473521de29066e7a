/*
 * Reads the project's binary list files into memory, sorts them for the later searches and hands
 * them out by name. Load finds the files of each kind and gives every one it can open to ReadFile,
 * which drives a ListReader through header, count and items and stores a list once it is complete.
 * The reader's failure flag is shared by the reading functions: they may go on calling it after a
 * failure, but test it before they store anything. The named views all go through FindByName and
 * return pointers into the stored lists, so these end with Free, which Load calls first.
 */
#include "hmi/panels/project_data.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/expressions/expression.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/panel_lookup.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

namespace project_data_impl {

// Indexed by the kind number, so the order must follow the constants 0 to 5.
constexpr std::u16string_view kPatterns[] = {u"*.imd", u"*.tmd", u"*.iid", u"*.wxt", u"*.bxt", u"*.imo"};
// The kinds in load order.
constexpr int32_t kLoadOrder[] = {kDataListValueStates, kDataListConditionStates, kDataListWordTexts,
                                  kDataListBitTexts,    kDataListObjects,         kDataListMulti};

// The reasons of a refused file, as the object streams name them.
constexpr uint32_t kReasonEndsEarly = kTextRecordEndsEarly;
constexpr uint32_t kReasonCountTooLarge = kTextRecordCountTooLarge;
constexpr uint32_t kReasonOutOfRange = kTextRecordOutOfRange;
constexpr uint32_t kReasonNotNumber = kTextRecordNotNumber;

struct BuiltInText {
  uint32_t id;
  std::u16string_view text;
};
// Used when the text library does not hold a text (tests, a damaged installation).
constexpr BuiltInText kBuiltInTexts[] = {
    {kTextDataListDamaged, u"The data list file %s cannot be read: list %s, item %d, field %s, value %s: %s"},
    {kTextRecordEndsEarly, u"the file ends inside the record."},
    {kTextRecordCountTooLarge, u"the count is larger than the rest of the file can hold."},
    {kTextRecordOutOfRange, u"the value lies outside its range."},
    {kTextRecordNotNumber, u"the item is not a number."},
};

// A non-empty text of the loaded string table wins over the built-in one. An id found in neither
// gives an empty string.
std::u16string MessageText(uint32_t id) {
  if (CStringTable::IsLoaded()) {
    std::u16string text = CStringTable::Get(id);
    if (!text.empty()) return text;
  }
  for (const BuiltInText& t : kBuiltInTexts)
    if (t.id == id) return std::u16string(t.text);
  return {};
}

// Reads the items of one file and remembers the first failure.
class ListReader {
 public:
  // The file is held by reference and must outlive the reader; the name is copied.
  ListReader(CProjectFile& file, std::u16string_view fileName) : file_(file), fileName_(fileName) {}

  bool Failed() const { return failed_; }
  void SetList(std::u16string_view name) { list_ = name; }
  void SetItem(int32_t item) { item_ = item; }
  void SetForm(uint8_t form) { form_ = form; }
  uint8_t Form() const { return form_; }

  // Marks the read failed (the first failure only) and keeps its message.
  void Fail(uint32_t reason, const char* field, int64_t value) {
    // Later failures usually follow from the first one, so the message keeps the list, item and
    // field where the trouble began.
    if (failed_) return;
    failed_ = true;
    // The file is marked as well as the reader, because code that is handed the file itself cannot
    // see `failed_`.
    file_.SetFailed();
    // The arguments follow the placeholders in order: file, list, item, field, value, reason. The
    // reason is itself a looked-up text.
    message_ = platform::formatText(MessageText(kTextDataListDamaged), fileName_, list_, item_,
                                    platform::fromUtf8(field), platform::toText(value), MessageText(reason));
  }
  // After the items of a field: the end of the file inside an item, or an item that is no number, fails.
  bool Check(const char* field, int64_t value = 0) {
    // After an earlier failure the caller still gets false, but no second message is made.
    if (failed_) return false;
    // The format error is tested first, so when the end of the file is flagged too, the message
    // says that the item is not a number.
    if (file_.State() & kStateFormatError) Fail(kReasonNotNumber, field, value);
    else if (file_.State() & (kStateEof | kStateFailed)) Fail(kReasonEndsEarly, field, value);
    return !failed_;
  }

  int32_t Int(const char* field) {
    int32_t v = 0;
    // After a failure the returned value means nothing; callers test Failed before they act on it
    // or store it.
    file_.ReadInt(v);
    Check(field, v);
    return v;
  }
  uint32_t UInt(const char* field) {
    uint32_t v = 0;
    file_.ReadUInt(v);
    Check(field, v);
    return v;
  }
  double Double(const char* field) {
    double v = 0.0;
    file_.ReadDouble(v);
    // No value is passed on, so a message about a double shows 0. The same holds for strings.
    Check(field);
    return v;
  }
  uint8_t Byte(const char* field) {
    uint8_t v = 0;
    // Nothing is read once the reader has failed. Here the result of ReadBytes decides, not the
    // file's state flags.
    if (!failed_ && !file_.ReadBytes(&v, 1)) Fail(kReasonEndsEarly, field, 0);
    return v;
  }
  std::u16string String(const char* field) {
    std::u16string v;
    file_.ReadString(v);
    Check(field);
    return v;
  }
  // A text in the list's string form.
  std::u16string Text(const char* field) {
    if (form_ == 0) return String(field);
    // A form such as 2 consumes no bytes, which is why TextBytes counts 0 for it.
    if (form_ != 1) return {};
    const int32_t n = file_.GetByteStringLength();
    // At least one character is allocated, so the buffer is not empty when the stored length is 0
    // or less.
    std::u16string v(static_cast<size_t>(std::max(n, 1)), u'\0');
    file_.ReadByteString(v.data(), v.size());
    Check(field);
    // Cuts the text at its first NUL: a buffer of 'a', 'b', 0, 0 shrinks to size 2. Without a NUL
    // inside it keeps its full size.
    v.resize(std::u16string_view(v.c_str()).size());
    return v;
  }
  // The bytes of one text at least.
  uint64_t TextBytes() const { return form_ <= 1 ? 4 : 0; }

  // A count of items of at least `itemBytes` bytes each: refused when negative or larger than the rest of
  // the file can hold.
  bool CheckCount(int32_t count, uint64_t itemBytes) {
    if (failed_) return false;
    // The negative case comes first so that the cast to uint64_t sees 0 or more. The product is
    // taken in 64 bits, where a 32-bit count times a few dozen bytes cannot overflow.
    if (count < 0) Fail(kReasonOutOfRange, "item count", count);
    else if (uint64_t(count) * itemBytes > file_.RemainingBytes()) Fail(kReasonCountTooLarge, "item count", count);
    return !failed_;
  }

  // A screen object; null (the read failed) when the factory cannot read it.
  std::unique_ptr<CGraphicItem> Object() {
    if (failed_) return nullptr;
    // The unique_ptr owns the object from here on, so one that was made before the stream failed
    // is deleted on the null return.
    std::unique_ptr<CGraphicItem> object(CGraphicObjectFactory::CreateFromStream(file_));
    if (object == nullptr || ObjectStreamFailed(file_)) {
      // The object streams showed their own message already.
      failed_ = true;
      // `message_` stays empty on this path, and ReadFile reports nothing more for an empty
      // message.
      return nullptr;
    }
    return object;
  }

  const std::u16string& Message() const { return message_; }
  bool AtEnd() { return file_.RemainingBytes() == 0; }

 private:
  CProjectFile& file_;
  std::u16string fileName_;
  std::u16string list_;
  int32_t item_ = 0;
  uint8_t form_ = 0;
  bool failed_ = false;
  std::u16string message_;
};

// The smallest number of bytes one item of a kind takes.
uint64_t ItemBytes(int32_t kind, const ListReader& reader) {
  const uint64_t text = reader.TextBytes();
  switch (kind) {
    case kDataListValueStates:
    case kDataListConditionStates:
      // Twelve fields of 4 bytes: version, the value or condition string (an empty one is just its
      // count), height, six pair fields, style and the two has-flags. The font and the second
      // group may be absent and are not counted.
      return 48 + text;
    case kDataListObjects:
      // 4 bytes each for the value string and the alignment, and at least 4 for the object.
      return 12;
    default:
      // Word texts hold two strings and an 8-byte double, bit texts two strings and two ints: 16
      // bytes either way, besides the alarm text.
      return 16 + text;
  }
}

// The state of a kind 0 or kind 1 item: height, three pairs, style, object, second group.
void ReadState(ListReader& r, CTextPair& pair, bool negateHeight, bool colour6) {
  int32_t height = r.Int("character height");
  // With `negateHeight` a height of 16 becomes -16, while 0 and -16 stay as they are.
  if (negateHeight && height > 0) height = -height;
  pair.words[0] = height;
  static const char* const kPairFields[] = {"flag 1", "colour 1", "flag 2", "colour 2", "flag 3", "colour 3"};
  for (int i = 0; i < 6; ++i) {
    // Even steps fill the flags in words 1, 3 and 5, odd steps the colours in words 2, 4 and 6.
    // The cast keeps a colour's bits: 0xFFFFFFFF is stored as -1.
    pair.words[size_t(1 + i)] = (i % 2 == 0) ? r.Int(kPairFields[i]) : static_cast<int32_t>(r.UInt(kPairFields[i]));
  }
  pair.words[7] = r.Int("style");
  const int32_t hasObject = r.Int("has object");
  // After a failed read `hasObject` is no guide to what follows, so it must not choose the path.
  if (r.Failed()) return;
  if (hasObject != 0) {
    std::unique_ptr<CGraphicItem> object = r.Object();
    if (object == nullptr) return;
    pair.SetObject(std::move(object));
  }
  const int32_t secondGroup = r.Int("has second group");
  // Without a second group, words 8 to 12 keep the values the pair was created with.
  if (r.Failed() || secondGroup == 0) return;
  pair.words[8] = static_cast<int32_t>(r.UInt("colour 4"));
  // The mask turns 256 into 0 and -1 into 255.
  pair.words[9] = r.Int("flag 4") & 0xFF;
  pair.words[10] = static_cast<int32_t>(r.UInt("colour 5"));
  pair.words[11] = r.Int("flag 5") & 0xFF;
  // The caller decides from kind and version whether this field exists. Reading it where the file
  // has none would shift every later field by 4 bytes.
  if (colour6) pair.words[12] = static_cast<int32_t>(r.UInt("colour 6"));
}

// One item of the list's kind, appended to the list.
void ReadItem(ListReader& r, CProjectDataList& list) {
  // Every case builds its item apart from the list and moves it in when no read has failed, so a
  // half-read item is dropped. The fields must be read in exactly the file's order.
  switch (list.kind) {
    case kDataListValueStates: {
      auto row = std::make_unique<CLookupTableRow>();
      const int32_t version = r.Int("item version");
      // The text is turned into a number here, so sorting works on numbers: "10" comes after "9".
      row->key = DataListNumber(r.String("value"));
      row->pair.secondText = r.Text("text");
      // Version 2 and later carry colour 6 in the second group; version 1 ends at flag 5.
      ReadState(r, row->pair, true, version >= 2);
      if (!r.Failed()) list.states->rows.push_back(std::move(row));
      break;
    }
    case kDataListConditionStates: {
      auto row = std::make_unique<CLookupTableRow>();
      // Read to move past it; nothing in this kind depends on the version.
      r.Int("item version");
      const std::u16string condition = r.String("condition");
      row->pair.secondText = r.Text("text");
      row->pair.firstText = row->pair.secondText;
      ReadState(r, row->pair, false, false);
      // Leaves before the expression is made, so neither `rowConditions` nor `rows` gets an entry
      // and the two stay in step.
      if (r.Failed()) break;
      row->condition = std::make_unique<CExpression>();
      row->condition->SetText(std::u16string_view(condition));
      // The row owns the expression and the validation gets its plain pointer. The expression
      // lives on the heap, so the pointer stays good when the row moves into the vector or the
      // vector grows.
      list.validation.rowConditions.push_back(row->condition.get());
      list.states->rows.push_back(std::move(row));
      break;
    }
    case kDataListObjects: {
      auto entry = std::make_unique<CLookupObjectEntry>();
      entry->key = DataListNumber(r.String("value"));
      // The file stores one number and both fields start from it.
      entry->second = entry->key;
      entry->alignment = r.Int("alignment") & 0xFF;
      // There is no has-object flag in this kind: an entry without a readable object fails the
      // file.
      entry->object = r.Object();
      if (!r.Failed()) list.objects->entries.push_back(std::move(entry));
      break;
    }
    case kDataListWordTexts: {
      CWordTextItem item;
      item.tagName = r.String("tag name");
      item.value = r.Double("value");
      item.alarmText = r.Text("alarm text");
      item.secondText = r.String("second text");
      if (!r.Failed()) list.words.push_back(std::move(item));
      break;
    }
    // Bit texts. ReadFile creates lists of kinds 0 to 4, the lists of a multi-list file being kind
    // 0, so kind 4 is what is left here.
    default: {
      CBitTextItem item;
      item.tagName = r.String("tag name");
      item.bit = r.Int("bit number");
      item.number = r.Int("number");
      item.alarmText = r.Text("alarm text");
      item.secondText = r.String("second text");
      if (!r.Failed()) list.bits.push_back(std::move(item));
      break;
    }
  }
}

// Creates the one table that suits the kind. For the other kinds `states` and `objects` stay null,
// and ApplyHeader, SortList, Count and the lookup views depend on that.
std::unique_ptr<CProjectDataList> MakeList(std::u16string_view name, int32_t kind) {
  auto list = std::make_unique<CProjectDataList>();
  list->name = name;
  list->kind = kind;
  list->validation.kind = kind;
  if (kind == kDataListValueStates || kind == kDataListConditionStates) {
    list->states = std::make_unique<CLookupTable>();
    list->states->name = name;
    list->states->kind = kind;
  } else if (kind == kDataListObjects) {
    list->objects = std::make_unique<CLookupObjectTable>();
    list->objects->name = name;
  }
  return list;
}

// The header's values reach the views of the list.
void ApplyHeader(CProjectDataList& list) {
  // Both kinds of table take header values 1 and 3; value 2 stays in the list alone. A list
  // without a header passes on its default zeros.
  if (list.states) {
    list.states->hideWhenNoRow = list.headerValue1;
    list.states->zeroBased = list.headerValue3;
  }
  if (list.objects) {
    list.objects->clearWhenNoMatch = list.headerValue1;
    list.objects->reportPosition = list.headerValue3;
  }
}

// Reads the header (unless the list has none), the count and the items.
bool ReadItems(ListReader& r, CProjectDataList& list) {
  r.SetItem(0);
  // A list without a header uses the string form that ReadFile has already set on the reader.
  if (!list.noHeader) {
    const int32_t version = r.Int("list version");
    // Version 1 has no form byte. Reading one there would shift all the fields behind it.
    list.stringForm = version >= 2 ? r.Byte("string form") : 0;
    r.SetForm(list.stringForm);
    list.headerValue1 = r.Int("header value 1");
    list.headerValue2 = r.UInt("header value 2");
    list.headerValue3 = r.Int("header value 3");
  }
  ApplyHeader(list);
  const int32_t count = r.Int("item count");
  // The string form must be known by now, since it sets the item size. With form 0 a value state
  // takes at least 48 + 4 = 52 bytes, so a count of 2 with 100 bytes left (104 needed) is refused
  // before any item is read.
  if (!r.CheckCount(count, ItemBytes(list.kind, r))) return false;
  for (int32_t i = 0; i < count && !r.Failed(); ++i) {
    // Messages count items from 1; 0 stands for the header and the count.
    r.SetItem(i + 1);
    ReadItem(r, list);
  }
  return !r.Failed();
}

// Kinds 0 and 2 by value, kinds 3 and 4 by tag name; equal keys keep their file order.
void SortList(CProjectDataList& list) {
  // A condition list fits none of these branches and keeps its file order, which decides the
  // condition that is tried first.
  if (list.states && list.kind == kDataListValueStates) {
    std::stable_sort(list.states->rows.begin(), list.states->rows.end(), [](const auto& a, const auto& b) {
      return CValueVariant::ValueLess(a->key, b->key);
    });
  } else if (list.objects) {
    std::stable_sort(list.objects->entries.begin(), list.objects->entries.end(),
                     [](const auto& a, const auto& b) { return a->key < b->key; });
  } else if (list.kind == kDataListWordTexts) {
    // The binary search behind FindWordTexts needs exactly this order of tag names. The bit texts
    // below need it in the same way.
    std::stable_sort(list.words.begin(), list.words.end(),
                     [](const CWordTextItem& a, const CWordTextItem& b) { return a.tagName < b.tagName; });
  } else if (list.kind == kDataListBitTexts) {
    std::stable_sort(list.bits.begin(), list.bits.end(),
                     [](const CBitTextItem& a, const CBitTextItem& b) { return a.tagName < b.tagName; });
  }
}

// The word and bit texts mark their tags and give them their alarm records.
void MarkTags(const CProjectDataList& list, CTagDatabase* tags) {
  // Without a database there is nothing to mark; the lists are complete without it.
  if (tags == nullptr) return;
  for (const CWordTextItem& item : list.words) {
    CTag* tag = tags->FindExact(item.tagName);
    // An item whose tag is unknown is passed over here but stays in the list.
    if (tag == nullptr) continue;
    // OR-ing keeps the flags already set: a tag named in both lists ends with 0x400 and 0x800,
    // that is 0xC00.
    tag->SetAlarmFlags(tag->GetAlarmFlags() | kAlarmFlagWord);
    tag->EnsureWordAlarmRecord();
  }
  for (const CBitTextItem& item : list.bits) {
    CTag* tag = tags->FindExact(item.tagName);
    if (tag == nullptr) continue;
    tag->SetAlarmFlags(tag->GetAlarmFlags() | kAlarmFlagBit);
    // One tag may have several items, so the record is asked for per bit and not once per tag.
    tag->EnsureBitAlarmRecord(item.bit);
  }
}

// ---- Dump

std::string Number(double v) {
  char buffer[64];
  // 17 significant digits tell any two different finite doubles apart, so a dump shows even a
  // change in the last bit. 0.1 appears as 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A text in double quotes: UTF-8, a backslash before quotes and backslashes, characters below 0x20 and
// 0x7F as \xHH, unpaired surrogates as \uHHHH.
std::string Quoted(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    char buffer[16];
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // A tab appears as \x09, which keeps each item on one line of the dump.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(c));
      out += buffer;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Both halves must be converted together: D83D DE00 is the single character U+1F600. The
      // extra step then skips the second half.
      out += platform::toUtf8(text.substr(i, 2));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Reached by a surrogate without its partner, such as a high one at the end of the text.
      // UTF-8 has no valid form for it, so its number is written.
      std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(c));
      out += buffer;
    } else {
      out += platform::toUtf8(text.substr(i, 1));
    }
  }
  return out + "\"";
}

std::string Words(const CTextPair& pair) {
  std::string out;
  for (size_t i = 0; i < pair.words.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(pair.words[i]);
  }
  return out;
}

std::string ObjectType(const CGraphicItem* item) {
  return item != nullptr ? std::to_string(item->GetType()) : std::string("none");
}

}  // namespace project_data_impl
using namespace project_data_impl;

std::u16string_view DataListPattern(int32_t kind) {
  // A kind outside 0 to 5 gives an empty view.
  return kind >= 0 && kind <= kDataListMulti ? kPatterns[kind] : std::u16string_view();
}

// Copies the characters that belong to the number into an ASCII string and converts that. From "
// -12.5e1x" it collects "-12.5e1" and returns -125; the rest of the text is ignored.
double DataListNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  std::string number;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) number += static_cast<char>(text[i++]);
  // Appends a run of digits, moves `i` past it and returns its length, so the caller can tell
  // whether there were any.
  const auto digits = [&]() {
    size_t n = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      number += static_cast<char>(text[i++]);
      ++n;
    }
    return n;
  };
  size_t mantissa = digits();
  if (i < text.size() && text[i] == u'.') {
    number += '.';
    ++i;
    // Digits on both sides of the point count together, so "5." and ".5" are both numbers.
    mantissa += digits();
  }
  // Texts such as "", "-", "." or "abc" end here with 0.
  if (mantissa == 0) return 0.0;
  if (i + 1 < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
    // The exponent is taken only when a digit follows: "2e" and "2e+" give 2, and the letter is
    // left unread.
    if (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
      number += 'e';
      // Copies the exponent's sign, if there is one: "-" for "e-3", nothing for "e3". The digits
      // follow from digits().
      number.append(text.begin() + static_cast<ptrdiff_t>(i + 1), text.begin() + static_cast<ptrdiff_t>(j));
      i = j;
      digits();
    }
  }
  // from_chars takes no leading plus, so either sign is cut off before the conversion and a minus
  // is applied to the result.
  const bool negative = !number.empty() && number[0] == '-';
  const size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
  double value = 0.0;
  const auto result = std::from_chars(number.data() + start, number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small 0 (as atof does).
    const bool huge = number.find('e') == std::string::npos || number[number.find('e') + 1] != '-';
    // from_chars leaves `value` unchanged when the number is out of range, so it is set here:
    // "1e999" gives infinity and "1e-999" gives 0. The sign is added afterwards.
    value = huge ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

size_t CProjectDataList::Count() const {
  if (states) return states->rows.size();
  if (objects) return objects->entries.size();
  // ReadItem fills at most one of the two vectors, so the sum is the size of the one in use.
  return words.size() + bits.size();
}

// Goes through Free so that the global lookup source does not keep pointing at a deleted object.
CProjectData::~CProjectData() { Free(); }

void CProjectData::Free() {
  // Withdraws this object as the lookup source before its lists go. Another object registered in
  // the meantime is left in place.
  if (GetLookupObjectTables() == this) SetLookupObjectTables(nullptr);
  lists_.clear();
  loaded_ = false;
}

void CProjectData::Load(std::u16string_view folder, CTagDatabase* tags, const Report& report) {
  Free();
  bool found = false;
  for (int32_t kind : kLoadOrder) {
    const std::u16string pattern = std::u16string(folder) + std::u16string(DataListPattern(kind));
    for (const platform::FindData& entry : platform::findFiles(pattern)) {
      // Set for any match, before the entry is opened or read. A folder whose files are all
      // refused therefore counts as loaded, with no lists.
      found = true;
      if (entry.attributes & platform::kFileAttributeDirectory) continue;
      CProjectFile file(std::u16string(folder) + entry.name, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
      if (!file.IsOpen()) continue;
      // Must come before the first read, as the items are binary.
      file.SetTextMode(false);
      // The result is not needed: a refused file has sent its message and the next file is read
      // all the same.
      ReadFile(file, kind, entry.name, tags, report);
    }
  }
  // Until this point `loaded_` is false from Free, so a search by name during the load finds
  // nothing.
  loaded_ = found;
}

bool CProjectData::ReadFile(CProjectFile& file, int32_t kind, std::u16string_view fileName, CTagDatabase* tags,
                            const Report& report) {
  ListReader reader(file, fileName);
  bool ok = true;
  if (kind == kDataListMulti) {
    const int32_t version = reader.Int("file version");
    const uint8_t form = version >= 2 ? reader.Byte("string form") : 0;
    reader.SetForm(form);
    // The file holds no number of lists; the end of its bytes ends the loop.
    while (!reader.Failed() && !reader.AtEnd()) {
      reader.SetItem(0);
      // Clears the previous list's name, so that a failure while reading the next name is not
      // blamed on that list.
      reader.SetList(u"");
      const std::u16string name = reader.String("list name");
      if (reader.Failed()) break;
      reader.SetList(name);
      std::unique_ptr<CProjectDataList> list = MakeList(name, kDataListValueStates);
      list->noHeader = true;
      list->stringForm = form;
      // Drops the unfinished list and ends the file, since the start of the next list is unknown.
      // The lists stored before it stay.
      if (!ReadItems(reader, *list)) break;
      SortList(*list);
      lists_.push_back(std::move(list));
    }
    ok = !reader.Failed();
  } else if (kind >= 0 && kind < kDataListMulti) {
    reader.SetList(fileName);
    std::unique_ptr<CProjectDataList> list = MakeList(fileName, kind);
    ok = ReadItems(reader, *list);
    if (ok) {
      SortList(*list);
      // Tags are marked after the whole file was read, so a refused file changes no tag.
      MarkTags(*list, tags);
      lists_.push_back(std::move(list));
    }
  } else {
    // An unknown kind reads nothing and sends no message.
    return false;
  }
  // The message is empty when a screen object failed, because the object streams have shown their
  // own.
  if (!ok && report && !reader.Message().empty()) report(reader.Message());
  return ok;
}

CProjectDataList* CProjectData::FindByName(std::u16string_view name) const {
  // Lists added by ReadFile alone stay hidden until `loaded_` is set, by Load or by SetLoaded.
  if (!loaded_) return nullptr;
  for (const auto& list : lists_) {
    // The extension is part of a file list's name: "Pump.imd" is found as "pump.imd" but not as
    // "pump". With equal names the one loaded first wins.
    if (CompareNoCase(list->name, name) == 0) return list.get();
  }
  return nullptr;
}

std::vector<const CWordTextItem*> CProjectData::FindWordTexts(const CProjectDataList& list,
                                                              std::u16string_view tagName) {
  std::vector<const CWordTextItem*> out;
  // The result points into the list's own items, so it must not outlive the list.
  CollectAlarmTexts(list.words, tagName, out);
  return out;
}

std::vector<const CBitTextItem*> CProjectData::FindBitTexts(const CProjectDataList& list,
                                                            std::u16string_view tagName) {
  std::vector<const CBitTextItem*> out;
  CollectAlarmTexts(list.bits, tagName, out);
  return out;
}

AlarmTextLists CProjectData::AlarmTexts() const {
  CProjectDataList* words = FindByName(kWordTextListName);
  CProjectDataList* bits = FindByName(kBitTextListName);
  // The kind is checked as well as the name, because a list inside a multi-list file can bear any
  // name. A missing or unsuitable list is passed as null.
  return AlarmTextLists(words != nullptr && words->kind == kDataListWordTexts ? &words->words : nullptr,
                        bits != nullptr && bits->kind == kDataListBitTexts ? &bits->bits : nullptr);
}

CLookupTable* CProjectData::FindLookupTable(std::u16string_view name) const {
  CProjectDataList* list = FindByName(name);
  // `states` is null for kinds 2 to 4, so a list of such a kind gives null just as an unknown name
  // does.
  return list != nullptr ? list->states.get() : nullptr;
}

LookupTableForValidation* CProjectData::FindValidationTable(std::u16string_view name) const {
  CProjectDataList* list = FindByName(name);
  return list != nullptr ? &list->validation : nullptr;
}

const CLookupObjectTable* CProjectData::FindLookupObjectTable(std::u16string_view name) const {
  CProjectDataList* list = FindByName(name);
  // A list that is found but holds no objects gives null, as `objects` is set for kind 2 alone.
  return list != nullptr ? list->objects.get() : nullptr;
}

std::string CProjectData::Dump() const {
  std::string out = "loaded=" + std::to_string(loaded_ ? 1 : 0) + "\nlists=" + std::to_string(lists_.size()) + "\n";
  for (size_t i = 0; i < lists_.size(); ++i) {
    const CProjectDataList& list = *lists_[i];
    out += "[list " + std::to_string(i) + "] name=" + Quoted(list.name) + " kind=" + std::to_string(list.kind) +
           " no_header=" + std::to_string(list.noHeader ? 1 : 0) + " header=" + std::to_string(list.headerValue1) +
           "," + std::to_string(list.headerValue2) + "," + std::to_string(list.headerValue3) +
           " string_form=" + std::to_string(list.stringForm) + " count=" + std::to_string(list.Count()) + "\n";
    if (list.states) {
      for (const auto& row : list.states->rows) {
        if (list.kind == kDataListValueStates) {
          out += "item value=" + Number(row->key);
        } else {
          // An absent expression or a null text is written as an empty string. The first text is
          // shown for conditions because ReadItem sets it for that kind alone.
          out += "item condition=" + Quoted(row->condition && row->condition->GetText() ? row->condition->GetText() : u"");
          out += " first=" + Quoted(row->pair.firstText);
        }
        out += " text=" + Quoted(row->pair.secondText) + " words=" + Words(row->pair) +
               " object=" + ObjectType(row->pair.GetObject()) + "\n";
      }
    }
    if (list.objects) {
      for (const auto& entry : list.objects->entries) {
        out += "item key=" + Number(entry->key) + " second=" + Number(entry->second) +
               " alignment=" + std::to_string(entry->alignment) + " object=" + ObjectType(entry->object.get()) + "\n";
      }
    }
    for (const CWordTextItem& item : list.words) {
      out += "item tag=" + Quoted(item.tagName) + " value=" + Number(item.value) + " text=" + Quoted(item.alarmText) +
             " second=" + Quoted(item.secondText) + "\n";
    }
    for (const CBitTextItem& item : list.bits) {
      out += "item tag=" + Quoted(item.tagName) + " bit=" + std::to_string(item.bit) +
             " number=" + std::to_string(item.number) + " text=" + Quoted(item.alarmText) +
             " second=" + Quoted(item.secondText) + "\n";
    }
  }
  return out;
}

}  // namespace hmi
