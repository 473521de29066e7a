/*
 * Reads one object's animation record from a project stream, settles conflicts between its
 * animation kinds, copies and sorts records, and writes a record out as text lines. Read takes the
 * header, then one enable word per kind; a kind that is on adds its expression and its own
 * parameters, read by ReadKind. The record version decides which later fields are in the stream,
 * so the order of the read calls is the file layout. The first place where reading goes wrong is
 * kept in the record's read info, and after a read ApplyExclusionRules runs even on a broken
 * record. DescribeAnimationRecord works from the stored values, so after a read it shows the
 * outcome of those rules and not the raw enable words.
 */
#include "hmi/panels/animation_record.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "hmi/base/project_file.h"
#include "platform/text/utf.h"

namespace hmi {

namespace animation_record_detail {

// Kind numbers start at 1, so the name of kind n is at n - 1: "rotation", kind 3, is entry 2. A
// new kind needs its name here at the same position, because an array of this fixed size would
// otherwise hold a null pointer at its end.
const char* const kKindNames[kAnimationKindCount] = {
    "vertical move",     "horizontal move", "rotation",    "vertical fill",    "horizontal fill",
    "height",            "width",           "vertical position", "horizontal position", "fill colour",
    "line colour",       "value display",   "blink",       "visibility",       "reserved kind 15",
    "reserved kind 16",  "text display",    "touch action", "arc motion",
};

// Reads the items of one record and notes where reading first went wrong.
class RecordReader {
 public:
  // Keeps references only, so the stream and the info must outlive the reader.
  RecordReader(CProjectFile& stream, AnimationReadInfo& info) : stream_(stream), info_(info) {}

  // The kind is stored with a stop to tell where it happened; 0 stands for the fields before and
  // after the kinds.
  void SetKind(int32_t kind) { kind_ = kind; }

  // The value starts at 0, so a read that leaves it untouched gives 0 and not an undefined number.
  // The call returns normally on failure too; the caller learns of it from the read info or the
  // stream.
  int32_t Int(const char* field) {
    int32_t value = 0;
    stream_.ReadInt(value);
    Check(field);
    return value;
  }
  // The stream holds a whole integer here, of which the low eight bits are kept: 300 becomes 44
  // and -1 becomes 255.
  uint8_t Byte(const char* field) { return static_cast<uint8_t>(Int(field) & 0xFF); }
  double Double(const char* field) {
    double value = 0.0;
    stream_.ReadDouble(value);
    Check(field);
    return value;
  }
  // The result always holds a string, if perhaps an empty one; callers may dereference it without
  // a test.
  OwnedText Text(const char* field) {
    std::u16string value;
    stream_.ReadString(value);
    Check(field);
    return value;
  }
  // A text after its encoding byte (from version 309 on, binary form only). False when the byte is
  // neither 0 nor 1: the record ends there.
  bool EncodedText(int32_t version, const char* field, OwnedText& out) {
    // Stays 0 for older records and for the text form, which have no encoding byte, so both take
    // the plain text path below.
    uint8_t encoding = 0;
    if (version >= kAnimVersionEncoding && !stream_.IsTextMode()) {
      if (!stream_.ReadBytes(&encoding, 1)) {
        Stop(AnimationReadStop::kStreamEnded, field, 0);
        stream_.SetFailed();
        return false;
      }
      if (encoding > 1) {
        // The stream is not marked as failed here, unlike when the byte is missing: only the read
        // info and the false result tell that the record ended early.
        Stop(AnimationReadStop::kUnknownEncoding, field, encoding);
        return false;
      }
    }
    if (encoding == 0) {
      out = Text(field);
      return true;
    }
    // The buffer is sized from the announced length, with at least one character even for a length
    // of zero or less, plus the spare characters. What was not filled stays zero, so cutting at
    // the first zero leaves just the text: 5 characters read into a longer buffer give a string of
    // length 5.
    const int32_t chars = stream_.GetByteStringLength();
    std::u16string buffer(static_cast<size_t>(chars > 0 ? chars : 1) + kByteStringSpareChars, u'\0');
    stream_.ReadByteString(buffer.data(), buffer.size());
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    Check(field);
    out = std::move(buffer);
    return true;
  }
  // A count of list entries, each needing at least `binaryBytes` (binary form) or `textChars` (text
  // form) of what the stream still holds. False when it is refused: the stream is failed.
  bool Count(const char* field, int32_t count, uint64_t binaryBytes, uint64_t textChars) {
    // Checked before the caller allocates, so a damaged count cannot ask for a huge table. The
    // negative test has to come before the cast, which would turn -1 into a huge unsigned number.
    // The product is formed in 64 bits and so cannot overflow: at 12 bytes an entry, a count of 10
    // is refused when fewer than 120 bytes remain.
    const uint64_t per = stream_.IsTextMode() ? textChars : binaryBytes;
    if (count < 0 || count > kMaxAnimationTableCount ||
        static_cast<uint64_t>(count) * per > stream_.RemainingBytes()) {
      Stop(AnimationReadStop::kBadCount, field, count);
      stream_.SetFailed();
      return false;
    }
    return true;
  }

