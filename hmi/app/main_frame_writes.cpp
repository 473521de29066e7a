#include "hmi/app/main_frame_writes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/format.h"
#include "platform/window/window.h"

namespace hmi {
namespace writes_impl {

std::u16string FieldSuffix(const CMainFrame& frame, int32_t fieldCode) {
  if (fieldCode <= 0 || fieldCode > kSubFieldNameCount) return {};
  const CTagDatabase* database = frame.TagDatabase();
  const char16_t* name = database ? database->GetSubFieldName(fieldCode) : nullptr;
  return name ? u":" + std::u16string(name) : std::u16string();
}

// The record's value as a number (digital: its word; text: 0).
double NumberOf(const TagWriteRequest& request) {
  switch (request.type) {
    case kWriteTypeDigital:
      return request.value.digital != 0 ? 1.0 : 0.0;
    case kWriteTypeText:
      return 0.0;
    default:
      return request.value.analog;
  }
}

// The tag's value with the new bit, byte or word of `fieldCode` (46..83) merged in.
double MergeIntoValue(double current, int32_t fieldCode, double newValue) {
  uint32_t word = static_cast<uint32_t>(SaturateToInt32(current));
  const uint32_t low = LowBits32(newValue);
  if (fieldCode >= kFieldFirstBit && fieldCode < kFieldFirstByte) {
    const uint32_t bit = 1u << (fieldCode - kFieldFirstBit);
    word = (low & 0xFFu) != 0 ? (word | bit) : (word & ~bit);
  } else if (fieldCode >= kFieldFirstByte && fieldCode < kFieldFirstWord) {
    const unsigned shift = 8u * static_cast<unsigned>(fieldCode - kFieldFirstByte);
    word = (word & ~(0xFFu << shift)) | ((low & 0xFFu) << shift);
  } else if (fieldCode >= kFieldFirstWord && fieldCode < kFieldCodeCount) {
    const unsigned shift = 16u * static_cast<unsigned>(fieldCode - kFieldFirstWord);
    word = (word & ~(0xFFFFu << shift)) | ((low & 0xFFFFu) << shift);
  }
  return static_cast<double>(static_cast<int32_t>(word));
}

}  // namespace writes_impl

// ---------------------------------------------------------------------------------------------------
// WriteTag

void TagWriteModule::LogOperatorWrite(CMainFrame& frame, const CTag& tag, const TagWriteRequest& request,
                                      double value, bool inRange) {
  const std::u16string name(tag.GetName());
  const int32_t code = request.fieldCode;
  std::u16string text;
  if (tag.GetDataType() == kTagTypeDigital && code == kFieldValue) {
    text = platform::formatText(
        CStringTable::Get(kTextWriteEvent), name,
        std::u16string(CStringTable::Get(value != 0 ? kTextWriteEventOn : kTextWriteEventOff)));
  } else if (tag.GetDataType() == kTagTypeText && code == kFieldValue) {
    const std::u16string format(CStringTable::Get(kTextWriteEvent));
    const std::u16string_view newText = request.value.text ? std::u16string_view(request.value.text) : u"";
    if (format.size() + name.size() + newText.size() > kMaxWriteEventChars) {
      text = platform::formatText(format, name, std::u16string());
    } else {
      text = platform::formatText(format, name, std::u16string(newText));
    }
  } else if (code >= kFieldFirstBit) {
    text = platform::formatText(CStringTable::Get(kTextWriteEventBit), name, code - kFieldFirstBit, value);
  } else {
    const uint32_t id = code == kFieldValue && !inRange ? kTextWriteEventRange : kTextWriteEventValue;
    text = platform::formatText(CStringTable::Get(id), name, writes_impl::FieldSuffix(frame, code), value);
  }
  frame.Alarms().LogEvent(text, kRunTimeEventLevel);
}

int32_t TagWriteModule::WriteTag(CMainFrame& frame, TagWriteRequest& request, bool logAsOperator,
                                 bool fromNetwork, int32_t status) {
  request.found = 0;
  CTagDatabase* database = frame.TagDatabase();
  if (request.id < 0 || !database) return 0;
  CTag* tag = database->GetTag(request.id);
  if (tag && tag->IsIndexed()) tag = tag->ResolveIndexed();
  if (!tag) return 0;

  // The request must fit the tag. A field code outside the known ones is refused: it would otherwise
  // reach the device as the whole value.
  const int32_t code = request.fieldCode;
  if (code < 0 || code >= kFieldCodeCount) return 0;
  const int32_t expected = code == kFieldValue ? tag->GetDataType() : kWriteTypeAnalog;
  if (request.type != expected && !(tag->IsInteger() && request.type == kWriteTypeWholeNumber)) return 0;
  // A text request without its text has nothing to write.
  const bool textValue = code == kFieldValue && tag->GetDataType() == kTagTypeText;
  if (textValue && request.value.text == nullptr) return 0;
  request.found = 1;

  CTag* written = tag;
  CTag* alias = nullptr;
  if (tag->GetKind() == kTagKindAlias && tag->GetAliasTarget() != nullptr) {
    alias = tag;
    written = tag->GetAliasTarget();
  }

  const double number = writes_impl::NumberOf(request);
  bool inRange = true;
  if (written->GetDataType() == kTagTypeAnalog) {
    inRange = written->IsInRange(number);
    if (inRange) written->SetHistoryKey(frame.Now());
  }

  if (logAsOperator && frame.m_alarms.eventLogging != 0)
    LogOperatorWrite(frame, *written, request, number, inRange);

  // The value as the store takes it: a field code other than 0 always carries a number.
  TagWriteValue value{};
  if (textValue) {
    value.text = request.value.text;
  } else if (code == kFieldValue && written->GetDataType() == kTagTypeDigital) {
    value.digital = request.value.digital;
  } else {
    value.analog = number;
  }
  // Digital requests against a tag that takes numbers (whole-number analog records included).
  if (code == kFieldValue && written->GetDataType() == kTagTypeDigital && request.type != kWriteTypeDigital) {
    value.digital = number != 0 ? 1 : 0;
  }

  if (written->GetKind() == kTagKindRemote && !fromNetwork) {
    NetworkValue net{};
    if (textValue) {
      net.text = value.text;
    } else if (code == kFieldValue && written->GetDataType() == kTagTypeDigital) {
      net.digital = value.digital != 0 ? 1 : 0;
    } else {
      net.analog =
          code >= kFieldFirstBit ? writes_impl::MergeIntoValue(written->GetValue(), code, number) : number;
    }
    frame.RunTime().NetQueuePointWrite(*written, code, net);
    return 0;
  }

  if (written->GetKind() == kTagKindDevice && (code == kFieldValue || code >= kFieldFirstBit)) {
    DeviceValue device{};
    if (textValue) {
      device.text = written->SetWriteBuffer(value.text);
    } else if (code == kFieldValue && written->GetDataType() == kTagTypeDigital) {
      device.digital = value.digital != 0 ? 1 : 0;
    } else {
      double v = number;
      if (code >= kFieldFirstBit) v = writes_impl::MergeIntoValue(written->GetValue(), code, number);
      device.analog = frame.ScaleRawValue(*written, v, true);
    }
    const bool simulated = frame.ioSimulated != 0;
    if (!simulated || written->KeepsWrittenValue()) {
      if (inRange) frame.m_devices.devices->WriteTagToDevice(*written, device);
      // The tag changes when the driver reports the new value.
      if (!written->KeepsWrittenValue()) return 0;
    } else {
      written->SetStatus(kTagStatusGood);
    }
  }

  if (code == kFieldValue || written->GetDataType() == kTagTypeText) {
    StoreTagValue(frame, *written, code, value, kStoreEngineering, request.status);
    if (fromNetwork && code == kFieldValue && written->GetStatus() != status) {
      written->SetStatus(status);
      if (!written->IsQueued()) frame.QueueTagChange(written, false);
    }
  } else {
    // The limit check compares the tag's value after the write with the one before it (a bit, byte or word
    // write changes it; a limit or enable write does not).
    const double old = written->GetValue();
    if (code == kFieldLogBand) {
      if (StoreTagValue(frame, *written, code, value, kStoreEngineering, request.status) &&
          written->GetLogEnabled() != 0 && written->GetLogMark() != 0) {
        frame.RunTime().LogTagValue(*written, false);
      }
    } else if (code == kFieldLogEnbl) {
      value.analog = static_cast<double>(SaturateToInt32(number));
      if (StoreTagValue(frame, *written, code, value, kStoreEngineering, request.status) &&
          written->GetLogMark() != 0) {
        frame.RunTime().LogTagValue(*written, SaturateToInt32(number) == 0);
      }
    } else if (StoreTagValue(frame, *written, code, value, kStoreEngineering, request.status)) {
      frame.Alarms().CheckPointAlarms(*written, written->GetValue(), true, old);
    }
  }
  if (alias) StoreTagValue(frame, *alias, code, value, kStoreEngineering, request.status);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Store paths

bool TagWriteModule::StoreTagValue(CMainFrame& frame, CTag& tag, int32_t fieldCode,
                                   const TagWriteValue& value, int32_t storeMode, int32_t status) {
  const bool readOnly = tag.IsReadOnly();
  if (storeMode == kStoreFromDriver && readOnly) tag.ClearReadOnly();
  bool changed = false;
  const int32_t type = fieldCode != kFieldValue ? kTagTypeAnalog : tag.GetDataType();
  if (type == kTagTypeDigital) {
    changed = ApplyTagValue(frame, tag, fieldCode, value.digital != 0 ? 1.0 : 0.0, status);
  } else if (type == kTagTypeAnalog) {
    double v = value.analog;
    if (fieldCode == kFieldValue && storeMode != kStoreEngineering) {
      tag.SetRawValue(v);  // the device's own form, kept before the conversion
      v = frame.ConvertRawValue(tag, v);
    }
    changed = ApplyTagValue(frame, tag, fieldCode, v, status);
  } else if (value.text != nullptr) {
    // The tag keeps at most its text length: a longer text whose kept part is the same is no change.
    const CTag& holder = tag.GetRedirectTarget() ? *tag.GetRedirectTarget() : tag;
    std::u16string_view text(value.text);
    const size_t length = static_cast<size_t>(std::max(holder.GetStringLength(), 0));
    if (text.size() > length) text = text.substr(0, length);
    if (std::u16string_view(tag.GetText()) != text && tag.SetText(value.text)) {
      frame.QueueTagChange(&tag, true);
      changed = true;
    }
  }
  if (storeMode == kStoreFromDriver && readOnly) tag.SetReadOnly();
  return changed;
}

bool TagWriteModule::ApplyTagValue(CMainFrame& frame, CTag& tag, int32_t fieldCode, double value,
                                   int32_t status) {
  if (tag.GetKind() == kTagKindMemory && tag.GetValue(fieldCode) == value && tag.GetStatus() == status)
    return false;
  const double old = tag.GetValue();
  bool changed = tag.SetValue(value, fieldCode);
  if (fieldCode == kFieldValue && tag.IsInteger()) value = tag.GetValue();
  // A read-only tag that refused the value keeps its status too (a calculated point stays bad when
  // the operator writes it).
  if (fieldCode == kFieldValue && tag.GetStatus() != status && !tag.IsReadOnly()) {
    tag.SetStatus(status);
    changed = true;
  }
  // A memory tag that refused the store (read-only) did not change.
  if (!changed && tag.GetKind() == kTagKindMemory) return false;
  IRunTimeServices& seams = frame.RunTime();
  if (fieldCode == kFieldValue) seams.CheckLogDeadband(tag);  // a sub-field store leaves the value as it was
  seams.WriteRetentiveValue(tag, fieldCode, fieldCode == kFieldValue ? value : tag.GetValue(fieldCode));
  frame.Alarms().CheckAlarmsOnChange(tag, fieldCode, fieldCode == kFieldValue ? value : tag.GetValue(), old);
  frame.QueueTagChange(&tag, true);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Messages

platform::LResult TagWriteModule::OnWriteTag(CMainFrame& frame, platform::WParam logAsOperator,
                                             platform::LParam lParam) {
  TagWriteRequest* request = reinterpret_cast<TagWriteRequest*>(lParam);
  if (!request || platform::messageFromOtherProcess()) return 0;
  WriteTag(frame, *request, logAsOperator != 0, false, 0);
  FreeTagWriteRequest(request);
  return 0;
}

platform::LResult TagWriteModule::OnWriteTags(CMainFrame& frame, platform::WParam wParam,
                                              platform::LParam lParam) {
  int32_t count = static_cast<int32_t>(wParam);
  const bool log = count == -1;
  if (count <= 0) count = 1;
  if (lParam == kPointXchgParam) {
    // One record, taken from a snapshot so that the writer in the other process cannot change it while
    // it is checked; only the found word is answered.
    const std::span<uint8_t> map = frame.m_requests.ExchangeBytes();
    if (map.size() < kPointXchgMapSize) return 0;
    PointXchgSnapshot snapshot;
    std::copy_n(map.begin(), snapshot.size(), snapshot.begin());
    const PointXchgRecord record = DecodePointXchgRecord(snapshot);
    const std::u16string text = ReadPointXchgText(snapshot);
    TagWriteRequest request;
    request.id = record.id;
    request.fieldCode = record.fieldCode;
    request.type = record.type;
    // The map's status word is what the peer's read before the write left there (a quality code, 1 for
    // good), not a tag status: the write sets the value alone, and the tag's status follows it as for
    // any operator write.
    if (record.type == kWriteTypeText) {
      request.fieldCode = kFieldValue;
      request.value.text = text.c_str();
    } else if (record.type == kWriteTypeDigital) {
      request.value.digital = record.DigitalValue();
    } else {
      request.value.analog = record.AnalogValue();
    }
    WriteTag(frame, request, log, false, 0);
    EncodePointXchgFound(map, request.found);
    return 0;
  }
  // Arrays of records are addresses of this process.
  if (platform::messageFromOtherProcess()) return 0;
  TagWriteRequest* requests = reinterpret_cast<TagWriteRequest*>(lParam);
  if (!requests) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (requests[i].type == kWriteTypeText) requests[i].fieldCode = kFieldValue;
    WriteTag(frame, requests[i], log, false, 0);
  }
  return 0;
}

platform::LResult TagWriteModule::OnWriteTagsByName(CMainFrame& frame, platform::WParam wParam,
                                                    platform::LParam lParam) {
  TagWriteRequest* requests = reinterpret_cast<TagWriteRequest*>(lParam);
  if (!requests || lParam == kPointXchgParam || platform::messageFromOtherProcess()) return 0;
  int32_t count = static_cast<int32_t>(wParam);
  if (count <= 0) count = 1;
  CTagDatabase* database = frame.TagDatabase();
  for (int32_t i = 0; i < count; ++i) {
    if (requests[i].name == nullptr) return 0;
    int32_t id = -1;
    int32_t code = -1;
    if (database && database->ParseReference(requests[i].name, &id, &code)) {
      requests[i].id = id;
      requests[i].fieldCode = code;
    }
  }
  return OnWriteTags(frame, static_cast<platform::WParam>(count), lParam);
}

platform::LResult TagWriteModule::OnEnterValue(CMainFrame& frame, platform::LParam lParam) {
  const ValueEntryRequest* entry = reinterpret_cast<const ValueEntryRequest*>(lParam);
  CTagDatabase* database = frame.TagDatabase();
  if (!entry || !database || platform::messageFromOtherProcess()) return 0;
  CTag* tag = database->GetTag(entry->tagId);
  if (!tag) return 0;
  const platform::WindowId owner = frame.GetSafeHwnd();
  frame.m_panels.keypadActive = 1;
  TagWriteRequest* request = nullptr;
  std::vector<char16_t> text;  // the text keypad's buffer; the text request points into it until it is sent
  if (tag->GetDataType() == kTagTypeDigital) {
    double value = tag->GetValue();
    CBooleanEntryDialog dialog(owner, entry->prompt, nullptr, nullptr, &value);
    if (dialog.DoModal() == platform::kIdOk)
      request = NewTagWriteDiscrete(entry->tagId, kFieldValue, SaturateToInt32(value));
  } else if (tag->GetDataType() == kTagTypeAnalog) {
    double value = tag->GetValue();
    CNumericKeypadDialog keypad(owner, entry->prompt, &value, entry->minimum, entry->maximum, kRadixDecimal);
    if (keypad.DoModal() == platform::kIdOk) request = NewTagWriteAnalog(entry->tagId, kFieldValue, value);
  } else {
    // Room for the tag's text and the terminating zero.
    const int32_t size = std::max<int32_t>(tag->GetStringLength(), 0) + 1;
    text.assign(static_cast<size_t>(size), 0);
    const std::u16string_view current = tag->GetText() ? std::u16string_view(tag->GetText()) : std::u16string_view();
    current.copy(text.data(), std::min(current.size(), text.size() - 1));
    CAlphaKeypadDialog keypad(owner, entry->prompt, text.data(), size);
    keypad.SetPassword(entry->password != 0);
    if (keypad.DoModal() == platform::kIdOk) request = NewTagWriteText(entry->tagId, kFieldValue, text.data());
  }
  frame.m_panels.keypadActive = 0;
  if (request) frame.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
  return 0;
}

}  // namespace hmi
