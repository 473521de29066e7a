#include "control/logic/sfc/sfc_chart.h"

#include <atomic>


namespace control {
namespace {

// Module of the chart engine's errors.
constexpr uint32_t kModuleSfcChart = 8001;

SfcChart* CreateDefaultChart() { return new SfcChart(); }

std::atomic<SfcChartFactory> g_factory{&CreateDefaultChart};

}  // namespace

void SfcChart::Load(const std::u16string& path) {
  loaded_ = false;
  error_.SetText(u"SFC charts are not supported by this runtime: " + path, kModuleSfcChart, __LINE__);
}

SfcChartFactory SetSfcChartFactory(SfcChartFactory factory) {
  return g_factory.exchange(factory != nullptr ? factory : &CreateDefaultChart);
}

SfcChart* CreateSfcChart() { return g_factory.load()(); }

void DeleteSfcChart(SfcChart* chart) { delete chart; }

}  // namespace control
