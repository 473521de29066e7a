/*
 * Loads trend entries from a project file, subscribes them to the sampling timers and fills one
 * ring of samples per pen. A timer call finds its entries by number, works out how many periods
 * have passed, stores that many samples, makes the time labels and tells the attached window. The
 * pens of an entry share its ring indexes, so they advance together. The historical store steps
 * through its window's playback instead of evaluating expressions. File version and last entry id
 * are held per trend kind for the whole process, not per store.
 */
#include "hmi/trends/trend_data_store.h"

#include <algorithm>
#include <limits>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// A damaged token is shown at most this long.
constexpr size_t kShownTokenChars = 40;

// Shared by the stores of one kind: the version of the file read last, and the last id given to an
// entry. A load does not reset the id, so reloaded entries get new ones.
struct KindState {
  int32_t fileVersion = 0;
  int16_t lastId = 0;
};

KindState& StateOf(TrendKind kind) {
  static KindState states[2];
  return states[kind == TrendKind::kHistorical ? 1 : 0];
}

// The version above which the entries carry their range and the pens their scaling.
int32_t ScalingGate(TrendKind kind) { return kind == TrendKind::kHistorical ? 299 : 301; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (platform::toUpper(a[i]) != platform::toUpper(b[i])) return false;
  }
  return true;
}

// The items of a store file, read in order. The first item that is damaged or missing ends the reading:
// what follows it cannot be placed. Each problem names the file, the place, the field and the value.
class StoreFileReader {
 public:
  StoreFileReader(CProjectFile& file, std::u16string_view fileName, std::vector<std::u16string>& problems)
      : file_(file), fileName_(fileName), problems_(problems) {}

  void SetContext(std::u16string context) { context_ = std::move(context); }
  bool Stopped() const { return stopped_; }

  // The value is handed over after the check, so a damaged item leaves the caller's variable as it
  // was.
  bool Int(std::u16string_view field, int32_t& value) {
    int32_t read = 0;
    file_.ReadInt(read);
    if (!Check(field)) return false;
    value = read;
    return true;
  }
  bool Double(std::u16string_view field, double& value) {
    double read = 0.0;
    file_.ReadDouble(read);
    if (!Check(field)) return false;
    value = read;
    return true;
  }
  // Unlike the numbers, the text is read straight into the caller's string, which may have changed
  // even when the result is false.
  bool String(std::u16string_view field, std::u16string& value) {
    file_.ReadString(value);
    return Check(field);
  }
  // A value that is read but cannot be taken as it stands.
  void Note(std::u16string_view field, int64_t value, std::u16string_view why, std::u16string_view then) {
    problems_.push_back(platform::formatText(u"%s: %s, field %s, value %s: %s; %s", fileName_, Place(), field,
                                             platform::toText(value), why, then));
  }
  // Ends the reading at a value that leaves the rest of the file without a place.
  void Stop(std::u16string_view field, int64_t value, std::u16string_view why) {
    Note(field, value, why, u"the reading ends here, the entries before it are kept");
    stopped_ = true;
  }
  uint64_t Remaining() { return file_.RemainingBytes(); }

 private:
  std::u16string Place() const {
    std::u16string place = file_.IsTextMode() ? u"line " + platform::toText(file_.ItemLine())
                                              : u"item " + platform::toText(items_);
    if (!context_.empty()) place += u" (" + context_ + u")";
    return place;
  }
  // Judges the item just read. Once the reading has stopped it fails silently, so one damaged item
  // gives one problem and not a chain of them. The end of the file is tested first: an item that
  // is missing is not reported as malformed.
  bool Check(std::u16string_view field) {
    if (stopped_) return false;
    ++items_;
    const uint32_t state = file_.State();
    if (state & (kStateEof | kStateFailed)) {
      problems_.push_back(platform::formatText(u"%s: the file ends at %s before the field %s; the entry is not "
                                               u"taken, the entries before it are kept",
                                               fileName_, Place(), field));
      stopped_ = true;
      return false;
    }
    if (state & kStateFormatError) {
      const std::u16string token(file_.LastToken().substr(0, kShownTokenChars));
      problems_.push_back(platform::formatText(u"%s: %s, field %s, value \"%s\": not a number; the reading ends "
                                               u"here, the entries before it are kept",
                                               fileName_, Place(), field, token));
      stopped_ = true;
      return false;
    }
    return true;
  }

