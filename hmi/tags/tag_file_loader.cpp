// Loading the tag file into the tag database, the published tag list, and the start-up steps that work
// on the loaded table.
#include "hmi/tags/tag_file_loader.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace tag_file_loader_impl {

struct BuiltInText {
  uint32_t id;
  std::u16string_view text;
};

// Used when the text library does not hold a text (tests, a damaged installation).
constexpr BuiltInText kBuiltInTexts[] = {
    {kTextTagFileNotOpened, u"The tag database file cannot be opened."},
    {kTextTagFileBadVersion, u"The tag file %s is damaged or has an unknown version (%d)."},
    {kTextNoTags, u"The tag database holds no tags. The project cannot run."},
    {kTextDuplicateTag, u"The tag %s is defined twice. The project cannot run."},
    {kTextTagCountTooLarge, u"The tag file %s declares %d tags, more than its %I64u bytes can hold."},
    {kTextTagFileTextFormat, u"The tag file %s has the description format %d; only 0 and 1 are known."},
};

// The first tag of the block: the block starts with the count, padded to the tags' alignment.
constexpr size_t kTagBlockHeader = std::max(sizeof(int64_t), alignof(CTag));

template <class... A>
std::u16string Format(uint32_t id, const A&... args) {
  return platform::formatText(TagMessageText(id), args...);
}

void ShowStop(platform::WindowId owner, std::u16string_view text) {
  ShowMessageText(owner, text, platform::kMessageBoxOk | platform::kMessageBoxIconStop, false);
}

// Bytes of the file that was opened, or 0 when its size cannot be had.
uint64_t FileSize(const CProjectFile& file) {
  platform::File f;
  uint64_t size = 0;
  if (!f.open(platform::PathArg(file.OpenedPath()), platform::FileAccess::Read,
              platform::Disposition::OpenExisting))
    return 0;
  if (!f.size(&size)) return 0;
  return size;
}

// The first eight code units of a name, folded as CompareNoCase folds them, four to a word with the first
// one highest: comparing the words compares those code units in CompareNoCase's order. A shorter name is
// filled with zeros, which sort first as its terminator does.
struct NameKey {
  uint64_t high = 0;
  uint64_t low = 0;
};

NameKey KeyOf(std::u16string_view name) {
  uint64_t units[8] = {};
  for (size_t i = 0; i < 8 && i < name.size(); ++i) units[i] = FoldNameChar(name[i]);
  return {units[0] << 48 | units[1] << 32 | units[2] << 16 | units[3],
          units[4] << 48 | units[5] << 32 | units[6] << 16 | units[7]};
}

// A tag of the block with what the sort and the published list need of it, kept beside the tags: these
// are read in table order, and the tags of a large block lie far apart in memory.
struct NamedTag {
  NameKey key;
  const char16_t* name;
  CTag* tag;
  uint32_t length;  // code units of the name
  int32_t dataType;
  bool published;
};

// CompareNoCase(a.name, b.name) < 0: the keys, then (for names equal in their first eight code units) what
// follows them. A name that ends within the eight has a zero there, so equal keys mean both end there.
bool NameLess(const NamedTag& a, const NamedTag& b) {
  if (a.key.high != b.key.high) return a.key.high < b.key.high;
  if (a.key.low != b.key.low) return a.key.low < b.key.low;
  return CompareNoCase(a.name + std::min<uint32_t>(a.length, 8), b.name + std::min<uint32_t>(b.length, 8)) < 0;
}

// The published list of the tags that `each` gives in table order: each(fn) calls fn(name, data type)
// for every published tag. Null when the list has no block (nothing to publish, or too large).
template <class Each>
std::unique_ptr<CTagDatabaseInfoBlock> MakeInformationBlock(PublishMode mode, const Each& each) {
  // The name area is counted from the published tags themselves.
  int32_t published = 0;
  int64_t nameBytes = 0;
  each([&](std::u16string_view name, int32_t) {
    ++published;
    nameBytes += 2 * (int64_t(name.size()) + 1);
  });
  if (CTagDatabaseInfoBlock::BlockSize(published, nameBytes) == 0) return nullptr;
  auto block = std::make_unique<CTagDatabaseInfoBlock>(published, uint32_t(nameBytes), mode);
  if (!block->IsToBeFilled()) return block;
  int32_t entry = 0;
  each([&](std::u16string_view name, int32_t type) {
    block->SetName(entry, name);
    block->SetType(entry, type);
    ++entry;
  });
  block->Finish();
  return block;
}

}  // namespace tag_file_loader_impl

