// Fuzz target of the label-table section reader: the input is one section (as the run file holds it),
// read once bounded by its size, once unbounded, and then as the one-label section of a run-mode edit.
// Whatever the bytes, the table's state must stay consistent with its count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/base/heaps.h"
#include "control/logic/label_table.h"
#include "ipc/wire/pstream.h"

namespace {

void Check(const control::LabelTable& table) {
  const uint32_t count = table.GetLabelCount();
  for (uint32_t id = 0; id < count; ++id) {
    if (table.GetLabelSlot(id) == nullptr || *table.GetLabelSlot(id) != 0) std::abort();
  }
  if (table.GetLabelSlot(count) != nullptr) std::abort();
  uint32_t distance = 0;
  if (table.FindNearestLabel(~static_cast<control::LabelSlot>(0), &distance) != -1) std::abort();
  if (table.AllResolved() != (count == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static control::HeapMgr* labelHeap = [] {
    auto* heap = new control::HeapMgr();
    heap->Init(control::LabelTable::kMaxSlots * sizeof(control::LabelSlot));
    return heap;
  }();
  static control::HeapMgr* ilLabelHeap = [] {
    auto* heap = new control::HeapMgr();
    heap->Init(4096);
    return heap;
  }();

  control::LabelTable table(labelHeap, ilLabelHeap);
  {
    MemStreamBuf buffer(data, size);
    ipstream stream(&buffer);
    table.Load(stream, static_cast<int64_t>(size));
    Check(table);
  }
  {
    MemStreamBuf buffer(data, size);
    ipstream stream(&buffer);
    table.Load(stream);
    Check(table);
    const uint32_t before = table.GetLabelCount();
    MemStreamBuf again(data, size);
    ipstream appendStream(&again);
    const int32_t id = table.AppendLabel(appendStream);
    if (id >= 0 && (static_cast<uint32_t>(id) != before || table.GetLabelCount() != before + 1)) std::abort();
    if (id < 0 && table.GetLabelCount() != before) std::abort();
  }
  return 0;
}
