// Fuzz target of the template scanner and the seek-offset reader: the input is a template (read in pieces
// whose size its first byte chooses, so that tags meet the pieces' ends anywhere) and also a seek-offset
// file. The records found must lie in order inside the input and hold its tags' texts, upper-cased; the
// seek-offset records written from them must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripts/Morvane/template_engine.h"

namespace {

class PieceSource : public morvane::ByteSource {
 public:
  PieceSource(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
  bool Read(char* buffer, size_t count, size_t* done) override {
    *done = std::min({count, piece_, text_.size() - at_});
    std::copy_n(text_.data() + at_, *done, buffer);
    at_ += *done;
    return true;
  }

 private:
  std::string_view text_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] * 37;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  PieceSource source(text, piece);
  std::vector<morvane::SeekRecord> records;
  std::string missing;
  morvane::ScanTemplate(source, &records, &missing);
  int64_t last = 0;
  std::string file = morvane::SeekOffsetHead(1);
  for (const morvane::SeekRecord& r : records) {
    if (r.start < last || r.end < r.start || r.end > static_cast<int64_t>(text.size())) std::abort();
    for (size_t i = 0; i < r.text.size(); ++i) {
      if (r.text[i] != morvane::UpperCodePage(text[static_cast<size_t>(r.start) + i])) std::abort();
    }
    last = r.end;
    morvane::AppendSeekRecord(file, r);
  }
  const morvane::SeekOffsets back = morvane::ParseSeekOffsets(file);
  if (back.mode != 1 || back.records.size() != records.size()) std::abort();
  for (size_t i = 0; i < records.size(); ++i) {
    if (back.records[i].start != records[i].start || back.records[i].text != records[i].text) std::abort();
  }
  morvane::ParseSeekOffsets(text);
  return 0;
}