  CProjectFile& file_;
  std::u16string fileName_;
  std::vector<std::u16string>& problems_;
  std::u16string context_;
  int64_t items_ = 0;
  bool stopped_ = false;
};

}  // namespace

void SetPenSamples(TrendDataPen& pen, int32_t size) {
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  auto* historical = dynamic_cast<HistoricalTrendDataPen*>(&pen);
  if (n == 0) {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<double>().swap(pen.samples);
    if (historical != nullptr) std::vector<int32_t>().swap(historical->sampleTimes);
    return;
  }
  // A historical ring holds logged values only: until one is read into a slot, the slot is a gap.
  pen.samples.assign(n, historical != nullptr ? std::numeric_limits<double>::quiet_NaN() : 0.0);
  // The times have as many slots as the samples, so one ring index serves both.
  if (historical != nullptr) historical->sampleTimes.assign(n, 0);
}

// A scaled pen whose whole expression names a tag with scaling reads that tag's raw value, so that
// the pen's own range is applied to unscaled input and not on top of the tag's scaling. In the
// other cases rawTag stays null and SampleEntry evaluates the expression.
void BindRawTag(TrendDataPen& pen, CTagDatabase* tags, bool compiled) {
  pen.rawTag = nullptr;
  if (!compiled || pen.scale == 0 || tags == nullptr || pen.expression.GetText() == nullptr) return;
  CTag* tag = tags->FindTag(pen.expression.GetText());
  if (tag != nullptr && tag->GetScaling() != nullptr) pen.rawTag = tag;
}

// ---------------------------------------------------------------------------------------------------
// Labels and the clock

std::u16string FormatTrendLabel(int32_t format, int32_t hour, int32_t minute, int32_t second) {
  // For 9:05:07 the formats give 0 "09:05:07", 1 "05:07", 2 "07" and 3 "9:05:07"; another number
  // gives an empty label.
  switch (format) {
    case 0: return platform::formatText(u"%02d:%02d:%02d", hour, minute, second);
    case 1: return platform::formatText(u"%02d:%02d", minute, second);
    case 2: return platform::formatText(u"%02d", second);
    case 3: return platform::formatText(u"%d:%02d:%02d", hour, minute, second);
    default: return {};
  }
}

uint32_t TrendClock::Ticks() const { return ticks ? ticks() : platform::clock().tickCount(); }

int64_t TrendClock::LocalSeconds() const {
  if (localSeconds) return localSeconds();
  platform::Clock& clock = platform::clock();
  const int64_t utcNs = clock.wallClockNs();
  // Rounds down before 1970 too: -1 ns becomes second -1, where plain division would give 0.
  const int64_t utc = utcNs >= 0 ? utcNs / 1000000000 : -((-utcNs + 999999999) / 1000000000);
  return utc + int64_t(clock.utcOffsetMinutes(utcNs)) * 60;
}

// ---------------------------------------------------------------------------------------------------
// Entries

std::u16string_view TrendDataEntry::ShortName() const {
  // "PANEL@TREND" gives "TREND"; a key without '@' is its own short name. The view points into key
  // and ends when key changes.
  const size_t at = key.find(u'@');
  return at == std::u16string::npos ? std::u16string_view(key) : std::u16string_view(key).substr(at + 1);
}

IHistoricalTrendWindowLink* HistoricalTrendDataEntry::HistoricalWindow() const {
  // The cast is unchecked: a window attached to a historical entry must implement
  // IHistoricalTrendWindowLink.
  return static_cast<IHistoricalTrendWindowLink*>(window);
}

// ---------------------------------------------------------------------------------------------------
// The store