std::u16string TagMessageText(uint32_t textId) {
  if (CStringTable::IsLoaded()) {
    std::u16string_view text = CStringTable::Get(textId);
    if (!text.empty()) return std::u16string(text);
  }
  for (const tag_file_loader_impl::BuiltInText& t : tag_file_loader_impl::kBuiltInTexts)
    if (t.id == textId) return std::u16string(t.text);
  return {};
}

bool TagStartupHost::IsIoSimulated() { return CAppSettings::IsIoSimulated() != 0; }

std::u16string TagStartupHost::GetTagsFilePath() { return CProjectPaths::GetTagsFile(); }

// ---- Loading -----------------------------------------------------------------------------------------

CTagDatabase::LoadResult CTagDatabase::LoadTags(CProjectFile& file, const LoadOptions& options) {
  LoadResult result;
  Clear();
  const std::u16string fileName = file.OpenedPath();
  auto fail = [&](uint32_t id, std::u16string text) {
    Clear();
    // The HMI's own list says that there are no tags rather than keep the last project's.
    if (options.publish == PublishMode::kOwner) PublishInformation(PublishMode::kOwner);
    result.ok = false;
    result.textId = id;
    result.message = std::move(text);
    tag_file_loader_impl::ShowStop(options.owner, result.message);
    return result;
  };

  if (!file.IsOpen()) return fail(kTextTagFileNotOpened, tag_file_loader_impl::Format(kTextTagFileNotOpened));

  int32_t version = 0;
  file.ReadInt(version);
  result.version = version;
  if (!file.IsGood() || version < kOldestTagFileVersion)
    return fail(kTextTagFileBadVersion,
                tag_file_loader_impl::Format(kTextTagFileBadVersion, fileName, version));

  // The description format: one raw byte of the binary form (the text form has none).
  uint8_t descriptionFormat = 0;
  if (version >= 301 && !file.IsTextMode()) {
    if (!file.ReadBytes(&descriptionFormat, 1))
      return fail(kTextTagFileBadVersion,
                  tag_file_loader_impl::Format(kTextTagFileBadVersion, fileName, version));
  }
  result.descriptionFormat = descriptionFormat;

  int32_t count = 0;
  file.ReadInt(count);
  result.count = count;
  // A count token that is no number (however long) is named by its line: the version before it was fine.
  if (file.IsTextMode() && (file.State() & kStateFormatError) != 0) {
    const CTagRecordError error{u"count", platform::toText(count), kTextTagItemDamaged};
    return fail(kTextTagFileLineRefused, FormatTagFileLineError(fileName, file.ItemLine(), error));
  }
  if (!file.IsGood())
    return fail(kTextTagFileBadVersion,
                tag_file_loader_impl::Format(kTextTagFileBadVersion, fileName, version));
  if (descriptionFormat > 1)
    return fail(kTextTagFileTextFormat,
                tag_file_loader_impl::Format(kTextTagFileTextFormat, fileName, int32_t(descriptionFormat)));

  // Every record takes some bytes of the file: a count the file cannot hold is refused before anything
  // is allocated for it.
  const uint64_t fileSize = tag_file_loader_impl::FileSize(file);
  const uint64_t smallest = file.IsTextMode() ? kMinTextTagRecordBytes : kMinBinaryTagRecordBytes;
  const uint64_t blockBytes =
      tag_file_loader_impl::kTagBlockHeader + uint64_t(count < 0 ? 0 : count) * sizeof(CTag);
  if (count < 0 || uint64_t(count) > fileSize / smallest || blockBytes > std::numeric_limits<uint32_t>::max())
    return fail(kTextTagCountTooLarge,
                tag_file_loader_impl::Format(kTextTagCountTooLarge, fileName, count, fileSize));

  tagBlockMemory_ = CMemoryPool::Alloc(size_t(blockBytes));
  *static_cast<int64_t*>(tagBlockMemory_) = count;
  tagBlock_ =
      reinterpret_cast<CTag*>(static_cast<uint8_t*>(tagBlockMemory_) + tag_file_loader_impl::kTagBlockHeader);

  // Each tag is made right before its record is read into it, while its memory is still in the cache (a
  // large block made whole first and read into afterwards is fetched from memory twice). What the sort
  // and the published list need of it is taken then too.
  using tag_file_loader_impl::NamedTag;
  std::vector<NamedTag> named;
  named.reserve(size_t(count));
  totals_ = CTagReadTotals{};
  for (int32_t i = 0; i < count; ++i) {
    CTag& tag = *new (tagBlock_ + i) CTag();
    tagBlockCount_ = i + 1;
    CTagRecordError error;
    if (!tag.ReadRecord(file, descriptionFormat, options.ioSimulated, &totals_, &error))
      return fail(kTextTagRecordRefused, FormatTagRecordError(fileName, i, error));
    tag.NormaliseKinds();
    const std::u16string_view name(tag.GetName());
    named.push_back({tag_file_loader_impl::KeyOf(name), name.data(), &tag, uint32_t(name.size()),
                     tag.GetDataType(), tag.IsPublished()});
  }

  // Into the table: a stable sort by name gives the order that inserting the tags one by one would (the
  // order of CTag::IsLess, without its type check: every item here is a tag of the block).
  std::stable_sort(named.begin(), named.end(), tag_file_loader_impl::NameLess);
  items_.reserve(size_t(count));
  for (const NamedTag& n : named) items_.push_back(n.tag);
  // Each tag's id is its index from now on (the start-up looks system tags up by id before it binds).
  for (size_t j = 0; j < items_.size(); ++j) static_cast<CTag*>(items_[j])->SetId(int32_t(j));

  infoBlock_.reset();
  infoBlock_ = tag_file_loader_impl::MakeInformationBlock(options.publish, [&](const auto& publish) {
    for (const NamedTag& n : named)
      if (n.published) publish(std::u16string_view(n.name, n.length), n.dataType);
  });
  result.ok = true;
  return result;
}

