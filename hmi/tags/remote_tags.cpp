// The tag database's operations of the panel network: placeholders for the other panels' tags, the
// registration list, the update records and the system tags as records.
#include "hmi/tags/remote_tags.h"

#include <algorithm>
#include <mutex>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/base/text_helpers.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_file_loader.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {
namespace remote_tags_impl {

// The system-error log of the main window (the message boxes' logger), when one is installed.
void LogAsSystemError(std::u16string_view text) {
  // The setter returns the logger it replaces, so the current one is read by installing null and
  // putting it straight back. It has to be back in place before it is called.
  SystemErrorLogger logger = SetSystemErrorLogger(nullptr);
  SetSystemErrorLogger(logger);
  if (logger) logger(text, nullptr, 0, kMessageBoxLogLevel);
}

// Guards g_log alone and is not held while a sink runs.
std::mutex g_logMutex;
// Empty means that refusals go to the system-error log.
NetworkUpdateLog g_log;

// The sink is copied under the lock and called after the lock is released. A sink may therefore
// call SetNetworkUpdateLog itself without deadlocking on the non-recursive mutex, and the copy
// stays valid if the sink is replaced meanwhile.
void Log(std::u16string_view text) {
  NetworkUpdateLog log;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    log = g_log;
  }
  if (log) log(text); else LogAsSystemError(text);
}

// A field as a C `long` reads it from its start.
int32_t Number(std::u16string_view field) { return platform::parseInt32(field).value; }

// A tag without a name gives an empty view. The view borrows the tag's own characters, so it must
// not be used after the name changes.
std::u16string_view NameOf(const CTag& tag) {
  const char16_t* name = tag.GetName();
  return name ? std::u16string_view(name) : std::u16string_view();
}

}  // namespace remote_tags_impl

using namespace remote_tags_impl;

// ---- Update records ------------------------------------------------------------------------------------

NetworkUpdateRefusal ParseUpdateRecord(std::u16string_view text, NetworkUpdateRecord& record) {
  // Clears what an earlier record may have left, so an early return hands back defaults for the
  // fields not reached.
  record = NetworkUpdateRecord{};
  // The fields before the value: kind, ignored, field code, tag index, read-only, data type, text length.
  static constexpr std::u16string_view kFieldNames[] = {u"kind",      u"ignored",   u"field code", u"tag index",
                                                        u"read-only", u"data type", u"text length"};
  size_t at = 0;
  int32_t numbers[7] = {};
  for (size_t i = 0; i < 7; ++i) {
    const size_t comma = text.find(u',', at);
    const std::u16string_view field = text.substr(at, comma == std::u16string_view::npos ? text.size() - at : comma - at);
    numbers[i] = Number(field);
    if (i == 0) {
      record.kind = numbers[0];
      // Another kind counts as accepted, not refused, even when nothing follows its number. The
      // caller has to test `kind` before it uses the other fields.
      if (record.kind != kUpdateRecordKindValue) return {};
    }
    // The refusal names the field at which the text ran out: "2,0,0,17" stops at "tag index" with
    // the value "17".
    if (comma == std::u16string_view::npos) {
      // The record ends inside its numbers: it has no value.
      return {kTextUpdateNoValue, std::u16string(kFieldNames[i]), std::u16string(field)};
    }
    // After the seventh round this is the start of the value. It may equal the text's length,
    // which find and substr accept, and the value is then empty.
    at = comma + 1;
  }
  record.fieldCode = numbers[2];
  record.tagIndex = numbers[3];
  record.readOnly = numbers[4];
  record.dataType = numbers[5];
  record.textLength = numbers[6];
  // In "2,0,0,17,0,1,0,3.5,0" the value is "3.5" and the status 0. A plain comma ends the value,
  // so text values must carry theirs in encoded form.
  const size_t end = text.find(u',', at);
  const std::u16string_view value = end == std::u16string_view::npos ? text.substr(at) : text.substr(at, end - at);
  record.value.assign(value.substr(0, std::min(value.size(), kUpdateValueChars)));
  record.status = end == std::u16string_view::npos ? kTagStatusNoValueYet : Number(text.substr(end + 1));
  // The record is already filled when these checks refuse it, so only the returned refusal tells
  // whether its contents may be used.
  if (record.dataType < kTagTypeDigital || record.dataType > kTagTypeText)
    return {kTextUpdateDataType, std::u16string(kFieldNames[5]), platform::toText(record.dataType)};
  if (record.textLength < 0 || record.textLength > kUpdateMaxTextLength)
    return {kTextUpdateTextLength, std::u16string(kFieldNames[6]), platform::toText(record.textLength)};
  return {};
}