CTrendDataStore::CTrendDataStore(CTagDatabase* database, TrendClock clock)
    : CTrendDataStore(TrendKind::kRealTime, database, std::move(clock)) {}

CTrendDataStore::CTrendDataStore(TrendKind kind, CTagDatabase* database, TrendClock clock)
    : kind_(kind), database_(database), clock_(std::move(clock)) {}

// The timer tables do not belong to the store, so its subscriptions have to be given back before
// the entries go.
CTrendDataStore::~CTrendDataStore() {
  for (auto& entry : entries_) Unsubscribe(*entry);
}

std::u16string_view CTrendDataStore::FileName() const {
  return kind_ == TrendKind::kHistorical ? kHistoricalTrendDataFileName : kTrendDataFileName;
}

int32_t CTrendDataStore::FileVersion(TrendKind kind) { return StateOf(kind).fileVersion; }

std::unique_ptr<TrendDataEntry> CTrendDataStore::MakeEntry() const { return std::make_unique<TrendDataEntry>(); }
std::unique_ptr<TrendDataPen> CTrendDataStore::MakePen() const { return std::make_unique<TrendDataPen>(); }

// Number 0 means no subscription, which makes a second call harmless. The table is asked with
// window_, the window remembered from the latest subscription.
void CTrendDataStore::Unsubscribe(TrendDataEntry& entry) {
  if (entry.timerNumber == 0) return;
  if (CTrendTimerTable* timers = TrendTimers(kind_)) timers->Unsubscribe(window_, entry.id);
  entry.timerNumber = 0;
}

std::u16string CTrendDataStore::Problems() const {
  std::u16string out;
  for (const std::u16string& line : problems_) {
    if (!out.empty()) out += u'\n';
    out += line;
  }
  return out;
}

