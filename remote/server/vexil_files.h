// The file and folder commands of the remote-target server (3-15, 28-32, 35).
//
// Paths come from the client: a network form "\\host\WEFTLINE\..." names the flash storage and becomes
// "\Flash Storage\..."; then every path must stay below the panel root. Refused, and nothing touched: a
// ".." part, a drive form ("C:\x"), a remaining network name ("\\PC\share\x"), and any path whose
// folders or target lead out of the root through a symbolic link; files are opened with a resolution that
// cannot leave the root. A path over 259 characters fails with 206, a text past its buffer or the packet
// with 87.
//
// Files and finds opened by a connection (commands 5 and 29), and its registry keys, are small numbers in
// its handle table; an unknown number fails with 6. Share modes hold between processes: a file opened without sharing cannot be
// opened again (32) while it is open, and a file that is open cannot be opened without sharing. Whatever
// the client leaves open is closed with its connection. The security-attribute, overlapped and template
// fields carry the client's own addresses and handles and are never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file.h"
#include "platform/registry/registry.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

inline constexpr uint32_t kVexilPathTooLong = 206;
inline constexpr uint32_t kVexilGenericRead = 0x80000000u;
inline constexpr uint32_t kVexilGenericWrite = 0x40000000u;
inline constexpr uint32_t kVexilBadPath = 161;

// "\\host\WEFTLINE\x" -> "\Flash Storage\x" wherever it occurs (letter case ignored).
std::u16string TranslateVexilPath(std::u16string_view path);

// A client's path made safe: the panel path to use, or the error that refuses it. `followLast`: the
// operation follows a link in the last component (opening, attributes), so its target must stay inside.
struct VexilPath {
  std::u16string panelPath;
  uint32_t error = 0;
};
VexilPath CheckVexilPath(std::u16string_view clientPath, bool followLast);

// Opens the file `panelPath` with a resolution that cannot leave `root` (a host folder; the panel root
// when empty), following the client's access (GENERIC_READ, GENERIC_WRITE), share mode (0: held alone)
// and creation disposition (1-5): a file descriptor, or -1 with the panel's error in *error (183 is not
// reported; 80 for a file that exists at create-new). A path whose resolution would leave the root fails
// with `outsideError`; a folder with 5; a file held against the share mode with 32.
struct VexilBeneath {
  std::filesystem::path root;
  uint32_t outsideError = 5;
};
int OpenVexilFileBeneath(const std::u16string& panelPath, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t attributes, uint32_t* error, const VexilBeneath& beneath = {});

class VexilHandles {
 public:
  VexilHandles();
  ~VexilHandles();  // closes what is left
  VexilHandles(const VexilHandles&) = delete;
  VexilHandles& operator=(const VexilHandles&) = delete;

  // Open files and finds.
  size_t Count() const;
  // Closes every one.
  void CloseAll();

  // Registry keys the client opened or created: a handle of their own in the same table (never one of
  // the predefined root values, which lie far above it). FindKey gives null for a handle that names no key.
  uint32_t AddKey(const platform::RegKey& key);
  platform::RegKey* FindKey(uint32_t handle);
  bool RemoveKey(uint32_t handle);

  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries;  // entry i is handle i + 1; null: free
};

// True for the codes handled here.
bool IsVexilFileCommand(uint32_t code);
// Carries out a file command in `packet`, leaving the reply there.
void HandleVexilFileCommand(VexilPacket& packet, VexilHandles& handles);

}  // namespace remote