// An empty field is shown as a pair of quotes, so the log line does not have a gap where the value
// belongs.
std::u16string FormatUpdateRefusal(int64_t number, const NetworkUpdateRefusal& refusal) {
  const std::u16string value = refusal.value.empty() ? std::u16string(u"\"\"") : refusal.value;
  return platform::formatText(TagMessageText(kTextUpdateRecordRefused), number, refusal.field, value, TagMessageText(refusal.reasonId));
}

NetworkUpdateLog SetNetworkUpdateLog(NetworkUpdateLog log) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  // After the swap the parameter holds the previous sink, which goes back to the caller for a
  // later restore.
  std::swap(g_log, log);
  return log;
}

// Walks the zero-terminated records up to an empty one or to `count` characters, whichever comes
// first; a last record that runs up to `count` without its zero is still applied. The result is 1
// whether or not records were refused or skipped.
int32_t CTagDatabase::ApplyNetworkUpdates(const char16_t* records, size_t count) {
  if (records == nullptr) return 1;
  size_t at = 0;
  int64_t number = 0;
  while (at < count && records[at] != 0) {
    size_t end = at;
    while (end < count && records[end] != 0) ++end;
    const std::u16string_view text(records + at, end - at);
    at = end + 1;
    ++number;

    NetworkUpdateRecord record;
    // A refused record is logged with its position, and the walk goes on with the next one.
    if (const NetworkUpdateRefusal refusal = ParseUpdateRecord(text, record)) {
      Log(FormatUpdateRefusal(number, refusal));
      continue;
    }
    if (record.kind != kUpdateRecordKindValue) continue;
    CTag* tag = GetTag(record.tagIndex);
    // A record whose index yields no tag is skipped without a log line.
    if (tag == nullptr) continue;

    // Only a record for the value itself brings the tag's attributes; one for another field leaves
    // type and status alone. The type has to be set before the branches below, which choose the
    // parser by it. An indexed tag is marked good whatever status the record carries.
    if (record.fieldCode == kFieldValue) {
      tag->SetReadOnlyFlag(record.readOnly);
      tag->SetDataType(record.dataType);
      tag->SetId(record.tagIndex);
      tag->SetStatus(tag->IsIndexed() ? kTagStatusGood : record.status);
    }
    // The panel network is the tag's source: its values are stored whatever the read-only flag says
    // (the flag guards the operator's writes).
    const int32_t readOnly = tag->IsReadOnly() ? 1 : 0;
    // Lifted just for the store and put back at the end of the round. The saved flag was read
    // after the record's own flag was applied, so a newly arrived flag survives.
    tag->SetReadOnlyFlag(0);
    // Fields other than the value are numeric for every data type, a text tag included.
    if (record.fieldCode != kFieldValue || tag->GetDataType() == kTagTypeAnalog) {
      tag->SetValue(platform::parseDouble(record.value).value, record.fieldCode);
    } else if (tag->GetDataType() == kTagTypeDigital) {
      tag->SetValue(static_cast<double>(Number(record.value)));
    } else if (tag->GetDataType() == kTagTypeText) {
      std::u16string textValue = record.value;
      // Decoding works in place on a copy and comes after the record was split, so a decoded
      // separator cannot be taken for a field boundary.
      DecodeSeparators(textValue.data());
      tag->SetText(textValue.c_str(), true, record.textLength);
    }
    tag->SetReadOnlyFlag(readOnly);
  }
  return 1;
}

// ---- Placeholders and registration ---------------------------------------------------------------------

int32_t CTagDatabase::CreateRemotePlaceholders(std::u16string_view ownNode) {
  // Adds a waiting tag for each entry of the other nodes that the table lacks, and returns how
  // many were made. Nodes whose name starts with a dot and the panel's own node, compared without
  // regard to case, are passed over. Without a directory nothing is added, but the ids are still
  // renumbered.
  int32_t made = 0;
  if (nodeDirectory_ != nullptr) {
    for (int32_t n = 0; n < nodeDirectory_->GetNodeCount(); ++n) {
      const std::u16string node = nodeDirectory_->GetNodeName(n);
      if (!node.empty() && node.front() == u'.') continue;
      if (EqualNoCase(node, ownNode)) continue;
      std::u16string entry;
      for (int32_t t = 0; nodeDirectory_->GetNodeTagName(n, t, entry); ++t) {
        // The colon is searched for behind the node name and its dot, so "P2" with "Level:HiLmt"
        // gives "P2.Level". Entries that differ only in their suffix share one name, and the
        // look-up below keeps them from being inserted twice.
        std::u16string name = node + u'.' + entry;
        // A sub-field suffix (":HiLmt") of the entry is not part of the tag's name.
        if (const size_t colon = name.find(u':', node.size() + 1); colon != std::u16string::npos) name.resize(colon);
        if (FindTag(name) != nullptr) continue;
        auto tag = std::make_unique<CTag>(std::u16string_view(name));
        tag->SetKind(kTagKindRemote);
        // A provisional type: the first value record for the tag replaces it in
        // ApplyNetworkUpdates.
        tag->SetDataType(kTagTypeDigital);
        tag->SetAlarmGroupName(kRootAlarmGroupName.data());
        tag->SetStatus(kTagStatusRemoteWaiting);
        InsertTag(std::move(tag));
        ++made;
      }
    }
  }
  // Ids are indexes: tags after an inserted placeholder have moved.
  for (int32_t i = 0; i < GetCount(); ++i) TagAt(i)->SetId(i);
  return made;
}

