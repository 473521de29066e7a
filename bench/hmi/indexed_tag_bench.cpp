// Cost of reading an indexed tag (its element name built and looked up on every access) next to
// reading a tag directly, in the same run. The table holds 1,000 elements Level[000] .. Level[999], the
// indexed tag Level[Sel] and its index tag Sel, and 2D elements Grid[00,00] .. Grid[31,31] with
// Grid[Row,Col]; every iteration moves the index, so each read resolves a different element.
//  - Indexed_Get: GetValue of Level[Sel]; Direct_Get: GetValue of the element tag itself.
//  - Indexed2D_Get: GetValue of Grid[Row,Col].
// The ratios (indexed / direct, CPU time per read, in ns) are printed after the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace {

std::u16string Padded(int value, size_t width) {
  std::u16string digits;
  for (char c : std::to_string(value)) digits += static_cast<char16_t>(c);
  return std::u16string(width > digits.size() ? width - digits.size() : 0, u'0') + digits;
}

struct Table {
  std::unique_ptr<hmi::CTagDatabase> db = std::make_unique<hmi::CTagDatabase>();
  std::vector<hmi::CTag*> elements;
  hmi::CTag* indexed = nullptr;
  hmi::CTag* sel = nullptr;
  hmi::CTag* grid = nullptr;
  hmi::CTag* row = nullptr;
  hmi::CTag* col = nullptr;

  Table() {
    auto add = [&](const std::u16string& name, bool isIndexed) {
      auto tag = std::make_unique<hmi::CTag>(std::u16string_view(name));
      tag->SetDataType(hmi::kTagTypeAnalog);
      tag->SetIndexed(isIndexed);
      db->InsertTag(std::move(tag));
    };
    for (int i = 0; i < 1000; ++i) add(u"Level[" + Padded(i, 3) + u"]", false);
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) add(u"Grid[" + Padded(r, 2) + u"," + Padded(c, 2) + u"]", false);
    add(u"Level[Sel]", true);
    add(u"Grid[Row,Col]", true);
    add(u"Sel", false);
    add(u"Row", false);
    add(u"Col", false);
    for (int32_t id : db->BindGroups(nullptr)) db->GetTag(id)->BindIndexed(db.get());
    for (int i = 0; i < 1000; ++i) elements.push_back(db->FindExact(u"Level[" + Padded(i, 3) + u"]"));
    indexed = db->FindExact(u"Level[Sel]");
    sel = db->FindExact(u"Sel");
    grid = db->FindExact(u"Grid[Row,Col]");
    row = db->FindExact(u"Row");
    col = db->FindExact(u"Col");
  }
};

void BM_Indexed_Get(benchmark::State& state) {
  Table t;
  int i = 0;
  for (auto _ : state) {
    t.sel->SetValue(i);
    benchmark::DoNotOptimize(t.indexed->GetValue());
    if (++i == 1000) i = 0;
  }
  if (t.indexed->ResolveIndexed() == nullptr) state.SkipWithError("Level[Sel] has no element");
}

void BM_Direct_Get(benchmark::State& state) {
  Table t;
  int i = 0;
  for (auto _ : state) {
    t.sel->SetValue(i);  // the same index store as the indexed read
    benchmark::DoNotOptimize(t.elements[i]->GetValue());
    if (++i == 1000) i = 0;
  }
}

void BM_Indexed2D_Get(benchmark::State& state) {
  Table t;
  int i = 0;
  for (auto _ : state) {
    t.row->SetValue(i >> 5);
    t.col->SetValue(i & 31);
    benchmark::DoNotOptimize(t.grid->GetValue());
    if (++i == 1024) i = 0;
  }
  if (t.grid->ResolveIndexed() == nullptr) state.SkipWithError("Grid[Row,Col] has no element");
}

void BM_Direct2D_Get(benchmark::State& state) {
  Table t;
  int i = 0;
  for (auto _ : state) {
    t.row->SetValue(i >> 5);
    t.col->SetValue(i & 31);
    benchmark::DoNotOptimize(t.elements[i % 1000]->GetValue());
    if (++i == 1024) i = 0;
  }
}

BENCHMARK(BM_Indexed_Get);
BENCHMARK(BM_Direct_Get);
BENCHMARK(BM_Indexed2D_Get);
BENCHMARK(BM_Direct2D_Get);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioFigure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter({{"BM_Indexed_Get", "BM_Direct_Get", "(Level[Sel] read against its element)"},
                                     {"BM_Indexed2D_Get", "BM_Direct2D_Get", "(Grid[Row,Col] read against an element)"}},
                                    bench::PairRatioReporter::Clock::kCpu, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
