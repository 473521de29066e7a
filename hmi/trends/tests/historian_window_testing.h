// A historical trend window as the historian retrieval sees it, for tests and the fuzz target: a store
// entry of its own with `capacity` samples per pen and one pen per tag given (an empty tag: a pen that
// does not take part); it records what the retrieval leaves in it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/trend_data_store.h"

namespace hmi::historian_testing {

class FakeHistoricalWindow : public IHistorianTrendWindow {
 public:
  FakeHistoricalWindow(int32_t capacity, std::vector<std::u16string> penTags) : penTags_(std::move(penTags)) {
    entry.bufferSize = capacity;
    entry.samplesPerLabel = 10;
    entry.timeDivisions = 5;
    for (size_t p = 0; p < penTags_.size(); ++p) {
      auto pen = std::make_unique<HistoricalTrendDataPen>();
      pen->samples.assign(size_t(capacity), -1.0);
      pen->sampleTimes.assign(size_t(capacity), -1);
      entry.pens.push_back(std::move(pen));
    }
    request.serverName = u"S1";
    request.windowKey = u"PANEL@TREND";
    request.historyFolder = u"\\History\\";
    request.start = {2026, 12, 28, 10, 0, 0};
    request.end = {2026, 12, 28, 11, 0, 0};
  }

  HistorianRetrievalRequest HistorianRequest() const override { return request; }
  HistoricalTrendDataEntry* HistorianEntry() const override { return &entry; }
  std::vector<std::u16string> HistorianPenTags() const override { return penTags_; }
  std::vector<std::u16string>& HistorianRetrievedNames() override { return names; }
  bool HistorianReplaying() const override { return replaying; }
  void ClearShownSamples() override {
    ++clears;
    entry.count = 0;
    entry.writeIndex = 0;
    entry.oldestIndex = 0;
    entry.labelCounter = entry.samplesPerLabel;
    for (std::u16string& label : entry.labels) label.clear();
  }
  void OnHistorianSample(size_t, int32_t, double) override { ++samplesShown; }
  void SetHistorianError(int32_t code) override { error = code; }

  const HistoricalTrendDataPen& Pen(size_t p) const {
    return static_cast<const HistoricalTrendDataPen&>(*entry.pens[p]);
  }

  mutable HistoricalTrendDataEntry entry;
  HistorianRetrievalRequest request;
  std::vector<std::u16string> names;
  bool replaying = false;
  int32_t error = 0;
  int32_t clears = 0;
  int32_t samplesShown = 0;

 private:
  std::vector<std::u16string> penTags_;
};

}  // namespace hmi::historian_testing
