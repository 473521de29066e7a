// The copy of the run file's project information (section 11) that the IPC command server hands to
// clients.
//
// The loader replaces the copy with the section of the run file it loads, together with the file's
// last-write time. The command server serves the copy; before it does, it compares the run file's
// last-write time with the kept one and, when they differ (a new run file was downloaded since), reads
// the section from the file anew, so that clients see the project information of the file on the panel.
// A run file without a readable section 11 leaves the copy empty.
//
// One copy per process, guarded by its own mutex (made on first use, living for the process). File
// reads happen under the mutex, so a serve and a load never see half a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fs/file.h"

class VersionedIpstream;

namespace control {

class ProjectInfoCopy {
 public:
  // The bytes of the copy (null and 0 when it is empty), valid during the call.
  using UseFn = std::function<void(const uint8_t* bytes, uint32_t size)>;

  ProjectInfoCopy() = default;
  ProjectInfoCopy(const ProjectInfoCopy&) = delete;
  ProjectInfoCopy& operator=(const ProjectInfoCopy&) = delete;

  // The loader's step: the old copy goes, section 11 is read whole from `reader` and kept with the run
  // file's last-write time. False, with the copy empty, when the section cannot be read.
  bool Replace(VersionedIpstream& reader, platform::FileTime lastWrite);
  // Empties the copy and forgets the time.
  void Clear();

  // The command server's step: when the last-write time of `runFile` (0 when it cannot be read) differs
  // from the kept one, section 11 is read from the file anew (a missing or unreadable file or section
  // empties the copy) and the time kept. Then `use` sees the copy under the mutex. True when the copy
  // holds a section.
  bool Serve(const platform::PathArg& runFile, const UseFn& use);
  // The same, answering a copy of the bytes (empty when the copy is).
  std::vector<uint8_t> Serve(const platform::PathArg& runFile);

  // Snapshots (tests, diagnostics).
  bool Holds() const;
  platform::FileTime LastWriteTime() const;

 private:
  bool ReplaceLocked(VersionedIpstream& reader, platform::FileTime lastWrite);
  void ReadFromFileLocked(const platform::PathArg& runFile, platform::FileTime lastWrite);
  void ClearLocked();

  mutable std::mutex mutex_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
  bool holds_ = false;
  platform::FileTime lastWrite_ = 0;
};

// The process's copy.
ProjectInfoCopy& GetProjectInfoCopy();

}  // namespace control
