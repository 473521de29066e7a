// The alarm limit check on the store path of the 100,000-tag project (tools/projgen tags-many: every tenth
// tag has Lo and LoLo alarms, every tenth another the deviation and rate-of-change alarms), with stores that
// change no alarm state (the deviation tags sit in their major deviation from a first pass on; the clock stands
// still, so the rate check runs and finds no rate). Next to it, in the same run:
//  - check off: the same stores through the same main window with the alarm services answering nothing;
//  - plain: the same comparisons on plain structs of the same limits and states.
// Then the same with a 10,000-entry bit-alarm list (4 bits of each of 2,500 of the level tags, none of them
// alarming), against the plain comparisons with a binary search of a plain sorted array.
// A figure is the time per checked store; the allocations per store are counted (none is allowed).
//
// The tag file: bench/hmi/tags_100k.h.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/hmi/tags_100k.h"
#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/numeric.h"
#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/counting_new.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kPanelPath = bench::kTags100kPanelPath;
constexpr size_t kBitTags = 2500;
constexpr int32_t kBitsPerTag = 4;

// Forwards to the main window's alarm module while on; answers nothing while off.
class SwitchedAlarms : public hmi::IAlarmServices {
 public:
  hmi::IAlarmServices* target = nullptr;
  bool on = true;
  void CheckAlarmsOnChange(hmi::CTag& tag, int32_t code, double v, double old) override {
    if (on) target->CheckAlarmsOnChange(tag, code, v, old);
  }
};

struct Setup {
  SwitchedAlarms alarms;
  std::unique_ptr<hmi::CMainFrame> frame;
  std::vector<hmi::CTag*> alarmTags;  // the analog tags with alarm flags, in id order
  std::vector<hmi::CTag*> bitTags;
  std::vector<hmi::CBitTextItem> bits;
  std::vector<hmi::CWordTextItem> words;
  std::string error;

  Setup() {
    hmi::MainFrameServices services;
    services.alarms = &alarms;
    frame = std::make_unique<hmi::CMainFrame>(true, false, false, services);
    alarms.target = &frame->m_alarms;
    auto database = std::make_unique<hmi::CTagDatabase>();
    hmi::CProjectFile file(kPanelPath);
    const auto result = database->LoadTags(file, {});
    if (!result.ok) {
      error = "the tag file does not load: " + platform::toUtf8(result.message);
      return;
    }
    database->BindGroups(nullptr);
    frame->m_tags.tagDatabase = std::move(database);
    hmi::CTagDatabase& tags = *frame->TagDatabase();
    frame->changeQueue = hmi::CTagChangeQueue::ForTags(tags.GetCount());
    frame->started = 1;  // the rate check runs
    for (int32_t i = 0; i < tags.GetCount(); ++i) {
      hmi::CTag* tag = tags.GetTag(i);
      if (tag->GetDataType() == hmi::kTagTypeAnalog && tag->GetAlarmFlags() != 0) alarmTags.push_back(tag);
    }
    // The bit-alarm list: 4 bits (0..3, alarm value 1) of the first kBitTags level tags, sorted by name.
    for (hmi::CTag* tag : alarmTags) {
      if ((tag->GetAlarmFlags() & hmi::kAlarmFlagsLevel) == 0 || bitTags.size() == kBitTags) continue;
      bitTags.push_back(tag);
      for (int32_t b = 0; b < kBitsPerTag; ++b) {
        bits.push_back(hmi::CBitTextItem{tag->GetName(), b, 1, u"bit", u"", 0, 0});
        tag->EnsureBitAlarmRecord(b);
      }
    }
    std::stable_sort(bits.begin(), bits.end(), [](const auto& a, const auto& b) { return a.tagName < b.tagName; });
  }
  void SetBitAlarms(bool on) {
    for (hmi::CTag* tag : bitTags) {
      tag->SetAlarmFlags(on ? tag->GetAlarmFlags() | hmi::kAlarmFlagBit : tag->GetAlarmFlags() & ~hmi::kAlarmFlagBit);
    }
    frame->m_alarmGroups.alarmTexts = on ? hmi::AlarmTextLists(nullptr, &bits) : hmi::AlarmTextLists();
  }
};

