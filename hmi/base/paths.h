// Where things are: the program's own file and folder, the project folder, the project id and the
// folders named after the project.
//
// Every path here is a panel path in UTF-16 ("\Flash Storage\qzVantorRuntime\Software\Runtime.exe");
// files are reached through platform/fs. The program's module file name is the panel path of the
// running executable when it lies below the panel root, otherwise the HMI's installed place
// "\Flash Storage\qzVantorRuntime\Software\" followed by the executable's own file name.
//
// Lifetimes of the returned texts:
//   - GetProgramFilePath: one buffer of kPathBufferChars characters shared by all calls; each call
//     overwrites the file-name part;
//   - GetProgramFolder, GetProjectFolder, GetProjectId: valid until ReadProjectFolder or FreePaths;
//   - each Build*FolderPath: valid until the next call of the same builder (or FreePaths).
// The project folder is set once while the application starts; the lazily filled texts (program
// folder, project id) are filled under a lock, so worker threads may ask for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/file.h"

namespace hmi {

// Characters of a path buffer, the terminator included.
inline constexpr size_t kPathBufferChars = 260;
// Characters of the project id buffer, the terminator included.
inline constexpr size_t kProjectIdChars = 256;

// Texts by id.
inline constexpr uint32_t kTextProjectRecordCaption = 7200;  // caption of the Project.txt message
inline constexpr uint32_t kTextProjectRecordMissing = 7201;  // Project.txt cannot be opened
inline constexpr uint32_t kTextDefaultProjectId = 20130;     // id of a project without ProjectID.txt
// Used when text 20130 cannot be had (text library not loaded, or the text empty).
inline constexpr std::u16string_view kBuiltInProjectId = u"Unnamed Project";

// The HMI's installed folder on the panel.
inline constexpr std::u16string_view kInstalledProgramFolder =
    u"\\Flash Storage\\qzVantorRuntime\\Software\\";

// The program folder followed by `fileName`, in the shared program buffer (see above). A null file
// name counts as empty (the buffer then holds the folder). A result longer than kPathBufferChars - 1 is
// cut there.
const char16_t* GetProgramFilePath(const char16_t* fileName);
// The program folder, ending with '\'.
const char16_t* GetProgramFolder();
// The project folder, ending with '\'; empty before ReadProjectFolder succeeded. Never null.
const char16_t* GetProjectFolder();
// Sets the project folder: `path` when given and not empty (a command-line project path), otherwise
// the folder that "Project.txt" in the program folder names. A missing Project.txt shows text 7201
// (caption 7200); an unreadable one fails silently. A folder beginning with '.' is taken relative to
// the program folder. False leaves the project folder empty.
bool ReadProjectFolder(const char16_t* path);
// The project id from "ProjectID.txt" of the project folder, cut at its first '%'; text 20130 when
// the file has none. Read once per project folder. Never null.
const char16_t* GetProjectId();

// True when the file can be opened for reading (folders are not files).
bool FileExists(const char16_t* path);
// True when the file could be opened; *lastWrite (when not null) then holds its last-write time.
bool GetFileLastWriteTime(const char16_t* path, platform::FileTime* lastWrite);

// Project folder + sub-folder + id + '\'. The id has its blanks written as '_'. With `create` the
// folder is made with every missing parent. A null sub-folder is the empty text.
const char16_t* BuildProjectFolderPath(const char16_t* subFolder, bool create);
// '\' + sub-folder (+ id and the folder made, with `create`), ending with '\'.
const char16_t* BuildRootFolderPath(const char16_t* subFolder, bool create);
// The panel's folder number 2 + '\' + sub-folder + id + '\'; null when the panel names no such folder.
const char16_t* BuildSpecialFolderPath(const char16_t* subFolder, bool create);

// The panel's folder number 2, the storage folder (platform::folderName); empty when it names none.
std::u16string GetSpecialFolderName();

// Frees the project folder, the program folder and the builders' texts and empties the id (program
// exit).
void FreePaths();

// The module file name of the program (panel path, at most kPathBufferChars - 1 characters).
std::u16string GetModuleFileName();
// Tests: makes the module file name `path` (a panel path); empty returns to the real one. Also drops
// the program folder and the program buffer so they follow.
void SetModuleFileNameForTests(std::u16string_view path);

}  // namespace hmi