 private:
  // Called after a read, so the field noted is the one whose read found the stream no longer good.
  void Check(const char* field) {
    if (info_.stop == AnimationReadStop::kNone && !stream_.IsGood()) Stop(AnimationReadStop::kStreamEnded, field, 0);
  }
  // The first stop wins. Reading goes on after a failure in many places, and the later reads fail
  // as well; without this test they would overwrite the field and kind where the trouble began.
  void Stop(AnimationReadStop stop, const char* field, int64_t value) {
    if (info_.stop != AnimationReadStop::kNone) return;
    info_.stop = stop;
    info_.kind = kind_;
    info_.field = field;
    info_.value = value;
  }

  CProjectFile& stream_;
  AnimationReadInfo& info_;
  int32_t kind_ = 0;
};

// The three reads must stay in this order, since the stream carries no field names; the names
// passed serve only the error report.
void ReadMove(RecordReader& r, MoveParams& p) {
  p.distance = r.Int("distance");
  p.minimum = r.Double("minimum");
  p.maximum = r.Double("maximum");
}

// Height and width have a bar colour at the end, the two fills do not. A wrong flag would take one
// integer too many or too few and shift all that follows in the record.
void ReadFill(RecordReader& r, FillParams& p, bool withBar) {
  p.anchor = r.Int("anchor");
  p.percentAtMinimum = r.Int("percent at minimum");
  p.percentAtMaximum = r.Int("percent at maximum");
  p.minimum = r.Double("minimum");
  p.maximum = r.Double("maximum");
  if (withBar) p.barColor = r.Int("bar colour");
}

// The count is stored only once it is accepted, so after a refusal the old count and the old table
// still belong together. Limits and colours are parallel: entry i of one goes with entry i of the
// other, and the stream holds them in pairs.
bool ReadColorTable(RecordReader& r, ColorTableParams& p) {
  p.mode = r.Int("mode");
  const int32_t count = r.Int("count");
  // In binary form an entry is a double and a 32-bit integer, 8 + 4 = 12 bytes.
  if (!r.Count("count", count, 12, 3)) return false;
  p.count = count;
  p.limits.clear();
  p.colors.clear();
  if (count > 0) {
    p.limits.resize(static_cast<size_t>(count));
    p.colors.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      p.limits[size_t(i)] = r.Double("limit");
      p.colors[size_t(i)] = r.Int("colour");
    }
  }
  return true;
}

// Reads the parameters of one kind that is on; false when the record ends inside it.
bool ReadKind(RecordReader& r, int32_t version, int32_t kind, CAnimationData& d) {
  // False comes only from a refused list count or an encoded text that could not be read; a stream
  // that ends in a plain field still gives true and shows in the read info. Fields that the
  // record's version does not have keep the value they had before the read.
  switch (kind) {
    case kAnimVerticalMove: ReadMove(r, d.verticalMove); return true;
    case kAnimHorizontalMove: ReadMove(r, d.horizontalMove); return true;
    case kAnimRotation:
      d.rotation.centerX = r.Int("centre x");
      d.rotation.centerY = r.Int("centre y");
      d.rotation.angleAtMinimum = r.Double("angle at minimum");
      d.rotation.angleAtMaximum = r.Double("angle at maximum");
      d.rotation.minimum = r.Double("minimum");
      d.rotation.maximum = r.Double("maximum");
      return true;
    case kAnimVerticalFill: ReadFill(r, d.verticalFill, false); return true;
    case kAnimHorizontalFill: ReadFill(r, d.horizontalFill, false); return true;
    case kAnimHeight: ReadFill(r, d.height, true); return true;
    case kAnimWidth: ReadFill(r, d.width, true); return true;
    case kAnimVerticalPosition: ReadMove(r, d.verticalPosition); return true;
    case kAnimHorizontalPosition: ReadMove(r, d.horizontalPosition); return true;
    case kAnimFillColor: return ReadColorTable(r, d.fillColor);
    case kAnimLineColor: return ReadColorTable(r, d.lineColor);
    case kAnimValueDisplay: {
      ValueDisplayParams& p = d.valueDisplay;
      p.formatKind = r.Byte("format kind");
      p.format = r.Byte("format");
      p.onText = r.Text("on text");
      p.offText = r.Text("off text");
      // The prompt is the one text of this kind that may carry an encoding byte; the on and off
      // texts are read without one in every version.
      if (!r.EncodedText(version, "entry prompt", p.entryPrompt)) return false;
      p.width = r.Byte("width");
      p.decimals = r.Byte("decimals");
      p.entryAccessLevel = r.Int("entry access level");
      p.entry = r.Byte("entry");
      p.inPlaceEntry = r.Byte("in-place entry");
      p.entryMinimum = r.Double("entry minimum");
      p.entryMaximum = r.Double("entry maximum");
      if (version >= kAnimVersionImpliedDecimals) p.impliedDecimals = r.Int("implied decimals");
      return true;
    }
    case kAnimBlink:
      d.blink.rate = r.Int("rate");
      d.blink.mode = r.Int("mode");
      d.blink.color = r.Int("colour");
      if (version >= kAnimVersionBlinkParts) {
        d.blink.parts = r.Int("parts");
        d.blink.fillPart = r.Int("fill part");
        d.blink.linePart = r.Int("line part");
      }
      return true;
    case kAnimTextDisplay: {
      TextDisplayParams& p = d.textDisplay;
      const int32_t count = r.Int("count");
      if (!r.Count("count", count, 4, 2)) return false;
      p.count = count;
      p.texts.clear();
      // Cleared first, so that no text of an earlier read survives. If a text in the middle fails,
      // the list keeps its full length and the rest stay unset: with 3 texts and a bad encoding
      // byte in the second, only the first is filled.
      p.texts.resize(static_cast<size_t>(count > 0 ? count : 0));
      for (int32_t i = 0; i < count; ++i) {
        if (!r.EncodedText(version, "text", p.texts[size_t(i)])) return false;
      }
      if (version >= kAnimVersionTableName) {
        p.source = r.Int("source");
        p.tableName = r.Text("table name");
      }
      // The tag is in the stream only when the source is not 0, so the source has to be read
      // first.
      if (version >= kAnimVersionTableTag && p.source != 0) p.tableTag = r.Text("table tag");
      return true;
    }
    case kAnimTouchAction: {
      TouchActionParams& p = d.touchAction;
      p.action = r.Int("action");
      p.keyBinding = r.Int("key binding");
      p.keyCode = r.Int("key code");
      if (version >= kAnimVersionQuietPeriod) {
        p.quiet = r.Int("quiet");
        p.period = r.Int("period");
      }
      p.scriptText = r.Text("script text");
      if (version >= kAnimVersionScriptHost) {
        const int32_t host = r.Int("script host");
        // A negative host is taken as 0, so later code meets no negative value from a file.
        p.scriptHost = host < 0 ? 0 : host;
      }
      // Any value but 0 becomes 1, so -1 in the stream is stored as 1.
      if (version >= kAnimVersionAlarmBrowser) p.alarmBrowser = r.Int("alarm browser") != 0 ? 1 : 0;
      return true;
    }
    case kAnimArcMotion:
      d.arcMotion.angleAtMinimum = r.Double("angle at minimum");
      d.arcMotion.angleAtMaximum = r.Double("angle at maximum");
      d.arcMotion.minimum = r.Double("minimum");
      d.arcMotion.maximum = r.Double("maximum");
      d.arcMotion.arcMode = r.Int("arc mode");
      return true;
    default:  // visibility and the reserved kinds: the expression only
      return true;
  }
}

// ---- Description -----------------------------------------------------------------------------------

std::string DescribeText(const OwnedText& text) {
  // An unset text is written as none without quotes, an empty one as a pair of quotes, so the two
  // can be told apart. Quotes and backslashes inside get a backslash in front. Working on single
  // bytes is right for UTF-8, because the bytes of its longer characters never equal either sign.
  if (!text) return "none";
  std::string out = "\"";
  for (const char c : platform::toUtf8(*text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A null pointer gives the same none as an unset text.
std::string DescribeText(const char16_t* text) {
  return text ? DescribeText(OwnedText(std::u16string(text))) : std::string("none");
}

// Seventeen significant digits are enough to get the same double back, so two different values
// never look alike; the price is that 0.1 prints as 0.10000000000000001, while 80 prints as 80.
// The longest result has 24 characters, well within the buffer.
std::string Num(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string Num(int32_t value) { return std::to_string(value); }
std::string Num(uint8_t value) { return std::to_string(unsigned(value)); }

// Builds one indented line of key and value pairs: adding limit 1.5 and then color 255 gives "
// limit 1.5 color 255", with two blanks before the first key and one between the later parts.
class Line {
 public:
  template <typename T>
  Line& Add(const char* key, const T& value) {
    text_ += text_.empty() ? "  " : " ";
    text_ += key;
    text_ += ' ';
    // Chosen by the exact type at compile time: an OwnedText is quoted, and a number goes to the
    // Num overload for its type.
    if constexpr (std::is_same_v<T, OwnedText>) {
      text_ += DescribeText(value);
    } else {
      text_ += Num(value);
    }
    return *this;
  }
  // Moves the text out, so this is the last call on a line.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

void DescribeMove(std::vector<std::string>& out, const MoveParams& p) {
  out.push_back(Line().Add("distance", p.distance).Add("minimum", p.minimum).Add("maximum", p.maximum).Take());
}

void DescribeFill(std::vector<std::string>& out, const FillParams& p, bool withBar) {
  Line line;
  line.Add("anchor", p.anchor)
      .Add("percent-min", p.percentAtMinimum)
      .Add("percent-max", p.percentAtMaximum)
      .Add("minimum", p.minimum)
      .Add("maximum", p.maximum);
  if (withBar) line.Add("bar-color", p.barColor);
  out.push_back(line.Take());
}

// The stored count is printed on its own, while the rows follow the shorter of the two vectors, so
// a record filled by hand with unequal lengths is not read past its end.
void DescribeColorTable(std::vector<std::string>& out, const ColorTableParams& p) {
  out.push_back(Line().Add("mode", p.mode).Add("count", p.count).Take());
  for (size_t i = 0; i < p.limits.size() && i < p.colors.size(); ++i)
    out.push_back(Line().Add("limit", p.limits[i]).Add("color", p.colors[i]).Take());
}

}  // namespace animation_record_detail

namespace animrec = animation_record_detail;

// The pointer is to static text and need not be freed; a kind outside the range gives "?".
const char* AnimationKindName(int32_t kind) {
  return kind >= 1 && kind <= kAnimationKindCount ? animrec::kKindNames[kind - 1] : "?";
}

// ---- CAnimationData --------------------------------------------------------------------------------

CAnimationData::CAnimationData() = default;
CAnimationData::~CAnimationData() = default;

// Any nonzero enable word counts as on, since Read stores the word as it came. Out of range kinds
// are simply off.
bool CAnimationData::IsOn(int32_t kind) const {
  return kind >= 1 && kind <= kAnimationKindCount && enable[size_t(kind - 1)] != 0;
}

// Writes 1 or 0 over the stored word, so a word such as 5 is lost once the kind is set. Out of
// range kinds are ignored.
void CAnimationData::SetOn(int32_t kind, bool on) {
  if (kind >= 1 && kind <= kAnimationKindCount) enable[size_t(kind - 1)] = on ? 1 : 0;
}

// Throws where IsOn and SetOn tolerate a bad kind, because there is no expression a reference
// could be given to. The reference points into this object and must not outlive it.
CExpression& CAnimationData::Expression(int32_t kind) {
  if (kind < 1 || kind > kAnimationKindCount) throw std::out_of_range("animation kind out of range");
  return expressions[kind - 1];
}

const CExpression& CAnimationData::Expression(int32_t kind) const {
  if (kind < 1 || kind > kAnimationKindCount) throw std::out_of_range("animation kind out of range");
  return expressions[kind - 1];
}

// The members are listed by hand, so a new field is not copied until it is added here. The self
// test comes first because the script at the end would otherwise be replaced by a clone of itself.
void CAnimationData::CopyFrom(const CAnimationData& other) {
  if (&other == this) return;
  firstWord = other.firstWord;
  objectId = other.objectId;
  enable = other.enable;
  for (int32_t i = 0; i < kAnimationKindCount; ++i) expressions[i].CopyFrom(other.expressions[i]);
  verticalMove = other.verticalMove;
  horizontalMove = other.horizontalMove;
  rotation = other.rotation;
  verticalFill = other.verticalFill;
  horizontalFill = other.horizontalFill;
  height = other.height;
  width = other.width;
  verticalPosition = other.verticalPosition;
  horizontalPosition = other.horizontalPosition;
  fillColor = other.fillColor;
  lineColor = other.lineColor;
  valueDisplay = other.valueDisplay;
  blink = other.blink;
  textDisplay = other.textDisplay;
  touchAction = other.touchAction;
  arcMotion = other.arcMotion;
  alwaysRedraw = other.alwaysRedraw;
  // A null script in the other record clears the one held here.
  touchScript = other.touchScript ? other.touchScript->Clone() : nullptr;
}

// ---- CAnimationRecord ------------------------------------------------------------------------------

CAnimationRecord::CAnimationRecord() = default;

CAnimationRecord::CAnimationRecord(int32_t objectId) { data.objectId = objectId; }

CAnimationRecord::~CAnimationRecord() = default;

// Equality is identity, so two records with the same object id are not equal.
bool CAnimationRecord::IsEqual(const CSortableItem& other) const { return &other == this; }

// Orders by object id. An item of another type ranks after a record, and of two records with the
// same id neither is less.
bool CAnimationRecord::IsLess(const CSortableItem& other) const {
  const auto* record = dynamic_cast<const CAnimationRecord*>(&other);
  return record == nullptr || data.objectId < record->data.objectId;
}

// Goes through CopyFrom, so that a field added there is also part of a clone.
std::unique_ptr<CAnimationRecord> CAnimationRecord::Clone() const {
  auto copy = std::make_unique<CAnimationRecord>();
  copy->CopyFrom(*this);
  return copy;
}

void CAnimationRecord::CopyFrom(const CAnimationRecord& other) {
  if (&other == this) return;
  data.CopyFrom(other.data);
  inputOrder = other.inputOrder;
  name = other.name;
  recordVersion_ = other.recordVersion_;
  readInfo_ = other.readInfo_;
}

// The data is not cleared first: a kind that is off keeps its earlier parameters and expression. A
// failure is not returned as such; the caller has to look at the stream or the read info.
CProjectFile& CAnimationRecord::Read(CProjectFile& stream) {
  // Reset before reading, as a stop left from an earlier read would keep a new one from being
  // noted.
  readInfo_ = AnimationReadInfo{};
  animrec::RecordReader r(stream, readInfo_);
  const int32_t version = r.Int("record version");
  recordVersion_ = version;
  inputOrder = r.Int("input order");
  name = r.Text("name");
  data.firstWord = r.Int("first word");
  data.objectId = r.Int("object id");

  // Records before arc motion have no enable word for it; asking for one would use up the word
  // that comes next in the stream.
  const int32_t lastKind = version >= kAnimVersionArcMotion ? kAnimArcMotion : kAnimTouchAction;
  // Turns false when ReadKind gives up inside a kind. Where the next field starts is then unknown,
  // so the remaining kinds and the redraw word are not read.
  bool complete = true;
  for (int32_t kind = 1; kind <= lastKind && complete; ++kind) {
    r.SetKind(kind);
    const int32_t on = r.Int("enable word");
    data.enable[size_t(kind - 1)] = on;
    // A kind that is off has nothing but its enable word in the stream.
    if (on == 0) continue;
    data.expressions[kind - 1].SetText(*r.Text("expression"));
    complete = animrec::ReadKind(r, version, kind, data);
  }
  if (complete && version >= kAnimVersionAlwaysRedraw) {
    // Back to 0, so that a stop here is not blamed on the last kind.
    r.SetKind(0);
    data.alwaysRedraw = r.Int("always redraw");
  }
  ApplyExclusionRules();
  return stream;
}

// Leaves at most one way of input: moving by position, entry into a value display, or touch. The
// order matters, as the position rule switches touch off before touch is tested. With vertical
// position, touch, text display and a value display with entry all on, vertical position and the
// value display stay on, while touch, text display and entry go off. Running it twice changes
// nothing more.
void CAnimationRecord::ApplyExclusionRules() {
  CAnimationData& d = data;
  if (d.IsOn(kAnimVerticalPosition) || d.IsOn(kAnimHorizontalPosition)) {
    for (const int32_t kind : {kAnimVerticalMove, kAnimHorizontalMove, kAnimRotation, kAnimVerticalFill,
                               kAnimHorizontalFill, kAnimHeight, kAnimWidth, kAnimTouchAction})
      d.SetOn(kind, false);
    d.valueDisplay.entry = 0;
  }
  if (d.IsOn(kAnimTouchAction)) d.valueDisplay.entry = 0;
  // Entry has no meaning without a value display, so a flag left from elsewhere is dropped.
  if (d.valueDisplay.entry != 0 && !d.IsOn(kAnimValueDisplay)) d.valueDisplay.entry = 0;
  // Value and text display exclude each other, and the value wins.
  if (d.IsOn(kAnimValueDisplay)) d.SetOn(kAnimTextDisplay, false);
}

// The entry flag counts only while the value display is on, so the answer also holds for data
// changed since the rules last ran.
bool CAnimationRecord::TakesInput() const {
  const CAnimationData& d = data;
  return d.IsOn(kAnimVerticalPosition) || d.IsOn(kAnimHorizontalPosition) ||
         (d.IsOn(kAnimValueDisplay) && d.valueDisplay.entry != 0) || d.IsOn(kAnimTouchAction);
}

// The kinds are listed whether on or off, with their parameters, so two dumps differ only where
// values do or where a table or text list has another length. Visibility and the reserved kinds
// give just their heading line, such as "kind 14 off expr none" when no expression text is set.
std::vector<std::string> DescribeAnimationRecord(const CAnimationRecord& record) {
  const CAnimationData& d = record.data;
  std::vector<std::string> out;
  out.push_back("object " + animrec::Num(d.objectId));
  out.push_back("input-order " + animrec::Num(record.inputOrder));
  out.push_back("name " + animrec::DescribeText(record.name));
  out.push_back("first-word " + animrec::Num(d.firstWord));
  out.push_back("always-redraw " + animrec::Num(d.alwaysRedraw));
  for (int32_t kind = 1; kind <= kAnimationKindCount; ++kind) {
    out.push_back("kind " + animrec::Num(kind) + (d.IsOn(kind) ? " on" : " off") + " expr " +
                  animrec::DescribeText(d.expressions[kind - 1].GetText()));
    switch (kind) {
      case kAnimVerticalMove: animrec::DescribeMove(out, d.verticalMove); break;
      case kAnimHorizontalMove: animrec::DescribeMove(out, d.horizontalMove); break;
      case kAnimRotation:
        out.push_back(animrec::Line()
                          .Add("centre-x", d.rotation.centerX)
                          .Add("centre-y", d.rotation.centerY)
                          .Add("angle-min", d.rotation.angleAtMinimum)
                          .Add("angle-max", d.rotation.angleAtMaximum)
                          .Add("minimum", d.rotation.minimum)
                          .Add("maximum", d.rotation.maximum)
                          .Take());
        break;
      case kAnimVerticalFill: animrec::DescribeFill(out, d.verticalFill, false); break;
      case kAnimHorizontalFill: animrec::DescribeFill(out, d.horizontalFill, false); break;
      case kAnimHeight: animrec::DescribeFill(out, d.height, true); break;
      case kAnimWidth: animrec::DescribeFill(out, d.width, true); break;
      case kAnimVerticalPosition: animrec::DescribeMove(out, d.verticalPosition); break;
      case kAnimHorizontalPosition: animrec::DescribeMove(out, d.horizontalPosition); break;
      case kAnimFillColor: animrec::DescribeColorTable(out, d.fillColor); break;
      case kAnimLineColor: animrec::DescribeColorTable(out, d.lineColor); break;
      case kAnimValueDisplay: {
        const ValueDisplayParams& p = d.valueDisplay;
        out.push_back(animrec::Line()
                          .Add("format-kind", p.formatKind)
                          .Add("format", p.format)
                          .Add("on-text", p.onText)
                          .Add("off-text", p.offText)
                          .Add("prompt", p.entryPrompt)
                          .Add("width", p.width)
                          .Add("decimals", p.decimals)
                          .Add("access", p.entryAccessLevel)
                          .Add("entry", p.entry)
                          .Add("in-place", p.inPlaceEntry)
                          .Add("entry-min", p.entryMinimum)
                          .Add("entry-max", p.entryMaximum)
                          .Add("implied", p.impliedDecimals)
                          .Take());
        break;
      }
      case kAnimBlink:
        out.push_back(animrec::Line()
                          .Add("rate", d.blink.rate)
                          .Add("mode", d.blink.mode)
                          .Add("color", d.blink.color)
                          .Add("parts", d.blink.parts)
                          .Add("fill-part", d.blink.fillPart)
                          .Add("line-part", d.blink.linePart)
                          .Take());
        break;
      case kAnimTextDisplay: {
        const TextDisplayParams& p = d.textDisplay;
        out.push_back(animrec::Line()
                          .Add("count", p.count)
                          .Add("source", p.source)
                          .Add("table-name", p.tableName)
                          .Add("table-tag", p.tableTag)
                          .Take());
        // One line for each text, in stored order; an unset one still gives its line, so the
        // position in the list stays readable.
        for (const OwnedText& text : p.texts) out.push_back(animrec::Line().Add("text", text).Take());
        break;
      }
      case kAnimTouchAction: {
        const TouchActionParams& p = d.touchAction;
        out.push_back(animrec::Line()
                          .Add("action", p.action)
                          .Add("key-binding", p.keyBinding)
                          .Add("key-code", p.keyCode)
                          .Add("quiet", p.quiet)
                          .Add("period", p.period)
                          .Add("script", p.scriptText)
                          .Add("host", p.scriptHost)
                          .Add("alarm-browser", p.alarmBrowser)
                          .Take());
        break;
      }
      case kAnimArcMotion:
        out.push_back(animrec::Line()
                          .Add("angle-min", d.arcMotion.angleAtMinimum)
                          .Add("angle-max", d.arcMotion.angleAtMaximum)
                          .Add("minimum", d.arcMotion.minimum)
                          .Add("maximum", d.arcMotion.maximum)
                          .Add("arc-mode", d.arcMotion.arcMode)
                          .Take());
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace hmi