Setup* g_setup = nullptr;

// The raw values of a pass: device tags of the deviation pattern take 55 and 55.1 (major deviations of the
// targets 50 % and 60), the scaled level tags 10 and 20 of 4095 (0.24 and 0.49: normal, bits 0..3 clear).
double RawValue(const hmi::CTag& tag, bool odd) {
  if ((tag.GetAlarmFlags() & hmi::kAlarmFlagsDeviationOrRate) != 0) return odd ? 55.1 : 55.0;
  return odd ? 20.0 : 10.0;
}

void StorePass(Setup& s, const std::vector<hmi::CTag*>& tags, bool odd) {
  hmi::TagWriteValue value{};
  for (hmi::CTag* tag : tags) {
    value.analog = RawValue(*tag, odd);
    s.frame->StoreTagValue(*tag, hmi::kFieldValue, value, hmi::kStoreFromDriver, hmi::kTagStatusGood);
  }
}

// The alarm records' states of the tags, to tell that a measured pass changed none.
int64_t StateSum(const std::vector<hmi::CTag*>& tags) {
  int64_t sum = 0;
  for (const hmi::CTag* tag : tags) {
    for (int32_t type = 0; type <= 4; ++type) {
      if (const hmi::CTagAlarm* r = tag->GetAlarmRecord(type)) sum += r->GetState() * (type + 1);
    }
  }
  return sum;
}

void StoreBenchmark(benchmark::State& state, bool checkOn, bool bitList) {
  Setup& s = *g_setup;
  s.alarms.on = checkOn;
  s.SetBitAlarms(bitList);
  const std::vector<hmi::CTag*>& tags = s.alarmTags;
  // The first passes raise the deviation alarms; from then on the states stay.
  StorePass(s, tags, false);
  StorePass(s, tags, true);
  const int64_t states = StateSum(tags);
  const uint64_t newsBefore = qztest::OperatorNewCount();
  bool odd = false;
  for (auto _ : state) {
    StorePass(s, tags, odd);
    odd = !odd;
  }
  const uint64_t news = qztest::OperatorNewCount() - newsBefore;
  if (StateSum(tags) != states) state.SkipWithError("a measured store changed an alarm state");
  const double stores = static_cast<double>(state.iterations()) * static_cast<double>(tags.size());
  state.counters["stores"] = static_cast<double>(tags.size());
  state.counters["news/store"] = static_cast<double>(news) / stores;
  state.counters["checks/s"] = benchmark::Counter(stores, benchmark::Counter::kIsRate);
  if (news != 0) state.SkipWithError("the stores allocated");
  s.alarms.on = true;
  s.SetBitAlarms(false);
}

void BM_Alarm_Store(benchmark::State& state) { StoreBenchmark(state, true, false); }
void BM_Alarm_StoreCheckOff(benchmark::State& state) { StoreBenchmark(state, false, false); }
void BM_AlarmBits_Store(benchmark::State& state) { StoreBenchmark(state, true, true); }
void BM_AlarmBits_StoreCheckOff(benchmark::State& state) { StoreBenchmark(state, false, true); }

// ---- The plain form: the same comparisons on plain structs.

struct PlainTag {
  uint32_t flags;
  double value;
  double loLo, lo, hi, hiHi, deadband, crossed;
  double targetPercent, minorPercent, majorPercent, target, minor, major, rateLimit;
  int32_t level, percent, deviation, rate;
  int32_t rateTime;
  int32_t firstBit, bitCount;  // entries in the plain bit array
};

struct PlainBit {
  const char16_t* name;
  int32_t bit, alarmValue, active;
};

