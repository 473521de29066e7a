/*
 * Turns a script file into a linked list of definitions and handles their copying, ordering and
 * release. LoadScriptFile reads two header integers, then has ReadRecord fill one new node at a
 * time and hangs it behind the last one; the panel and application loaders only work out a path
 * and pass it on. The links own nothing: deleting a node leaves its neighbours alive, so a whole
 * list is released by walking it with DeleteScriptDefinitions.
 */
#include "hmi/expressions/script_definitions.h"

#include "hmi/base/paths.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

std::u16string ReadFileString(CProjectFile& file) {
  std::u16string text;
  file.ReadString(text);
  return text;
}

}  // namespace

CScriptDefinition::CScriptDefinition(CScriptDefinition* next, CScriptDefinition* previous)
    : next_(next), previous_(previous) {}

CScriptDefinition::~CScriptDefinition() = default;

bool CScriptDefinition::IsEqual(const CSortableItem& other) const { return this == &other; }

bool CScriptDefinition::IsLess(const CSortableItem& other) const {
  // An item of another type makes the cast give null, and the answer is then false.
  const auto* definition = dynamic_cast<const CScriptDefinition*>(&other);
  return definition != nullptr && Compare(*definition) < 0;
}

int32_t CScriptDefinition::Compare(const CScriptDefinition& other) const {
  const int result = GetName().compare(other.GetName());
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

CScriptDefinition* CScriptDefinition::Clone() const {
  auto* copy = new CScriptDefinition();
  copy->CopyFrom(*this);
  return copy;
}

void CScriptDefinition::CopyFrom(const CScriptDefinition& other) {
  // Set to 1 whatever the source holds, so a copy is marked even when its source was read with
  // mark 0.
  copyMark_ = 1;
  body_ = other.body_;
  name_ = other.name_;
  kind_ = other.kind_;
  hostFlag_ = other.hostFlag_;
  period_ = other.period_;
  triggerExpression_.SetText(other.triggerExpression_.GetText());
  // The links are taken over as they stand: the copy points at the source's neighbours, while they
  // still point at the source.
  next_ = other.next_;
  previous_ = other.previous_;
}

void CScriptDefinition::SetName(const char16_t* name) {
  if (name)
    name_ = std::u16string(name);
  else
    name_.reset();
}

void CScriptDefinition::SetBody(const char16_t* body) {
  if (body)
    body_ = std::u16string(body);
  else
    body_.reset();
}

std::u16string_view CScriptDefinition::GetTriggerText() const {
  const char16_t* text = triggerExpression_.GetText();
  return text ? std::u16string_view(text) : std::u16string_view();
}

void CScriptDefinition::Read(CProjectFile& file) { ReadRecord(file); }

bool CScriptDefinition::ReadRecord(CProjectFile& file) {
  const uint64_t before = file.RemainingBytes();
  int32_t version = 0;
  file.ReadInt(version);
  // Judged right after the version read, so a stream that ends in a later field does not change
  // the answer.
  const bool begun = file.IsOpen() && !file.IsEof() && file.RemainingBytes() != before;
  file.ReadInt(copyMark_);
  name_ = ReadFileString(file);
  file.ReadInt(kind_);
  file.ReadInt(period_);
  file.ReadInt(reserved_);
  file.ReadInt(triggerMode_);
  file.ReadInt(hostFlag_);
  if (hostFlag_ < 0) hostFlag_ = 0;
  // This flag lies ahead of the body, so reading it from a version 301 record would consume the
  // body's item. Such a record has the run flag only.
  if (version >= kScriptRecordWithPersistentFlag) file.ReadInt(persistentFlag_);
  body_ = ReadFileString(file);
  triggerExpression_.SetText(std::u16string_view(ReadFileString(file)));
  if (version >= kScriptRecordWithRunFlag) file.ReadInt(runFlag_);
  next_ = nullptr;
  previous_ = nullptr;
  return begun;
}

CScriptDefinition* LoadScriptFile(std::u16string_view path) {
  if (path.empty()) return nullptr;
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) return nullptr;
  int32_t fileVersion = 0;
  int32_t count = 0;
  file.ReadInt(fileVersion);
  file.ReadInt(count);
  CScriptDefinition* first = nullptr;
  CScriptDefinition* last = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // A count beyond the records makes no empty definitions: a record must begin before the stream ends.
    auto* definition = new CScriptDefinition();
    if (!definition->ReadRecord(file)) {
      // This node was never linked, so it is freed here and the list built so far stays intact.
      delete definition;
      break;
    }
    if (last) {
      last->SetNext(definition);
      definition->SetPrevious(last);
    } else {
      first = definition;
    }
    last = definition;
  }
  file.Close();
  return first;
}

std::u16string PanelScriptFileName(std::u16string_view panelFilePath) {
  constexpr std::u16string_view kSuffix = u"SCR.TXT";
  // "Line7.abc" has 9 characters and keeps 5, giving "LINE7SCR.TXT". A path of four characters or
  // fewer keeps none, which also stops the subtraction from wrapping.
  const size_t keep = panelFilePath.size() > 4 ? panelFilePath.size() - 4 : 0;
  // With the 7 characters of the suffix, 252 kept characters make 259 and pass; 253 make 260 and
  // are refused.
  if (keep + kSuffix.size() > kScriptFileNameBuffer - 1) return {};
  std::u16string name = platform::toUpper(panelFilePath.substr(0, keep));
  name += kSuffix;
  return name;
}

CScriptDefinition* GetPanelScriptFile(std::u16string_view panelFilePath) {
  const std::u16string name = PanelScriptFileName(panelFilePath);
  if (name.empty()) return nullptr;
  return LoadScriptFile(name);
}

CScriptDefinition* LoadApplicationScripts() {
  std::u16string path(GetProjectFolder());
  path += kApplicationScriptFile;
  return LoadScriptFile(path);
}

int32_t CountScriptDefinitions(const CScriptDefinition* first) {
  int32_t count = 0;
  for (const CScriptDefinition* d = first; d; d = d->GetNext()) ++count;
  return count;
}

void DeleteScriptDefinitions(CScriptDefinition* first) {
  while (first) {
    // The link has to be read before the delete, because it lives in the node being destroyed.
    CScriptDefinition* next = first->GetNext();
    delete first;
    first = next;
  }
}

}  // namespace hmi
