// The exports of the driver logging settings library.
#include "iodrivers/drvdiag/drvdiag.h"

#include <string>
#include <type_traits>

#include "iodrivers/drvdiag/settings_reader.h"
#include "platform/fs/file.h"
#include "platform/module/exports.h"

namespace {

// The settings file, read through a small buffer.
class FileSource : public drvdiag::ByteSource {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  bool seek(uint64_t offset) override {
    // Dropping the buffered bytes makes the next readByte fetch from the new position instead of
    // handing out bytes from the old one.
    filled_ = next_ = 0;
    return file_.isOpen() && file_.seek(static_cast<int64_t>(offset), platform::SeekFrom::Begin);
  }
  int readByte() override {
    if (next_ == filled_) {
      size_t done = 0;
      if (!file_.isOpen() || !file_.read(buffer_, sizeof buffer_, &done) || done == 0) return -1;
      filled_ = done;
      next_ = 0;
    }
    // The cast keeps a 0xFF byte at 255, distinct from the -1 that ends the input.
    return static_cast<unsigned char>(buffer_[next_++]);
  }

 private:
  platform::File& file_;
  char buffer_[4096];
  size_t filled_ = 0;
  size_t next_ = 0;
};

// Shared by the exports: DrvdiagInitialize fills it, the getters read the file and section offset
// through lookup, and DrvdiagClose resets only the open mark and the file.
struct LibraryState {
  int32_t open = 0;
  platform::File file;
  std::u16string settingsPath;
  std::string sectionName;
  uint64_t sectionOffset = 0;
  uint32_t firstArgument = 0;
  int32_t driverNumber = 0;
};

LibraryState& state() {
  static LibraryState s;
  return s;
}

// Each call starts with an empty buffer and passes the section's offset again, so no getter
// depends on where an earlier one stopped reading.
std::string lookup(std::string_view key, std::string_view defaultValue) {
  LibraryState& s = state();
  FileSource source(s.file);
  return drvdiag::LookupKey(source, s.sectionOffset, key, defaultValue);
}

int32_t isTrue(std::string_view key) { return drvdiag::UpperCase(lookup(key, "False")) == "TRUE" ? 1 : 0; }
int32_t filterOf(std::string_view key) { return drvdiag::ParseDecimal(lookup(key, "0")); }
// Compares the text, not a number: "-1" gives 1, while "-01" or the default "0" gives 0.
int32_t disabled(std::string_view key) { return lookup(key, "0") == "-1" ? 1 : 0; }

}  // namespace

QZ_EXPORT_C int32_t DrvdiagInitialize(uint32_t callerValue, const char16_t* settingsPath, int32_t driverNumber) {
  LibraryState& s = state();
  // A second call changes nothing, so moving to another file or driver number needs DrvdiagClose
  // first.
  if (s.open) return 0;
  s.open = 1;
  std::u16string path = settingsPath ? std::u16string(settingsPath) : std::u16string();
  if (path.size() > 259) path.resize(259);
  s.settingsPath = path;
  if (path.empty() || !s.file.open(platform::PathArg(s.settingsPath), platform::FileAccess::Read,
                                   platform::Disposition::OpenExisting)) {
    // Takes back the mark set above; otherwise a failed open would block every later attempt until
    // a close.
    s.open = 0;
    return 0;
  }
  s.firstArgument = callerValue;
  s.driverNumber = driverNumber;
  s.sectionName = drvdiag::SectionName(driverNumber);
  FileSource source(s.file);
  // Searched once here, so that the getters can start at the driver's section.
  s.sectionOffset = drvdiag::FindSection(source, s.sectionName);
  return 1;
}

QZ_EXPORT_C int32_t DrvdiagClose(uint32_t) {
  LibraryState& s = state();
  // Works without a prior initialise too, and returns 1 either way.
  s.open = 0;
  if (s.file.isOpen()) s.file.close();
  return 1;
}

QZ_EXPORT_C int32_t DrvdiagDialogBox() { return 0; }

QZ_EXPORT_C int32_t DrvdiagIsRuntimeLoggingToFileEnabled() { return isTrue("Runtime Log Enabled"); }
QZ_EXPORT_C int32_t DrvdiagGetRuntimeFilter() { return filterOf("Runtime Log Filter"); }
// Reads the same key as the filter getter: a stored -1 gives 1 here, 131 gives 0.
QZ_EXPORT_C int32_t DrvdiagAreRuntimeDiagnosticsDisabled() { return disabled("Runtime Log Filter"); }
QZ_EXPORT_C int32_t DrvdiagIsInitializationLoggingToFileEnabled() { return isTrue("Init Log Enabled"); }
QZ_EXPORT_C int32_t DrvdiagGetInitializationFilter() { return filterOf("Init Log Filter"); }
QZ_EXPORT_C int32_t DrvdiagAreInitializationDiagnosticsDisabled() { return disabled("Init Log Filter"); }
QZ_EXPORT_C int32_t DrvdiagGetMaxLogFileSize() { return drvdiag::ParseDecimal(lookup("Maximum Logfile Size", "51200")); }

// An export whose signature drifts from the header's pointer type stops the build here; callers
// that bind by name would get no such check.
static_assert(std::is_same_v<decltype(&DrvdiagInitialize), DrvdiagInitializeFn>);
static_assert(std::is_same_v<decltype(&DrvdiagClose), DrvdiagCloseFn>);
static_assert(std::is_same_v<decltype(&DrvdiagDialogBox), DrvdiagDialogBoxFn>);
static_assert(std::is_same_v<decltype(&DrvdiagGetMaxLogFileSize), DrvdiagGetterFn>);
