/*
 * Keeps a fixed row of slots, each tying a tag to an owner and a device address.
 * RegisterPointLinks looks up the requested tags and asks the table for slots; Register marks the
 * tag with the slot number, and QueueValue later takes that number to queue the tag's current
 * value. The number is the slot's index plus 1 and stays valid until UnregisterOwner frees the
 * slot, as slots never move.
 */
#include "hmi/alarms/point_links.h"

#include "hmi/base/text_compare.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

CPointLinkTable::CPointLinkTable(CTagDatabase* tags, int32_t slots)
    : tags_(tags), slots_(static_cast<size_t>(slots > 0 ? slots : 0)) {}

CPointLinkTable::~CPointLinkTable() = default;

int32_t CPointLinkTable::UsedCount() const {
  int32_t used = 0;
  for (const Slot& slot : slots_) used += slot.free ? 0 : 1;
  return used;
}

int32_t CPointLinkTable::Register(CTag& tag, std::u16string_view owner, int32_t expectedType,
                                  std::u16string_view address) {
  // Checked before a slot is taken, so a refused tag is left unchanged.
  if (tag.GetDataType() != expectedType) return 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.free) continue;
    slot.free = false;
    slot.owner.assign(owner);
    slot.address.assign(address);
    slot.tag = &tag;
    slot.value = PointLinkValue{};
    tag.AddDependant(kDependantPointLink, static_cast<int32_t>(i) + 1);
    return 1;
  }
  return 0;
}

void CPointLinkTable::UnregisterOwner(std::u16string_view owner) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.free || !EqualNoCase(slot.owner, owner)) continue;
    // The dependant goes first, because resetting the slot loses the tag pointer. Index 0 removes
    // id 1.
    if (slot.tag) slot.tag->RemoveDependant(kDependantPointLink, static_cast<int32_t>(i) + 1);
    slot = Slot{};
  }
}

void CPointLinkTable::QueueValue(int32_t slotNumber, IPendingDeviceWrites& queue) {
  if (slotNumber < 1 || static_cast<size_t>(slotNumber) > slots_.size()) return;
  Slot& slot = slots_[static_cast<size_t>(slotNumber - 1)];
  if (slot.free || slot.tag == nullptr) return;
  CTag& tag = *slot.tag;
  std::u16string_view text;
  switch (tag.GetDataType()) {
    case 0:
      slot.value.integer = static_cast<int32_t>(tag.GetValue());
      break;
    case 1:
      slot.value.single = static_cast<float>(tag.GetValue());
      break;
    default: {
      const char16_t* value = tag.GetText();
      slot.value.text = value;
      // A null text is queued as an empty view.
      text = value ? std::u16string_view(value) : std::u16string_view();
      break;
    }
  }
  queue.Put(tag, slot.value, text, slot.address);
}

void RegisterPointLinks(IPointLinkTable& table, CTagDatabase& tags, PointLinkRequest* requests, size_t count) {
  if (requests == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    PointLinkRequest& request = requests[i];
    CTag* tag = request.tagName ? tags.FindTag(request.tagName) : nullptr;
    if (tag == nullptr) {
      // The id and value fields keep what the caller put there.
      request.result = 0;
      continue;
    }
    request.result = table.Register(*tag, request.ownerName ? std::u16string_view(request.ownerName) : u"",
                                    request.expectedType,
                                    request.address ? std::u16string_view(request.address) : u"");
    // Written even when Register refused the link, so the owner still learns the tag's current
    // value.
    request.tagId = tag->GetId();
    switch (tag->GetDataType()) {
      case 0:
        request.value.digital = tag->GetValue() != 0.0 ? 1 : 0;
        break;
      case 1:
        request.value.analog = tag->GetValue();
        break;
      default:
        request.value.text = tag->GetText();
        break;
    }
  }
}

}  // namespace hmi
