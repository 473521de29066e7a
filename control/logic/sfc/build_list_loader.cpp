// Loading the charts that a build list names.
#include "control/logic/program_store.h"
#include "control/logic/sfc/build_list.h"
#include "control/logic/sfc/sfc_chart.h"

namespace control {

// The result is a fragment of a sentence: LoadBuildListCharts puts it after "which " in its error
// text.
std::u16string ChartNameProblem(std::u16string_view name) {
  if (name.empty()) return u"is empty";
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u':') return u"has a folder part";
  }
  // Two dots are refused anywhere in the name, so "A..B" fails although it names no folder.
  if (name.find(u"..") != std::u16string_view::npos) return u"has a folder part";
  return {};
}

// Charts loaded before a failure stay in the store, and so does the chart whose own load failed.
bool LoadBuildListCharts(ProgramStore& store, std::string_view listText, const std::u16string& folder,
                         ErrorRecord* error) {
  for (const BuildListEntry& entry : ParseBuildList(listText)) {
    const std::u16string& name = entry.name;
    const std::u16string problem = ChartNameProblem(name);
    if (!problem.empty()) {
      error->SetText(u"The SFC build list names the chart \"" + name + u"\", which " + problem +
                         u": charts lie beside the run file.",
                     kModuleRunFileLoading, __LINE__);
      return false;
    }
    SfcChart* chart = CreateSfcChart();
    if (chart == nullptr || store.AddChart(chart) < 0) {
      // A negative result means the store did not take the chart, so it still has to be deleted
      // here.
      if (chart != nullptr) DeleteSfcChart(chart);
      error->SetText(u"No room for the SFC chart " + name + u" of the build list.", kModuleRunFileLoading,
                     __LINE__);
      return false;
    }
    // Must come before Load, which allocates the chart's blocks from this heap.
    chart->SetAllocator(&store.GetChartHeap());
    // An id of -1 becomes 0xFFFFFFFF, which LoadImage takes as "no enable variable".
    chart->enableVariableId = static_cast<uint32_t>(entry.variableId);
    chart->revision = static_cast<uint32_t>(entry.revision);
    chart->Load(folder + name);
    if (chart->GetErrorRecord().IsSet()) {
      *error = chart->GetErrorRecord();
      return false;
    }
  }
  return true;
}

}  // namespace control