__attribute__((noinline)) void PlainChange(int64_t* changes) { ++*changes; }

void PlainCheck(PlainTag& t, double v, double old, uint32_t now, const std::vector<PlainBit>& bits,
                const char16_t* name, int64_t* changes) {
  const uint32_t f = t.flags;
  if ((f & 0x00F) != 0 && (t.level == 0 || std::fabs(t.crossed - v) > t.deadband)) {
    const int32_t s = (f & 1) && v < t.loLo ? -2 : (f & 2) && v < t.lo ? -1 : (f & 8) && v > t.hiHi ? 2
                    : (f & 4) && v > t.hi ? 1 : 0;
    if (s != t.level) PlainChange(changes);
  }
  if ((f & 0x030) != 0) {
    const double d = std::fabs(v - t.targetPercent);
    const int32_t s = (f & 0x20) && d > std::fabs(t.targetPercent * t.majorPercent / 100.0) ? 2
                    : (f & 0x10) && d > std::fabs(t.targetPercent * t.minorPercent / 100.0) ? 1 : 0;
    if (s != t.percent) PlainChange(changes);
  }
  if ((f & 0x0C0) != 0) {
    const double d = std::fabs(v - t.target);
    const int32_t s = (f & 0x80) && d > t.major ? 2 : (f & 0x40) && d > t.minor ? 1 : 0;
    if (s != t.deviation) PlainChange(changes);
  }
  if ((f & 0x100) != 0) {
    double rate = 0.0;
    if (v != old) {
      const uint32_t elapsed = now - static_cast<uint32_t>(t.rateTime);
      if (static_cast<int32_t>(elapsed) > 0) rate = std::fabs(60000.0 * (v - old)) / elapsed;
    }
    if ((rate > t.rateLimit ? 1 : 0) != t.rate) PlainChange(changes);
    t.rateTime = static_cast<int32_t>(now);
  }
  if ((f & 0x800) != 0) {
    // The entries of the tag by binary search, then each bit.
    auto first = std::lower_bound(bits.begin(), bits.end(), name,
                                  [](const PlainBit& b, const char16_t* n) { return std::u16string_view(b.name) < n; });
    for (auto it = first; it != bits.end() && std::u16string_view(it->name) == name; ++it) {
      const int32_t b = static_cast<int32_t>(hmi::IntegerPatternBit(v, static_cast<uint32_t>(it->bit)));
      if ((it->active != 0 && it->alarmValue != b) || (it->active == 0 && it->alarmValue == b)) PlainChange(changes);
    }
  }
}