void CTagDatabase::PublishInformation(PublishMode mode) {
  infoBlock_.reset();
  infoBlock_ = tag_file_loader_impl::MakeInformationBlock(mode, [&](const auto& publish) {
    for (CSortableItem* item : items_) {
      const CTag* tag = static_cast<CTag*>(item);
      if (tag->IsPublished()) publish(std::u16string_view(tag->GetName()), tag->GetDataType());
    }
  });
}

// ---- Start-up steps
// ----------------------------------------------------------------------------------------

bool LoadTagDatabase(TagStartupHost& host, std::unique_ptr<CTagDatabase>& database) {
  database = std::make_unique<CTagDatabase>();
  database->SetLocalNodeName(host.GetLocalNodeName());
  const std::u16string path = host.GetTagsFilePath();
  CProjectFile file(path);
  CTagDatabase::LoadOptions options;
  options.ioSimulated = host.IsIoSimulated();
  options.publish = PublishMode::kOwner;
  options.owner = host.GetMessageOwner();
  const CTagDatabase::LoadResult loaded = database->LoadTags(file, options);
  bool ok = loaded.ok;
  if (database->GetCount() < 1) {
    host.BringToFront();
    tag_file_loader_impl::ShowStop(host.GetMessageOwner(), tag_file_loader_impl::Format(kTextNoTags));
    ok = false;
  }
  database->SetNodeDirectory(host.GetNodeDirectory());
  file.Close();
  return ok;
}

void BindTagsToGroups(TagStartupHost& host, CTagDatabase& database) {
  for (int32_t id : database.BindGroups(&host)) {
    if (CTag* tag = database.GetTag(id)) host.BindIndexedTag(database, *tag);
  }
}

int32_t CheckTagDatabase(TagStartupHost& host, const CTagDatabase& database) {
  std::u16string name;
  if (database.CheckDuplicates(&name)) return 0;
  host.BringToFront();
  tag_file_loader_impl::ShowStop(host.GetMessageOwner(),
                                 tag_file_loader_impl::Format(kTextDuplicateTag, name));
  return 1;
}

void ResolveAliasTags(CTagDatabase& database) {
  for (int32_t i = 0; i < database.GetCount(); ++i) {
    CTag* alias = database.GetTag(i);
    if (alias->GetKind() != kTagKindAlias) continue;
    const std::u16string_view address(alias->GetAddress());
    if (address.empty()) continue;
    CTag* target = database.FindTag(address);
    if (target == nullptr) continue;
    alias->LinkAlias(target, i, target->GetId());
  }
}

}  // namespace hmi
