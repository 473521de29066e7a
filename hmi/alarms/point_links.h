// Point links: tags whose value another party of this process (a link owner) wants written to a device
// address of its own whenever the tag changes. A link takes a slot of the table; the tag gets the
// dependant 10002 with the slot number (counted from 1), and the change dispatch hands that number to
// QueueValue, which puts the tag's current value with the slot's address into the pending device-write
// queue that the next scan empties.
//
// The owners hand in their requests as arrays of PointLinkRequest through a window message of this
// process (WMR_POINTLINKS); the request keeps native pointers and never leaves the process. The table is an
// interface so that the tag link table of the data-logging side can stand in the same place; CPointLinkTable
// is the table itself.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CTag;
class CTagDatabase;

// The dependant kind a linked tag carries (the id is the slot number, from 1).
inline constexpr int32_t kDependantPointLink = 10002;
// The slots of the main window's table.
inline constexpr int32_t kPointLinkSlots = 999;

// The value of a tag as a link request reports it: a digital tag's 0 or 1 as 16 bits, an analog tag's
// double, a text tag's text.
union PointLinkRequestValue {
  int16_t digital;
  double analog;
  const char16_t* text;
};

// One element of the array a link owner hands in. In: the tag name, the owner name, the device address and
// the data type the owner expects (0 digital, 1 analog, 2 text). Out: the tag's id and current value (both
// written whenever the tag exists), and 1 in `result` when the link was made, else 0.
struct PointLinkRequest {
  const char16_t* tagName = nullptr;
  const char16_t* ownerName = nullptr;
  const char16_t* address = nullptr;
  int32_t expectedType = 0;
  int32_t tagId = 0;
  int32_t reserved1 = 0;
  PointLinkRequestValue value{};
  int32_t reserved2 = 0;
  int32_t result = 0;
};

// The value buffer of a slot: a digital tag's value as an integer, an analog tag's rounded to single
// precision, a text tag's text.
union PointLinkValue {
  int32_t integer;
  float single;
  const char16_t* text;
};

// Where QueueValue puts a linked value: the tag, its value (`text` for a text tag) and the slot's device
// address. The queue keeps copies of both texts until the write is sent. False when the queue is full (the
// write is dropped).
class IPendingDeviceWrites {
 public:
  virtual ~IPendingDeviceWrites() = default;
  virtual bool Put(CTag& tag, const PointLinkValue& value, std::u16string_view text, std::u16string_view address) = 0;
};

class IPointLinkTable {
 public:
  virtual ~IPointLinkTable() = default;
  // Links the tag to the first free slot when one is free and the tag's data type is `expectedType`: 1, the
  // tag's dependant added; else 0.
  virtual int32_t Register(CTag& tag, std::u16string_view owner, int32_t expectedType,
                           std::u16string_view address) = 0;
  // Frees every slot of the owner and removes the dependant of each from its tag.
  virtual void UnregisterOwner(std::u16string_view owner) = 0;
  // Slot `slotNumber` (from 1) in use: its tag's current value into the slot and a copy into the queue.
  // Nothing for a free slot or a number outside the table.
  virtual void QueueValue(int32_t slotNumber, IPendingDeviceWrites& queue) = 0;
};

class CPointLinkTable : public IPointLinkTable {
 public:
  struct Slot {
    std::u16string owner;
    bool free = true;
    PointLinkValue value{};
    CTag* tag = nullptr;
    std::u16string address;
  };

  explicit CPointLinkTable(CTagDatabase* tags, int32_t slots = kPointLinkSlots);
  ~CPointLinkTable() override;

  int32_t Register(CTag& tag, std::u16string_view owner, int32_t expectedType, std::u16string_view address) override;
  void UnregisterOwner(std::u16string_view owner) override;
  void QueueValue(int32_t slotNumber, IPendingDeviceWrites& queue) override;

  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  int32_t UsedCount() const;
  const Slot& SlotAt(int32_t index) const { return slots_[static_cast<size_t>(index)]; }

 private:
  CTagDatabase* tags_;
  std::vector<Slot> slots_;
};

// The link requests of one message: each tag found by name (FindTag); a missing tag gives result 0, a found
// one its id and value written back and the table's answer as result.
void RegisterPointLinks(IPointLinkTable& table, CTagDatabase& tags, PointLinkRequest* requests, size_t count);

}  // namespace hmi