void PlainBenchmark(benchmark::State& state, bool bitList) {
  Setup& s = *g_setup;
  s.SetBitAlarms(bitList);
  std::vector<PlainTag> plain;
  std::vector<const char16_t*> names;
  std::vector<PlainBit> bits;
  for (const hmi::CBitTextItem& b : s.bits) bits.push_back(PlainBit{b.tagName.c_str(), b.bit, b.number, 0});
  for (const hmi::CTag* tag : s.alarmTags) {
    PlainTag p{};
    p.flags = tag->GetAlarmFlags();
    p.value = tag->GetValue();
    p.loLo = tag->GetAlarmLimitValue(hmi::kFieldLoLoLmt);
    p.lo = tag->GetAlarmLimitValue(hmi::kFieldLoLmt);
    p.hi = tag->GetAlarmLimitValue(hmi::kFieldHiLmt);
    p.hiHi = tag->GetAlarmLimitValue(hmi::kFieldHiHiLmt);
    p.targetPercent = tag->GetAlarmLimitValue(hmi::kFieldTargetPercent);
    p.minorPercent = tag->GetAlarmLimitValue(hmi::kFieldMinLmtPercent);
    p.majorPercent = tag->GetAlarmLimitValue(hmi::kFieldMajLmtPercent);
    p.target = tag->GetAlarmLimitValue(hmi::kFieldTarget);
    p.minor = tag->GetAlarmLimitValue(hmi::kFieldMinLmt);
    p.major = tag->GetAlarmLimitValue(hmi::kFieldMajLmt);
    p.rateLimit = tag->GetAlarmLimitValue(hmi::kFieldRoCLmt);
    if (const hmi::CTagAlarm* r = tag->GetAlarmRecord(0)) {
      p.level = r->GetState();
      p.deadband = r->GetDeadband();
      p.crossed = r->GetCrossedLimit();
    }
    if (const hmi::CTagAlarm* r = tag->GetAlarmRecord(2)) p.percent = r->GetState();
    if (const hmi::CTagAlarm* r = tag->GetAlarmRecord(1)) p.deviation = r->GetState();
    if (const hmi::CTagAlarm* r = tag->GetAlarmRecord(3)) p.rate = r->GetState();
    plain.push_back(p);
    names.push_back(tag->GetName());
  }
  // The engineering values the stores give (the level tags' raw values scaled by 100 / 4095).
  auto valueOf = [&](size_t i, bool odd) {
    const double raw = RawValue(*s.alarmTags[i], odd);
    return (plain[i].flags & hmi::kAlarmFlagsDeviationOrRate) != 0 ? raw : raw * 100.0 / 4095.0;
  };
  const uint32_t now = hmi::GetTicksSinceStart();
  int64_t changes = 0;
  bool odd = false;
  for (auto _ : state) {
    for (size_t i = 0; i < plain.size(); ++i) {
      const double v = valueOf(i, odd);
      if (v == plain[i].value) continue;
      const double old = plain[i].value;
      plain[i].value = v;
      PlainCheck(plain[i], v, old, now, bits, names[i], &changes);
    }
    benchmark::ClobberMemory();
    odd = !odd;
  }
  benchmark::DoNotOptimize(changes);
  const double stores = static_cast<double>(state.iterations()) * static_cast<double>(plain.size());
  state.counters["checks/s"] = benchmark::Counter(stores, benchmark::Counter::kIsRate);
  s.SetBitAlarms(false);
}

void BM_Alarm_Plain(benchmark::State& state) { PlainBenchmark(state, false); }
void BM_AlarmBits_Plain(benchmark::State& state) { PlainBenchmark(state, true); }

BENCHMARK(BM_Alarm_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alarm_StoreCheckOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alarm_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlarmBits_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlarmBits_StoreCheckOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlarmBits_Plain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const bench::Tags100kPanel panel("qz_alarm_check_bench");
  if (!panel.ok()) return 1;
  const fs::path source = panel.source();
  // The clock stands still: the rate check finds no time between two stores.
  platform::SimClock clock(1000000000ull);
  platform::setClock(&clock);
  int code = 1;
  {
    Setup setup;
    if (!setup.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", source.string().c_str(), setup.error.c_str());
    } else {
      std::printf("%s: %zu analog alarm tags of %d; bit list of %zu entries on %zu tags\n", source.string().c_str(),
                  setup.alarmTags.size(), setup.frame->TagDatabase()->GetCount(), setup.bits.size(),
                  setup.bitTags.size());
      g_setup = &setup;
      bench::PairRatioReporter reporter(
          {{"BM_Alarm_Store", "BM_Alarm_Plain", "(store path with the check / the same comparisons)"},
           {"BM_Alarm_Store", "BM_Alarm_StoreCheckOff", "(store path with the check / without it)"},
           {"BM_AlarmBits_Store", "BM_AlarmBits_Plain", "(with the bit list / the same comparisons)"},
           {"BM_AlarmBits_Store", "BM_AlarmBits_StoreCheckOff", "(with the bit list / without the check)"}});
      code = bench::RunWithRatios(argc, argv, reporter);
      g_setup = nullptr;
    }
  }
  platform::setClock(nullptr);
  return code;
}
