// The project folder's main files: the presence check before start, the saved geometry of the main
// window, the cached paths of the main project files, and folder utilities on panel paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hmi {

// Text shown when CheckProjectFiles fails.
inline constexpr uint32_t kTextProjectFilesMissing = 11075;

// True when the project folder exists and holds "Tags.bin" or "Tags.txt" and each of "App.txt",
// "Alarm.txt", "Log.txt" and "Window.txt" under exactly that name (a binary form does not count).
// Otherwise `missing`, when given, says what is missing: kMissingProjectFolder or the files, as
// "Tags.bin (or Tags.txt), Log.txt".
bool CheckProjectFiles(std::u16string* missing = nullptr);
inline constexpr std::u16string_view kMissingProjectFolder = u"the project folder";

// The saved position and size of the main window ("Geometry.txt" of the project folder), clamped to
// the screen. Without the file the window covers the whole screen.
class CWindowGeometry {
 public:
  static constexpr int32_t kDefaultFormatVersion = 300;

  // Reads Geometry.txt and clamps to the screen (platform::screenSize(), or the size set for tests).
  static void Load();
  // The same with the given screen size.
  static void Load(int32_t screenWidth, int32_t screenHeight);
  // Back to the values before any Load (version 300, all -1).
  static void Reset();

  static int32_t GetFormatVersion();
  static int32_t GetLeft();
  static int32_t GetTop();
  static int32_t GetWidth();
  static int32_t GetHeight();

  // The clamping alone: fixes left/top/width/height to a screen of width w and height h.
  static void Clamp(int32_t& left, int32_t& top, int32_t& width, int32_t& height, int32_t w, int32_t h);
};

// Tests: the screen size Load() uses; (0, 0) returns to platform::screenSize().
void SetScreenSizeForTests(int32_t width, int32_t height);

// Full paths of the main project files: project folder + file name, each built on first use and kept
// until FreeAll.
class CProjectPaths {
 public:
  static const char16_t* GetAlmGroupFile();
  static const char16_t* GetTagsFile();  // "Tags.txt" when it exists, else "Tags.bin"
  static const char16_t* GetDeviceFile();
  static const char16_t* GetLogGroupFile();
  static const char16_t* GetLocAliasFile();
  static const char16_t* GetRemAliasFile();
  static const char16_t* GetAppScriptFile();
  static void FreeAll();
};

// The project folder, a backslash when the folder does not end in one, and `fileName`.
std::u16string BuildProjectFilePath(std::u16string_view fileName);
// The same into `buffer` of `capacity` characters. When it does not fit (or an argument is null or
// the capacity 0) nothing is written but an empty text (when there is room) and the result is false.
bool BuildProjectFilePath(const char16_t* fileName, char16_t* buffer, size_t capacity);

// True when the path exists and is a folder.
bool IsDirectory(std::u16string_view path);
// Creates every missing folder of the path (at most kPathBufferChars - 1 characters); true when the
// folder exists afterwards.
bool CreateDirectoryPath(std::u16string_view path);
// Removes the sub-folders that `pattern` finds ("\Folder\*.*"), with everything in them; with
// `deleteFiles` also deletes the files it finds.
void DeleteFolderTree(std::u16string_view pattern, bool deleteFiles);

}  // namespace hmi