// Writes one zero-terminated record per tag and returns the number of characters written, zeros
// included, although the buffer's size is given in bytes.
int32_t CTagDatabase::BuildNetworkRegistration(char16_t* buffer, int32_t sizeBytes,
                                               const NetworkRegistrationNames& names, platform::WindowId owner) {
  if (buffer == nullptr || sizeBytes < int32_t(sizeof(char16_t))) return 0;
  if (GetCount() == 0) {
    buffer[0] = 0;
    return 0;
  }
  int64_t written = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    CTag* tag = TagAt(i);
    const std::u16string_view name = NameOf(*tag);
    std::u16string record;
    if (tag->GetKind() == kTagKindRemote) {
      // Splits at the first dot only: "P2.Tank.Level" gives node "P2" and tag "Tank.Level". A
      // remote tag without a dot has no node and is left out.
      const size_t dot = name.find(u'.');
      if (dot == std::u16string_view::npos) continue;
      record = platform::formatText(u"%ld,%s,%s,%d,0,0", 1, name.substr(0, dot), name.substr(dot + 1), i);
    } else if (IsSystemTagName(name)) {
      record = platform::formatText(u"%ld,.,%s,%d,0,0", 1, name, i);
    } else {
      record = platform::formatText(u"%ld,%s,%s,%d,0,0", 1, names.nodeName, name, i);
      // From here on the tag counts as remote and waits for a value from the network, so
      // MarkRemoteTagsUnknown covers it as well.
      if (names.takeOver) {
        tag->SetKind(kTagKindRemote);
        tag->SetStatus(kTagStatusRemoteWaiting);
      }
    }
    const int64_t length = int64_t(record.size());
    // Room is required for the record and four more characters, one of them its zero, so at least
    // three stay free behind it. A first record of 20 characters thus needs 2 * (0 + 20 + 4) = 48
    // bytes. The 64-bit arithmetic keeps the product from overflowing.
    if (int64_t(sizeBytes) < int64_t(sizeof(char16_t)) * (written + length + 4)) {
      ShowMessageText(owner, platform::formatText(TagMessageText(kTextRegistrationBufferFull), 64),
                      platform::kMessageBoxOk | platform::kMessageBoxIconStop, false);
      // The records written so far stay valid and are covered by the returned length; the
      // remaining tags are not registered.
      break;
    }
    std::copy(record.begin(), record.end(), buffer + written);
    written += length;
    buffer[written++] = 0;
  }
  return int32_t(written);
}

// Only the status changes; the last value stays in the tag.
void CTagDatabase::MarkRemoteTagsUnknown() {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TagAt(i)->GetKind() == kTagKindRemote) TagAt(i)->SetStatus(kTagStatusRemoteWaiting);
}

// The count precedes the records, so the table is walked twice with the same name test; the two
// tests must stay alike or the count will not match what follows.
void CTagDatabase::WriteSystemTags(CProjectFileWriter& writer, bool networking) {
  int32_t count = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (IsSystemTagName(NameOf(*TagAt(i)))) ++count;
  writer.WriteInt(count);
  writer.WriteText(u"\r\n");
  for (int32_t i = 0; i < GetCount(); ++i) {
    CTag* tag = TagAt(i);
    if (!IsSystemTagName(NameOf(*tag))) continue;
    tag->NormaliseKinds();
    // This changes the live tags, not just what is written: they become memory tags without
    // address or status, and it has to happen before Write.
    if (networking) {
      tag->SetKind(kTagKindMemory);
      if (tag->GetAddress() != nullptr && *tag->GetAddress() != 0) tag->SetAddress(u"");
      tag->ClearStatus();
    }
    tag->Write(writer);
    writer.WriteText(u"\r\n");
  }
}

}  // namespace hmi