void CTrendDataStore::LoadStore(platform::WindowId window) {
  const char16_t* folder = GetProjectFolder();
  std::u16string path = folder != nullptr ? std::u16string(folder) : std::u16string();
  path += FileName();
  CProjectFile file(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  problems_.clear();
  // A file that does not open is not reported: the problems are empty and the entries stay as they
  // were.
  if (!file.IsOpen()) return;
  LoadStore(file, window);
}

// An entry joins the store after its last item is read, so a return halfway drops the unfinished
// one and keeps those before it. Entries already present are not cleared; a new one of the same
// name takes the old one's place.
void CTrendDataStore::LoadStore(CProjectFile& file, platform::WindowId window) {
  window_ = window;
  problems_.clear();
  StoreFileReader in(file, FileName(), problems_);
  int32_t version = 0;
  int32_t count = 0;
  if (!in.Int(u"file version", version)) return;
  StateOf(kind_).fileVersion = version;
  if (!in.Int(u"entry count", count)) return;
  // Every entry needs at least nine items, one byte each at the least.
  if (count < 0 || uint64_t(count) > in.Remaining()) {
    in.Stop(u"entry count", count, u"more entries than the file can hold");
    return;
  }
  // Strictly above the gate: a real-time file of version 301 has no range and scaling items, one
  // of 302 has them. A wrong answer here would shift the meaning of the items that follow.
  const bool scaling = version > ScalingGate(kind_);
  for (int32_t e = 0; e < count && !in.Stopped(); ++e) {
    in.SetContext(u"entry " + platform::toText(e + 1));
    std::unique_ptr<TrendDataEntry> entry = MakeEntry();
    // Sampling counts from the load; otherwise the first timer call would make up samples for time
    // before the entry existed.
    entry->lastSampleTick = clock_.Ticks();
    int32_t buffer = 0;
    int32_t period = 0;
    int32_t divisions = 0;
    if (!in.String(u"name", entry->key)) return;
    in.SetContext(u"entry " + platform::toText(e + 1) + u" \"" + entry->key + u"\"");
    if (!in.Int(u"trigger mode", entry->triggerMode) || !in.Int(u"buffer size", buffer) ||
        !in.Int(u"period", period) || !in.Int(u"time-label format", entry->labelFormat) ||
        !in.Int(u"samples per label", entry->samplesPerLabel) || !in.Int(u"time divisions", divisions)) {
      return;
    }
    // A bad size does not move the items after it, so the reading goes on, with a ring of 0 slots.
    if (buffer < 1 || buffer > kTrendMaxBufferSize) {
      in.Note(u"buffer size", buffer, u"outside 1 to " + platform::toText(kTrendMaxBufferSize),
              u"the trend keeps no samples");
      buffer = 0;
    }
    entry->bufferSize = buffer;
    if (period > kTrendMaxPeriodMs) period = kTrendMaxPeriodMs;
    if (period <= 0 && entry->triggerMode == 0) {
      in.Note(u"period", period, u"not a positive number of milliseconds", u"the trend samples only on a trigger");
    }
    if (divisions < 0 || divisions > kTrendMaxTimeDivisions) {
      // Brought into range before the narrowing to 16 bits, which could make a wild number look
      // plausible: 65541 would become 5.
      const int32_t taken = std::clamp(divisions, 0, kTrendMaxTimeDivisions);
      in.Note(u"time divisions", divisions, u"outside 0 to " + platform::toText(kTrendMaxTimeDivisions),
              platform::formatText(u"%d is taken", taken));
      divisions = taken;
    }
    entry->timeDivisions = static_cast<int16_t>(divisions);
    // The counter starts full, so the first sample gets a label at once.
    entry->labelCounter = entry->samplesPerLabel;
    if (scaling && (!in.Double(u"low", entry->low) || !in.Double(u"high", entry->high))) return;
    int32_t penCount = 0;
    if (!in.Int(u"pen count", penCount)) return;
    // This count decides how many items follow, so unlike a bad buffer size it ends the reading.
    if (penCount < 0 || penCount > kTrendMaxPens) {
      in.Stop(u"pen count", penCount, u"outside 0 to " + platform::toText(kTrendMaxPens));
      return;
    }
    for (int32_t p = 0; p < penCount; ++p) {
      const std::u16string entryContext = u"entry " + platform::toText(e + 1) + u" \"" + entry->key + u"\"";
      in.SetContext(entryContext + u", pen " + platform::toText(p + 1));
      std::unique_ptr<TrendDataPen> pen = MakePen();
      std::u16string text;
      if (!in.String(u"expression", text)) return;
      if (scaling) {
        if (!in.Int(u"scale", pen->scale)) return;
        // The pen's range is in the file only when scale is not 0; reading it regardless would
        // swallow the items after it.
        if (pen->scale != 0 && (!in.Double(u"pen low", pen->penLow) || !in.Double(u"pen high", pen->penHigh))) return;
      }
      pen->expression.SetText(text);
      const bool compiled = database_ != nullptr && !text.empty() &&
                            pen->expression.Compile(kExprNoDependant, p + 1, database_) != 0;
      // A pen that does not compile gets no ring but still joins the list, which keeps the pen
      // indexes equal to the order in the file.
      if (compiled) SetPenSamples(*pen, buffer);
      BindRawTag(*pen, database_, compiled);
      entry->pens.push_back(std::move(pen));
    }
    if (kind_ == TrendKind::kHistorical) {
      int32_t flag = 0;
      if (!in.Int(u"last field", flag)) return;
      // The cast holds because the historical store's MakeEntry creates this type.
      static_cast<HistoricalTrendDataEntry&>(*entry).flag = flag != 0 ? 1 : 0;
    }
    // FindEntry folds its argument the same way, so names match whatever their case.
    entry->key = platform::toUpper(entry->key);
    entry->id = ++StateOf(kind_).lastId;
    // Moving the unique_ptr leaves the entry at its address, so this pointer stays good after the
    // entry is placed.
    TrendDataEntry* placed = entry.get();
    auto found = index_.find(entry->key);
    if (found != index_.end()) {
      // A later entry of the same name replaces the earlier one, in the earlier one's place.
      Unsubscribe(*entries_[found->second]);
      // The earlier entry is destroyed here, and pointers that FindEntry gave out for it end with
      // it.
      entries_[found->second] = std::move(entry);
    } else {
      index_.emplace(entry->key, entries_.size());
      entries_.push_back(std::move(entry));
    }
    // Subscribing comes last: an entry dropped halfway then has no subscription to give back.
    SetEntryPeriod(*placed, window, period);
  }
}

// Changes the caller's string to upper case, which is why AttachWindow and DetachWindow take their
// names by value.
TrendDataEntry* CTrendDataStore::FindEntry(std::u16string& name) const {
  name = platform::toUpper(name);
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : entries_[found->second].get();
}

// In real-time files up to version 300 the end of the key is compared, so "TREND" finds "MYTREND"
// as well as "PANEL@TREND". Later ones, and historical stores, compare the part after '@'. The
// first match in store order wins.
TrendDataEntry* CTrendDataStore::FindEntryByShortName(std::u16string_view upperName) const {
  const bool afterAt = kind_ == TrendKind::kHistorical || FileVersion(kind_) > 300;
  for (const auto& entry : entries_) {
    std::u16string_view shortName;
    if (afterAt) {
      shortName = entry->ShortName();
    } else {
      const std::u16string_view key(entry->key);
      if (key.size() < upperName.size()) continue;
      shortName = key.substr(key.size() - upperName.size());
    }
    if (EqualsIgnoringCase(shortName, upperName)) return entry.get();
  }
  return nullptr;
}

int32_t CTrendDataStore::AttachWindow(std::u16string name, ITrendWindowLink* window) {
  TrendDataEntry* entry = FindEntry(name);
  if (entry == nullptr) return 0;
  // The window is not owned: it must be detached before it is destroyed, or sampling would call
  // through a dead pointer.
  entry->window = window;
  entry->windowAttached = 1;
  return 1;
}

int32_t CTrendDataStore::DetachWindow(std::u16string name) {
  TrendDataEntry* entry = FindEntry(name);
  if (entry == nullptr) return 0;
  entry->windowAttached = 0;
  entry->window = nullptr;
  return 1;
}

void CTrendDataStore::SetEntryPeriod(TrendDataEntry& entry, platform::WindowId window, int32_t periodMs) {
  // With the period unchanged and a timer running, the subscription is left alone.
  if (entry.triggerMode == 0 && periodMs == entry.period && entry.timerNumber != 0) return;
  entry.period = periodMs;
  if (entry.timerNumber != 0) {
    if (CTrendTimerTable* timers = TrendTimers(kind_)) timers->Unsubscribe(window, entry.id);
    entry.timerNumber = 0;
  }
  window_ = window;
  // Trigger entries keep timer number 0 and are sampled by direct calls of SampleEntry.
  if (entry.triggerMode != 0) return;
  CTrendTimerTable* timers = TrendTimers(kind_);
  entry.timerNumber = timers != nullptr ? timers->Subscribe(window, entry.id, periodMs) : 0;
}

// Emptying the ring resets its indexes; the old values stay in the slots but no longer count. With
// restart the sampling clock also moves to now, so the time before the clear is not made up for.
void CTrendDataStore::ClearEntry(TrendDataEntry& entry, bool restart) {
  if (restart) {
    entry.lastSampleTick = clock_.Ticks();
    if (entry.window != nullptr && entry.windowAttached != 0) entry.window->ClearTrend();
  }
  entry.oldestIndex = 0;
  entry.writeIndex = 0;
  entry.count = 0;
}

uint32_t CTrendDataStore::DueSamples(const TrendDataEntry& entry, uint32_t now) const {
  if (entry.triggerMode != 0) return 1;
  if (entry.period <= 0) return 0;
  // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFF00 to 0xF4 is 500 ms,
  // which at a period of 200 makes 2 samples due. A last tick ahead of now comes out negative and
  // gives none.
  const int32_t elapsed = static_cast<int32_t>(now - entry.lastSampleTick);
  if (elapsed <= 0) return 0;
  return static_cast<uint32_t>(elapsed) / static_cast<uint32_t>(entry.period);
}

// With 3 slots the write index goes 1, 2, 0 while filling; the fourth sample overwrites slot 0,
// and both indexes move to 1. Callers must rule out a size of 0, which would divide by zero.
void CTrendDataStore::AdvanceRing(TrendDataEntry& entry) {
  if (entry.count < entry.bufferSize) {
    ++entry.count;
    entry.writeIndex = entry.count == entry.bufferSize ? 0 : entry.count;
  } else {
    entry.writeIndex = (entry.writeIndex + 1) % entry.bufferSize;
    entry.oldestIndex = (entry.oldestIndex + 1) % entry.bufferSize;
  }
}

void CTrendDataStore::CountLabel(TrendDataEntry& entry, int64_t labelTime) { CountTrendLabel(entry, labelTime); }

void CountTrendLabel(TrendDataEntry& entry, int64_t labelTime) {
  if (++entry.labelCounter < entry.samplesPerLabel) return;
  entry.labelCounter = 0;
  const int32_t last = std::clamp<int32_t>(entry.timeDivisions, 0, kTrendMaxTimeDivisions);
  // Labels run from oldest to newest: with 5 divisions, 1 to 5 move down to 0 to 4 and the new one
  // goes to 5.
  for (int32_t i = 0; i < last; ++i) entry.labels[size_t(i)] = std::move(entry.labels[size_t(i) + 1]);
  // The second remainder brings negative times into the day: -1 becomes 86399, which is 23:59:59.
  const int64_t ofDay = ((labelTime % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  entry.labels[size_t(last)] = FormatTrendLabel(entry.labelFormat, int32_t(ofDay / 3600), int32_t(ofDay / 60 % 60),
                                                int32_t(ofDay % 60));
}

void CTrendDataStore::TellWindow(TrendDataEntry& entry, bool full) {
  if (entry.window == nullptr || entry.windowAttached == 0) return;
  try {
    entry.window->OnSamplesAdded(full);
  } catch (...) {
    // A window that fails on its notice keeps its picture; the sampling goes on.
  }
}

// A late call makes up the missed periods in one pass, using the values of the present moment for
// each.
int32_t CTrendDataStore::SampleEntry(TrendDataEntry& entry) {
  const uint32_t now = clock_.Ticks();
  const uint32_t n = DueSamples(entry, now);
  if (n == 0) return 1;
  const int64_t t = clock_.LocalSeconds();
  // True when the pass has at least as many samples as the ring has slots, so nothing from before
  // it remains.
  const bool overflow = n >= uint32_t(std::max(entry.bufferSize, 0));
  const int64_t step = entry.period / 1000;
  // Samples that a later one of the same pass overwrites are not evaluated (they would read the same
  // values), and labels that later ones of the pass push out are not made.
  const uint32_t evaluatedFrom = entry.bufferSize > 0 && n > uint32_t(entry.bufferSize) ? n - uint32_t(entry.bufferSize) : 0;
  // With 5 divisions and 10 samples per label, 6 labels span 60 samples; for n = 1000, labels are
  // made from sample 939 on.
  const uint64_t labelSpan = uint64_t(entry.timeDivisions + 1) * uint64_t(std::max(entry.samplesPerLabel, 1));
  const uint32_t labelledFrom = n > labelSpan + 1 ? n - uint32_t(labelSpan) - 1 : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (entry.bufferSize > 0) {
      if (i >= evaluatedFrom) {
        for (auto& pen : entry.pens) {
          if (!pen || !pen->HasSamples()) continue;
          const char16_t* text = pen->expression.GetText();
          if (text == nullptr || text[0] == 0) continue;
          double v = 0.0;
          if (pen->rawTag != nullptr) {
            v = pen->rawTag->GetRawValue();
          } else {
            pen->expression.Evaluate(&v, database_);
          }
          // A pen range of no width would divide by zero, so the value is then stored unscaled.
          // Otherwise 50 on a pen range of 0 to 200 becomes 25 on an entry range of 0 to 100.
          // Values outside the range are not clamped.
          if (pen->scale != 0 && pen->penHigh - pen->penLow != 0.0) {
            v = entry.low + (entry.high - entry.low) * (v - pen->penLow) / (pen->penHigh - pen->penLow);
          }
          pen->samples[size_t(entry.writeIndex)] = v;
        }
      }
      // Runs after the pens have written, as they share the slot, and also for samples not
      // evaluated, so that the indexes end where a full pass would leave them.
      AdvanceRing(entry);
    }
    if (i >= labelledFrom) {
      // The last sample gets t and earlier ones count back: n = 3 with a step of 10 gives t-20,
      // t-10 and t.
      CountLabel(entry, t - int64_t(n - i - 1) * step);
    } else if (++entry.labelCounter >= entry.samplesPerLabel) {
      // The counter keeps turning without a label, so later labels fall on the same samples as if
      // none had been left out.
      entry.labelCounter = 0;
    }
  }
  // Advances by whole periods instead of to now, which keeps the remainder: after 500 ms at a
  // period of 200 it moves 400, and 100 ms count towards the next sample.
  entry.lastSampleTick += uint32_t(entry.period) * n;
  TellWindow(entry, overflow);
  return 1;
}

void CTrendDataStore::OnTrendTimer(uint32_t timerNumber) {
  // Entries without a subscription also hold 0, and would otherwise all be sampled.
  if (timerNumber == 0) return;
  for (auto& entry : entries_) {
    if (entry->timerNumber == timerNumber) SampleEntry(*entry);
  }
}

// ---------------------------------------------------------------------------------------------------
// The historical store

CHistoricalTrendDataStore::CHistoricalTrendDataStore(CTagDatabase* database, TrendClock clock)
    : CTrendDataStore(TrendKind::kHistorical, database, std::move(clock)) {}

std::unique_ptr<TrendDataEntry> CHistoricalTrendDataStore::MakeEntry() const {
  return std::make_unique<HistoricalTrendDataEntry>();
}

std::unique_ptr<TrendDataPen> CHistoricalTrendDataStore::MakePen() const {
  return std::make_unique<HistoricalTrendDataPen>();
}

// Beyond the base's reset, the labels are emptied and the counter filled, so the next sample after
// a clear is labelled at once.
void CHistoricalTrendDataStore::ClearEntry(TrendDataEntry& entry, bool restart) {
  CTrendDataStore::ClearEntry(entry, restart);
  entry.labelCounter = entry.samplesPerLabel;
  for (std::u16string& label : entry.labels) label.clear();
}

int32_t CHistoricalTrendDataStore::SampleEntry(TrendDataEntry& entry) {
  IHistoricalTrendWindowLink* window =
      entry.windowAttached != 0 ? static_cast<HistoricalTrendDataEntry&>(entry).HistoricalWindow() : nullptr;
  // The main window's current data log is not played back step by step.
  if (window == nullptr || window->DataSource() == 1) return 1;
  const uint32_t now = Clock().Ticks();
  const uint32_t n = DueSamples(entry, now);
  const bool overflow = n >= uint32_t(std::max(entry.bufferSize, 0));
  auto buttons = [window] { return window->PlaybackFlag(0) || window->PlaybackFlag(1); };
  auto ended = [window] { return window->EndFlag(0) || window->EndFlag(1); };
  if (window->PlaybackState() == 2 && !window->IsPlaybackPaused()) {
    for (uint32_t i = 0; i < n; ++i) {
      // The labels of a replay show the replayed time, not the wall clock's.
      int64_t replayed = 0;
      if (buttons() && !ended()) replayed = window->ReadNextSample();
      // The flags are asked again in case the read has changed them; if so, neither ring nor label
      // advances.
      if (buttons() && !ended()) {
        if (entry.bufferSize > 0) AdvanceRing(entry);
        CountLabel(entry, replayed);
      }
    }
  }
  // The clock moves on while playback is paused or stopped too, so the waiting time is not
  // replayed in a burst afterwards. The window is told even when no sample was due.
  entry.lastSampleTick += uint32_t(entry.period) * n;
  TellWindow(entry, overflow);
  return 1;
}

}  // namespace hmi
