/*
 * Caches one section of the run file and reads it again when the file's last-write time no longer
 * matches the kept one. Loading stores section and time together; serving compares the times first
 * and then passes the bytes to a callback. The public methods work under the mutex, and the
 * methods ending in Locked rely on it being held.
 */
#include "control/controller/project_info_copy.h"

#include <cstdint>

#include "control/base/file_image.h"
#include "control/runfile/versioned_ipstream.h"

namespace control {

// Leaves lastWrite_ alone; the callers set it.
void ProjectInfoCopy::ClearLocked() {
  bytes_.reset();
  size_ = 0;
  holds_ = false;
}

bool ProjectInfoCopy::ReplaceLocked(VersionedIpstream& reader, platform::FileTime lastWrite) {
  ClearLocked();
  // Kept before the section is read, so that Serve does not repeat a failed read until the file's
  // time changes.
  lastWrite_ = lastWrite;
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
  if (reader.ReadSection(kSectionProjectInfo, &bytes, &size) == 0) return false;
  bytes_ = std::move(bytes);
  size_ = size;
  holds_ = true;
  return true;
}

bool ProjectInfoCopy::Replace(VersionedIpstream& reader, platform::FileTime lastWrite) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ReplaceLocked(reader, lastWrite);
}

void ProjectInfoCopy::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  ClearLocked();
  lastWrite_ = 0;
}

void ProjectInfoCopy::ReadFromFileLocked(const platform::PathArg& runFile, platform::FileTime lastWrite) {
  ClearLocked();
  lastWrite_ = lastWrite;
  std::unique_ptr<uint8_t[]> image;
  uint64_t size = 0;
  if (!ReadWholeFile(runFile, UINT32_MAX, "the project information", &image, &size)) return;
  VersionedIpstream reader(image.get(), static_cast<size_t>(size), kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) return;
  ReplaceLocked(reader, lastWrite);
}

bool ProjectInfoCopy::Serve(const platform::PathArg& runFile, const UseFn& use) {
  std::lock_guard<std::mutex> hold(mutex_);
  platform::FileTime now = 0;
  if (!platform::fileTimes(runFile, nullptr, nullptr, &now)) now = 0;
  if (now != lastWrite_) ReadFromFileLocked(runFile, now);
  // Runs under the mutex, so use must not call back into this object: the mutex is not recursive.
  if (use) use(size_ != 0 ? bytes_.get() : nullptr, size_);
  return holds_;
}

std::vector<uint8_t> ProjectInfoCopy::Serve(const platform::PathArg& runFile) {
  std::vector<uint8_t> out;
  Serve(runFile, [&](const uint8_t* bytes, uint32_t size) {
    if (size != 0) out.assign(bytes, bytes + size);
  });
  return out;
}

bool ProjectInfoCopy::Holds() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return holds_;
}

platform::FileTime ProjectInfoCopy::LastWriteTime() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastWrite_;
}

// Never deleted, so it stays usable while other static objects are being destroyed.
ProjectInfoCopy& GetProjectInfoCopy() {
  static ProjectInfoCopy* copy = new ProjectInfoCopy;
  return *copy;
}

}  // namespace control
