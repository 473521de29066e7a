// The class "Web": PublishDocument, PublishDirectory and RollOverDocument, and the choice of template and
// document behind them (publishing.h).
#include "scripts/Morvane/publishing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/panel_path.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"
#include "scripts/Morvane/template_engine.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// PublishTemplateFolder tries the extensions in this order and puts them, spelled as here, into
// the names it looks for and writes, such as "Document.HTML".
constexpr const char16_t* kExtensions[] = {u"HTML", u"HTM", u"XML", u"TXT"};
// One second in file-time units.
constexpr int64_t kOneSecond = 10000000;
// The names that clearing the project's web folder keeps.
constexpr const char16_t* kKeptNames[] = {u"index_source.html", u"document.html", u"document.htm", u"document.txt",
                                          u"AlarmLoggingSS.xsl"};

// What lasts between calls, for every thread that calls the library.
struct PublishState {
  // Guards both members below. It is not recursive, and FolderGuard locks it in its constructor
  // and destructor, so code that holds it must not create or end a guard.
  std::mutex mutex;
  std::vector<std::u16string> published;  // the documents deployed, the latest first
  std::set<std::string> busy;             // the folders being published (canonical keys)
};

PublishState& Publishing() {
  // Built once, on the first call, even when several threads arrive together; each later call
  // gives the same object.
  static PublishState state;
  return state;
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A text of separators alone becomes empty.
std::u16string WithoutTrailingSeparators(std::u16string_view text) {
  while (!text.empty() && IsPathSeparator(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

// The folder above a path (without its last component and the separator before it).
std::u16string Parent(std::u16string_view path) {
  // Trimming comes first, or the cut would only remove a trailing separator: "C:\Web\Docs\" gives
  // "C:\Web", not "C:\Web\Docs". A path without a separator has the empty text as its parent.
  const std::u16string trimmed = WithoutTrailingSeparators(path);
  const size_t cut = trimmed.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : trimmed.substr(0, cut);
}

// Reduces different spellings of one folder to one key, for the busy set and for SameFolder. The
// weakly canonical form also works for a folder that does not exist yet; if it fails, the path is
// tidied as text only.
std::string CanonicalKey(std::u16string_view panelPath) {
  const std::filesystem::path host = platform::resolvePanelPath(WithoutTrailingSeparators(panelPath));
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(host, error);
  if (error) canonical = host.lexically_normal();
  std::string key = canonical.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // Only the letters A to Z are lowered; other bytes stay as they are.
  std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return key;
}

// Marks a folder as being published for the guard's life; Held() is false when another publication has it.
class FolderGuard {
 public:
  explicit FolderGuard(std::u16string_view folder) : key_(CanonicalKey(folder)) {
    std::lock_guard lock(Publishing().mutex);
    // The insertion is test and mark in one step under the lock, so of two threads that want the
    // same folder just one gets it. The other does not wait, but finds Held() false.
    held_ = Publishing().busy.insert(key_).second;
  }
  ~FolderGuard() {
    // A guard that did not get the folder must leave the entry alone, since it belongs to the
    // publication that is still running.
    if (!held_) return;
    std::lock_guard lock(Publishing().mutex);
    Publishing().busy.erase(key_);
  }
  // A copy would erase the same key a second time and could free a folder that someone else has
  // marked since.
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  bool Held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

// Files (not folders) of a pattern, in the order the file system lists them.
std::vector<platform::FindData> Files(const std::u16string& pattern) {
  std::vector<platform::FindData> files = platform::findFiles(pattern);
  std::erase_if(files, [](const platform::FindData& f) { return (f.attributes & platform::kFileAttributeDirectory) != 0; });
  return files;
}

// Raises only a to z, which is enough for the fixed parts of the document names and their
// extensions.
std::u16string UpperText(std::u16string_view text) {
  std::u16string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; });
  return out;
}

// The time-stamped copies of an extension (the single document "Document_qz" is none of them).
std::vector<std::u16string> Copies(const std::u16string& folder, std::u16string_view extension) {
  std::vector<std::u16string> names;
  for (const platform::FindData& f : Files(folder + u"Document_*." + std::u16string(extension))) {
    // The pattern also matches "Document_qz.HTML". Left in, it would sort behind every stamp, as Q
    // comes after the digits, and pass for the latest copy.
    if (!platform::matchesWildcard(f.name, u"Document_qz.*")) names.push_back(f.name);
  }
  return names;
}

// The stamps have a fixed width with the year first, so the order of the texts is also the order
// in time.
bool LessNoCase(const std::u16string& a, const std::u16string& b) { return UpperText(a) < UpperText(b); }

// Without a readable time there is no value. IsSeekTemplateCurrent then answers false and
// IsRollOverDue answers true, so both lean towards starting from the source template.
std::optional<platform::FileTime> LastWrite(std::u16string_view path) {
  platform::FileTime written = 0;
  if (!platform::fileTimes(path, nullptr, nullptr, &written)) return std::nullopt;
  return written;
}

std::u16string StampedName(std::u16string_view extension) {
  const platform::SystemTime now = platform::localNow();
  char text[64];
  // Local time with zeros in front: 5 March 2024, 07:08:09 gives "Document_20240305_070809.HTML".
  // Two names made within the same second are equal.
  std::snprintf(text, sizeof text, "Document_%04u%02u%02u_%02u%02u%02u.", unsigned{now.year}, unsigned{now.month},
                unsigned{now.day}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second});
  return platform::fromUtf8(text) + std::u16string(extension);
}

// Tells whether the seek template can be used again: it must exist, be no older than the template
// it came from, and have been made in the same mode of keeping copies. A file that cannot be read
// counts as not current.
bool IsSeekTemplateCurrent(const std::u16string& seekTemplate, const std::u16string& templatePath,
                           const std::u16string& folder, int32_t keepCopies) {
  if (FileExists(folder + u"NewBuild")) {
    // The marker works once: it is deleted as it is seen, so it forces one new scan and not one at
    // each publication.
    platform::deleteFile(folder + u"NewBuild");
    return false;
  }
  if (!FileExists(seekTemplate) || !FileExists(templatePath)) return false;
  const std::optional<platform::FileTime> templateTime = LastWrite(templatePath);
  const std::optional<platform::FileTime> seekTime = LastWrite(seekTemplate);
  if (!templateTime || !seekTime || *templateTime > *seekTime) return false;
  platform::File file;
  if (!file.open(seekTemplate, platform::FileAccess::Read, platform::Disposition::OpenExisting)) return false;
  // Only the beginning is read, at most 31 bytes, and the view passed on ends at the count
  // actually read.
  char head[32] = {};
  size_t done = 0;
  if (!file.read(head, sizeof head - 1, &done)) return false;
  return ParseSeekOffsets(std::string_view(head, done)).mode == keepCopies;
}

// The template and output of one extension.
struct DocumentFiles {
  std::u16string templatePath;
  std::u16string outputPath;
};

// Decides between starting again from the source template and carrying on with the last output.
// Carrying on is possible only with a current seek template and while no roll-over is due.
DocumentFiles ChooseDocumentFiles(const std::u16string& folder, std::u16string_view extension, int32_t keepCopies,
                                  int32_t period, bool* changed) {
  const std::u16string ext(extension);
  const std::u16string source = folder + u"Document." + ext;
  const std::u16string single = folder + u"Document_qz." + ext;
  if (!IsSeekTemplateCurrent(folder + kSeekOffsetTemplate, source, folder, keepCopies)) {
    *changed = true;
    // Both seek files go together, since the offsets in them belong to a template that no longer
    // counts.
    platform::deleteFile(folder + kSeekOffsetTemplate);
    platform::deleteFile(folder + kSeekOffsetCurrent);
    return {source, keepCopies != 0 ? folder + StampedName(ext) : single};
  }
  if (keepCopies != 0) {
    const std::vector<std::u16string> copies = Copies(folder, ext);
    const auto latest = std::max_element(copies.begin(), copies.end(), LessNoCase);
    // The test for an empty list has to stand first, because latest may be dereferenced only
    // behind it. The first publication with copies thus starts a new stamped file.
    if (latest == copies.end() || IsRollOverDue(folder, *latest, period)) {
      platform::deleteFile(folder + kSeekOffsetCurrent);
      return {source, folder + StampedName(ext)};
    }
    // Template and output are the same file: the latest copy is brought up to date in place.
    return {folder + *latest, folder + *latest};
  }
  // A missing single document counts as due, so it is made from the source here.
  if (IsRollOverDue(folder, u"Document_qz." + ext, period)) {
    platform::deleteFile(folder + kSeekOffsetCurrent);
    return {source, single};
  }
  return {single, single};
}

// Leaves one template "Document.*": the newest (of equal times, the one listed last).
void KeepNewestTemplate(const std::u16string& folder) {
  // Holds the newest file seen so far. A file as new or newer displaces it and the older of the
  // two is deleted at once, so one remains at the end.
  std::optional<platform::FindData> kept;
  for (const platform::FindData& f : Files(folder + u"Document.*")) {
    if (!kept) {
      kept = f;
    } else if (f.lastWriteTime >= kept->lastWriteTime) {
      platform::deleteFile(folder + kept->name);
      kept = f;
    } else {
      platform::deleteFile(folder + f.name);
    }
  }
}

// Deletes the oldest copies (with their pictures and the copies of other extensions of the same stamp)
// beyond the number to keep.
void PruneCopies(const std::u16string& folder, std::u16string_view extension, int32_t copiesToKeep) {
  std::vector<std::u16string> copies = Copies(folder, extension);
  if (copies.size() <= static_cast<size_t>(copiesToKeep)) return;
  // Cannot wrap below zero, as the line before returns when there is nothing beyond the limit.
  // Five copies with three to keep give 2.
  size_t excess = copies.size() - static_cast<size_t>(copiesToKeep);
  std::sort(copies.begin(), copies.end(), LessNoCase);
  for (size_t i = 0; i < excess; ++i) {
    const std::u16string& oldest = copies[i];
    const size_t underscore = oldest.find(u'_');
    const size_t dot = oldest.find_last_of(u'.');
    // Runs from the first underscore up to the last dot: "Document_20240305_070809.HTML" gives
    // "_20240305_070809", and the pattern "*_20240305_070809.*" below then finds every file with
    // that stamp.
    std::u16string stamp = oldest.substr(underscore, (dot == std::u16string::npos ? oldest.size() : dot) - underscore);
    bool deleted = false;
    // The combined assignment still calls deleteFile for each file, even after one has been
    // deleted.
    for (const platform::FindData& f : Files(folder + u"*" + stamp + u".*")) deleted |= platform::deleteFile(folder + f.name);
    // When nothing of the oldest stamp could be deleted, the newer copies are left alone too.
    if (!deleted) return;
  }
}

void ClearProjectWebFolder(const std::u16string& folder) {
  // Expects the folder without a separator at its end and adds it itself. Files in subfolders are
  // deleted as well, but the folders stay.
  for (const platform::FindData& entry : platform::findFiles(folder + u"\\*.*")) {
    const std::u16string path = folder + u"\\" + entry.name;
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      ClearProjectWebFolder(path);
      continue;
    }
    // Index.html is not among the kept names. Once it is cleared, DeployProjectWebFolder leaves an
    // existing served document alone until the project has an Index.html again.
    const bool kept = std::any_of(std::begin(kKeptNames), std::end(kKeptNames),
                                  [&](const char16_t* name) { return platform::panelNamesEqual(entry.name, name); });
    if (!kept) platform::deleteFile(path);
  }
}

// The storage check of every function: the served project folder, or the result 0.0.
std::optional<std::u16string> ServedOrFail(double* result) {
  *result = 0.0;
  // The result is already 0.0 here, so a caller that returns 1 early reports a call that worked
  // but published nothing.
  return ServedProjectFolder();
}

// Reads the number from a marker file's name: "CopiesToKeep_12" gives 12. Without a marker the
// answer is 1, and with no digit behind the last underscore it is 0.
int32_t CopiesMarker(const std::u16string& folder) {
  const std::vector<platform::FindData> markers = Files(folder + u"CopiesToKeep_*");
  if (markers.empty()) return 1;
  const std::u16string& name = markers.front().name;
  const size_t underscore = name.find_last_of(u'_');
  int64_t value = 0;
  for (size_t i = underscore + 1; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    // Capping at each digit keeps the product far inside 64 bits, so a name with very many digits
    // ends at INT32_MAX instead of overflowing.
    value = std::min<int64_t>(value * 10 + (name[i] - u'0'), INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

int32_t PeriodMarker(const std::u16string& folder) {
  if (FileExists(folder + u"RollOver_Now")) {
    // The request holds for one publication, so its marker is removed as it is read. It goes
    // before any lasting period marker.
    platform::deleteFile(folder + u"RollOver_Now");
    return kRollOverNow;
  }
  std::optional<platform::FindData> newest;
  for (const platform::FindData& f : Files(folder + u"RollOver_*")) {
    // With several markers the one created last counts, and of equal times the one listed first.
    if (!newest || f.creationTime > newest->creationTime) newest = f;
  }
  if (!newest) return kRollOverNever;
  // "RollOver_Hour" leaves "Hour". A word that is not in the list below means no roll-over.
  const std::u16string_view period = std::u16string_view(newest->name).substr(newest->name.find_last_of(u'_') + 1);
  static constexpr std::pair<const char16_t*, int32_t> kPeriods[] = {
      {u"Minute", kRollOverMinute}, {u"Hour", kRollOverHour}, {u"Day", kRollOverDay}, {u"Month", kRollOverMonth}};
  for (const auto& [name, code] : kPeriods) {
    if (platform::panelNamesEqual(period, name)) return code;
  }
  return kRollOverNever;
}

// A missing argument and one of another type both give no value; a number is cut to a whole one.
std::optional<int32_t> NumberArg(int32_t argc, const ScriptArg* args, int32_t index) {
  if (index >= argc || args[index].type != scriptlib::kScriptArgNumber) return std::nullopt;
  return TruncatedInt32(args[index].value.number);
}

}  // namespace

std::optional<std::u16string> ServedProjectFolder() {
  const std::u16string storage = platform::folderName(platform::kStorageFolderId);
  // The storage folder itself must exist, but the project folder below it is not checked.
  if (storage.empty() || !PathExists(storage)) return std::nullopt;
  return WithoutTrailingSeparators(storage) + u"\\qzVantorRuntime\\Project";
}

bool SameFolder(std::u16string_view a, std::u16string_view b) { return CanonicalKey(a) == CanonicalKey(b); }

// Compares calendar fields, not elapsed time. With the hour period, a file written at 10:59 is due
// at 11:00, while one written at 10:05 is not due at 10:55.
bool IsRollOverDue(const std::u16string& folder, std::u16string_view name, int32_t period) {
  const std::u16string path = folder + std::u16string(name);
  // A missing file is due whatever the period, even when none is set, so the first output gets
  // made.
  if (!FileExists(path)) return true;
  if (period == kRollOverNow) return true;
  // This range check relies on the codes from minute to month lying next to each other in value.
  if (period < kRollOverMinute || period > kRollOverMonth) return false;
  const std::optional<platform::FileTime> written = LastWrite(path);
  if (!written) return true;
  const platform::FileTime nowUtc = platform::fileTimeNow();
  if (nowUtc <= *written) return false;  // a clock set back before the last write never rolls over
  // Both times become local before the comparison, so a day or month changes at local midnight.
  const std::optional<platform::SystemTime> then = platform::fileTimeToSystemTime(platform::utcToLocalFileTime(*written));
  const std::optional<platform::SystemTime> now = platform::fileTimeToSystemTime(platform::utcToLocalFileTime(nowUtc));
  if (!then || !now) return true;
  // The fields that the period compares, coarsest first.
  const int fields = period == kRollOverMonth ? 2 : period == kRollOverDay ? 3 : period == kRollOverHour ? 4 : 5;
  // The coarser fields take part too: for the month period, March of one year differs from March
  // of the next.
  const int a[5] = {then->year, then->month, then->day, then->hour, then->minute};
  const int b[5] = {now->year, now->month, now->day, now->hour, now->minute};
  for (int i = 0; i < fields; ++i) {
    if (a[i] != b[i]) return true;
  }
  return false;
}

// The caller holds the folder's guard, as files are deleted and rewritten here without one.
// Returns false when the folder has no template with a known extension.
bool PublishTemplateFolder(ScriptHostWindow host, const std::u16string& folder, std::u16string_view variables,
                           std::u16string_view names, int32_t copiesToKeep, int32_t period, bool* changed) {
  KeepNewestTemplate(folder);
  // One copy to keep is the same as none: stamped files are written only from two upwards.
  const int32_t keepCopies = copiesToKeep > 1 ? 1 : 0;
  bool result = false;
  for (const char16_t* extension : kExtensions) {
    if (!FileExists(folder + u"Document." + extension)) continue;
    const DocumentFiles files = ChooseDocumentFiles(folder, extension, keepCopies, period, changed);
    if (keepCopies != 0) platform::deleteFile(folder + u"Document_qz." + extension);
    CTemplatePublisher publisher(host, variables, names, files.templatePath, files.outputPath, keepCopies);
    result = publisher.Publish();
    // Runs after publishing, so a copy just written counts towards the limit.
    if (copiesToKeep > 0) PruneCopies(folder, extension, copiesToKeep);
  }
  return result;
}

bool RegenerateIndex(ScriptHostWindow host, const std::u16string& folder, int32_t keepCopies) {
  FolderGuard guard(folder);
  // Another thread is already at work on this folder, so its index is left to that one.
  if (!guard.Held()) return false;
  std::u16string templatePath = folder + u"Index.html";
  if (!IsSeekTemplateCurrent(folder + kSeekOffsetTemplate, folder + u"Index_source.html", folder, keepCopies)) {
    platform::deleteFile(folder + kSeekOffsetTemplate);
    // Without a current seek template the index is made from its source; otherwise Index.html
    // serves as template and output at once. The output path is the same in both cases.
    templatePath = folder + u"Index_source.html";
  }
  CTemplatePublisher publisher(host, u"", u"", templatePath, folder + u"Index.html", keepCopies);
  return publisher.Publish();
}

void DeployProjectWebFolder(ScriptHostWindow host, const std::u16string& served, std::u16string_view nameArg) {
  const std::u16string project = ProjectFolder(host);
  if (project.empty()) return;
  const std::u16string name = WithoutTrailingSeparators(nameArg);
  const std::u16string servedDocument = served + u"\\WebRoot\\" + name;
  const std::u16string projectDocument = project + u"WebRoot\\" + name;
  const bool servedExists = PathExists(servedDocument);
  const std::u16string servedWeb = Parent(servedDocument);
  const std::u16string projectWeb = Parent(projectDocument);
  // An existing served document is replaced only when the project holds an Index.html; a missing
  // one is deployed without that condition.
  if (servedExists && !FileExists(projectWeb + u"\\Index.html")) return;
  // The HMI's project may be the served one: then the two are one folder, and there is nothing to copy,
  // nor anything to clear.
  if (SameFolder(servedWeb, projectWeb) || !PathExists(projectWeb)) return;
  int32_t status = 0;
  std::u16string error;
  CopyFolderTree(projectWeb, servedWeb, 0, &status, &error);
  // Clears the project's folder only after a copy without errors, since otherwise files that never
  // arrived would be lost.
  if (status == 0) ClearProjectWebFolder(projectWeb);
}

void ResetPublishing() {
  std::lock_guard lock(Publishing().mutex);
  // Forgets only which documents were deployed, so each is brought over again at its next
  // publication. The busy folders stay marked, as their guards still remove them.
  Publishing().published.clear();
}

// ---- The script functions.

int32_t PublishDocument(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* nameArg = TextArg(argc, args, 0);
  const char16_t* variables = TextArg(argc, args, 1);
  const char16_t* names = TextArg(argc, args, 2);
  // Wrong arguments answer 0, a failed call. From the storage check on, failures answer 1 with the
  // result 0.0.
  if (nameArg == nullptr || variables == nullptr || names == nullptr || (argc != 4 && argc != 6)) return 0;
  const std::optional<int32_t> copies = NumberArg(argc, args, 3);
  // The four-argument form leaves out the last two numbers, which then count as 0, while in the
  // six-argument form a value of the wrong type ends the call.
  const std::optional<int32_t> indexWanted = argc == 6 ? NumberArg(argc, args, 4) : std::optional<int32_t>(0);
  std::optional<int32_t> period = argc == 6 ? NumberArg(argc, args, 5) : std::optional<int32_t>(0);
  const std::optional<std::u16string> served = ServedOrFail(result);
  if (!served || !copies || !indexWanted || !period) return 1;
  const std::u16string name = WithoutTrailingSeparators(nameArg);

  // The project's template is brought into the served web root once per document and process, and
  // again when the served one no longer matches it.
  const std::u16string project = ProjectFolder(host);
  if (!project.empty()) {
    std::optional<platform::FindData> found;
    for (const platform::FindData& f : Files(project + u"WebRoot\\" + name + u"\\document.*")) {
      found = f;
      break;
    }
    const std::u16string servedFolder = *served + u"\\WebRoot\\" + name + u"\\";
    bool listed = false;
    {
      // The block ends the lock before any file is touched, so other threads do not wait for the
      // copying.
      std::lock_guard lock(Publishing().mutex);
      listed = std::find(Publishing().published.begin(), Publishing().published.end(), name) != Publishing().published.end();
    }
    bool current = false;
    if (listed && found) {
      const std::optional<platform::FileTime> servedTime = LastWrite(servedFolder + found->name);
      // The two write times may differ by a second in either direction. One not readable on the
      // served side counts as a difference.
      current = servedTime && std::llabs(static_cast<int64_t>(*servedTime - found->lastWriteTime)) <= kOneSecond;
    }
    if (!current) {
      if (found) {
        const platform::FileTime now = platform::fileTimeNow();
        // The new write time has to be set before the deployment copies the file. A later call
        // compares the served file's time with that of the project's template.
        platform::setFileTimes(project + u"WebRoot\\" + name + u"\\" + found->name, nullptr, nullptr, &now);
      }
      DeployProjectWebFolder(host, *served, name);
      // Other templates of the served folder give way to the project's (none is deleted without it).
      if (found) {
        for (const platform::FindData& f : Files(servedFolder + u"document.*")) {
          if (!platform::panelNamesEqual(f.name, found->name)) platform::deleteFile(servedFolder + f.name);
        }
      }
      // Taken after the copying and released at the end of this block, before FolderGuard below
      // locks the same mutex.
      std::lock_guard lock(Publishing().mutex);
      // The old entry goes first, so a name stands in the list once, however often it is deployed.
      std::erase(Publishing().published, name);
      Publishing().published.insert(Publishing().published.begin(), name);
    }
  }

  const std::u16string folder = *served + u"\\WebRoot\\" + name + u"\\";
  FolderGuard guard(folder);
  // The folder is busy with another publication: the call counts as made, with the result 0.0.
  if (!guard.Held()) return 1;
  if (FileExists(folder + u"RollOver_Now")) {
    platform::deleteFile(folder + u"RollOver_Now");
    // A waiting request from RollOverDocument overrides the period argument for this one
    // publication.
    period = kRollOverNow;
  }
  bool changed = false;
  const bool published = PublishTemplateFolder(host, folder, variables, names, *copies, *period, &changed);
  if (!published) {
    // The next publication scans the template again (a folder without one keeps what it holds).
    if (!Files(folder + u"Document.*").empty()) platform::deleteFile(folder + kSeekOffsetTemplate);
    changed = true;
  }
  // The index lies one folder above the document. The document's guard is still held here, which
  // does no harm, as RegenerateIndex marks the parent folder under a key of its own.
  if (*indexWanted != 0 || changed || *copies > 1) RegenerateIndex(host, Parent(folder) + u"\\", *copies > 1 ? 1 : 0);
  *result = published ? 1.0 : 0.0;
  return 1;
}

int32_t PublishDirectory(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* nameArg = TextArg(argc, args, 0);
  if (nameArg == nullptr) return 0;
  const std::optional<std::u16string> served = ServedOrFail(result);
  if (!served) return 1;
  const std::u16string name = WithoutTrailingSeparators(nameArg);
  DeployProjectWebFolder(host, *served, name);
  const std::u16string folder = *served + u"\\WebRoot\\" + name + u"\\";
  // When no subfolder holds a template, walked stays false and the call reports success.
  bool walked = false, anyChanged = false, last = true;
  int32_t keepCopies = 0;
  for (const platform::FindData& entry : platform::findFiles(folder + u"*.*")) {
    if ((entry.attributes & platform::kFileAttributeDirectory) == 0) continue;
    const std::u16string documentFolder = folder + entry.name + u"\\";
    // A folder without a template (the alarm history, a folder of the project's own) is no document.
    if (Files(documentFolder + u"Document.*").empty()) continue;
    walked = true;
    // Lives for one turn of the loop, so each document folder is free again before the next one
    // and before the index is made.
    FolderGuard guard(documentFolder);
    if (!guard.Held()) {
      last = false;
      continue;
    }
    // No arguments give the settings here: they come from marker files in each document folder.
    const int32_t copies = CopiesMarker(documentFolder);
    const int32_t period = PeriodMarker(documentFolder);
    bool changed = false;
    last = PublishTemplateFolder(host, documentFolder, u"", u"", copies, period, &changed);
    // Without the seek template the next publication has to scan the source again, rather than
    // trust offsets from a failed run.
    if (!last) platform::deleteFile(documentFolder + kSeekOffsetTemplate);
    anyChanged |= changed;
    keepCopies = copies > 1 ? 1 : 0;
  }
  if (anyChanged) RegenerateIndex(host, folder, keepCopies);
  *result = !walked || last ? 1.0 : 0.0;
  return 1;
}

int32_t RollOverDocument(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* nameArg = TextArg(argc, args, 0);
  if (nameArg == nullptr) return 0;
  const std::optional<std::u16string> served = ServedOrFail(result);
  if (!served) return 1;
  const std::u16string folder = *served + u"\\WebRoot\\CustomDocuments\\" + WithoutTrailingSeparators(nameArg);
  // The request may come before the document was ever deployed, so the folder is made when it is
  // missing.
  if (!PathExists(folder)) CreateFolderPath(folder);
  platform::File marker;
  // The file's presence is the whole message, so nothing is written into it. The next publication
  // of this document finds it, deletes it and rolls over; if it cannot be created, the result
  // stays 0.0.
  if (marker.open(folder + u"\\RollOver_Now", platform::FileAccess::Write, platform::Disposition::CreateAlways)) {
    marker.close();
    *result = 1.0;
  }
  return 1;
}

}  // namespace morvane
