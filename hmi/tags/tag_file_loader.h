// The start-up steps of the HMI that work on the tag database: loading the tag file, binding tags to
// their groups, checking the table and linking aliases. The main window calls them in its start-up
// sequence; what they need of modules that the main window owns comes through TagStartupHost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/tags/tag_database.h"
#include "platform/window/window.h"

namespace hmi {

// Text ids of the tag file's messages.
inline constexpr uint32_t kTextTagFileNotOpened = 7210;   // the tag file cannot be opened
inline constexpr uint32_t kTextTagFileBadVersion = 7211;  // stream error or version below 300: file, version
inline constexpr uint32_t kTextNoTags = 7213;             // the table holds no tags
inline constexpr uint32_t kTextDuplicateTag = 7214;       // a name occurs twice: the name
inline constexpr uint32_t kTextTagCountTooLarge = 7215;   // file, count, file size in bytes
inline constexpr uint32_t kTextTagFileTextFormat = 7216;  // file, description format
// A refused record names the file, the record, the field and the value: text 7230 (FormatTagRecordError).
inline constexpr uint32_t kTextTagRecordRefused = 7230;
// A damaged item before the first record names the file, its line, the field and the value: text 7235
// (FormatTagFileLineError) with the reason 7232.
inline constexpr uint32_t kTextTagFileLineRefused = 7235;
inline constexpr uint32_t kTextTagItemDamaged = 7232;

// The oldest tag file version the HMI reads.
inline constexpr int32_t kOldestTagFileVersion = 300;
// Bytes that one tag record needs at least: the binary form has twelve 4-byte items before its type part;
// the text form twelve tokens, each of at least one character and a separator (the last one may end the
// file).
inline constexpr uint64_t kMinBinaryTagRecordBytes = 48;
inline constexpr uint64_t kMinTextTagRecordBytes = 23;

// What the start-up steps use of the main window and of modules not in the tag database.
class TagStartupHost : public TagGroupDirectory {
 public:
  // Alarm groups and log groups by name (none by default: every tag lands in no group).
  CAlarmGroup* FindAlarmGroup(std::u16string_view) override { return nullptr; }
  CLogGroup* FindLogGroup(std::u16string_view) override { return nullptr; }
  // The directory of other panels; null while panel networking is off.
  virtual TagNodeDirectory* GetNodeDirectory() { return nullptr; }
  // This panel's local node name from Network.txt ("." when it names none).
  virtual std::u16string GetLocalNodeName() { return u"."; }
  // Device I/O simulated (App.txt).
  virtual bool IsIoSimulated();
  // The path of the tag file (Tags.txt when it exists in the project folder, else Tags.bin).
  virtual std::u16string GetTagsFilePath();
  // Binds an indexed (array) tag once every tag has its id.
  virtual void BindIndexedTag(CTagDatabase& database, CTag& tag) { tag.BindIndexed(&database); }
  // The owner of the message boxes, and bringing the main window (and the active window) to the front
  // before a stopping message.
  virtual platform::WindowId GetMessageOwner() { return platform::kNoWindow; }
  virtual void BringToFront() {}
};

// Start-up step 11604: creates the tag database into `database` (replacing what it held), reads the tag
// file into it with the published list written afresh, and sets the node directory and local node name.
// False (the start-up stops) when the file could not be read or holds no tags (message 7213).
bool LoadTagDatabase(TagStartupHost& host, std::unique_ptr<CTagDatabase>& database);
// Start-up step 11613: ids, alarm groups and log groups, then the indexed tags.
void BindTagsToGroups(TagStartupHost& host, CTagDatabase& database);
// Start-up step 11616: 0 when no name occurs twice; otherwise message 7214 with the name and non-zero.
int32_t CheckTagDatabase(TagStartupHost& host, const CTagDatabase& database);
// Start-up step 11624: links every alias whose address names a tag of the same data type.
void ResolveAliasTags(CTagDatabase& database);

// The text of a message by id with its arguments filled in (the built-in English text when the text
// library lacks it). Used for the tag file's messages.
std::u16string TagMessageText(uint32_t textId);

}  // namespace hmi
