// The PC side of the remote-target protocol: the library VexilClient.
//
// A VexilClient object connects to a panel's remote-target server, directly on TCP 57176 or through the
// panel's web server (requests of the method "VEXIL" on port 80), and offers one method per remote command,
// shaped like the system call that the server carries out, plus a file upload over HTTP (HPut), the password
// log-in (TValidateUserDetails) and the security set-up (TUpdateSecurity). Handles and registry keys are the
// server's 32-bit values, passed back unchanged. Texts are UTF-16 (VexilChar), ended by a 0 character.
//
// The library exports this class and the two plain functions below, nothing else. A copy of an object has
// its own buffers and starts unconnected, in the HTTP mode its original was made with.
//
// Replies are trusted for nothing: a length, count, offset or text that lies past the reply or past the
// caller's buffer fails the call. A registry method whose exchange fails returns kVexilClientExchangeFailed
// (never 0, which is the registry's success); the other methods return their failure values.
#pragma once

#include <cstdint>
#include <memory>

#include "remote/shared/http_message.h"
#include "remote/shared/vexil_packet.h"
#include "remote/shared/vexil_socket.h"

// The text unit of every text the library takes and gives.
typedef char16_t VexilChar;

// The result of HPut.
enum HputStatus { kHputDone = 1, kHputAccessDenied = 2, kHputSharingViolation = 3, kHputLocalFile = 4, kHputFailed = 5 };

// What command 16 answers for this panel's server.
enum VexilPlatform { kVexilPlatformPanel = 11 };

// A registry method's result when the exchange failed or the reply did not fit its record
// (the system's "device not functioning").
inline constexpr int32_t kVexilClientExchangeFailed = 31;
// A registry method's result when an argument does not fit the request (the system's "invalid parameter").
inline constexpr int32_t kVexilClientBadArgument = 87;

// The records of the calls, laid out as the panel's system lays them out (4-byte words).
struct VexilSecurityAttributes {
  uint32_t length = 12;
  uint32_t descriptor = 0;  // the caller's address, passed on unchanged
  uint32_t inherit = 0;
};
struct VexilFileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};
struct VexilStartupInfo {
  uint32_t words[17] = {68};  // 68 bytes; the first word is the size
};
struct VexilProcessInformation {
  uint32_t process = 0;
  uint32_t thread = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};
struct VexilOverlapped {
  uint32_t words[5] = {};  // 20 bytes
};
// A directory entry: the first 36 bytes and the name come from the reply; the other fields are left alone.
struct VexilFindEntry {
  uint32_t attributes = 0;
  VexilFileTime creationTime, lastAccessTime, lastWriteTime;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  VexilChar fileName[260] = {};
  VexilChar alternateFileName[14] = {};
};
// A file's fixed version information (52 bytes).
struct VexilFixedFileInfo {
  uint32_t words[13] = {};
};

class __attribute__((visibility("default"))) VexilClient : public remote::VexilSocket {
 public:
  // httpMode 0: direct, falling back to the web server; 1: always through the web server.
  VexilClient();
  explicit VexilClient(int httpMode);
  VexilClient(const VexilClient& other);
  VexilClient& operator=(const VexilClient& other);
  ~VexilClient() override;

  // Connects to `host` (empty or ".": this PC; a text with '.': a dotted IPv4 address; else a host name)
  // and asks for the server's version. 1 on success, 0 on failure.
  int OpenConnection(const VexilChar* host);
  int CloseConnection();
  // Sends the packet as it is and receives the reply into it. 1 on success.
  int TransmitRequestAndReceiveResponse();
  // The status word of the last reply.
  int GetLastFunctionError();
  // The Winsock number of the last failed socket call.
  int GetLastSocketError();
  // Uploads the local file to `url` with an HTTP PUT on this connection (meant for HTTP mode).
  HputStatus HPut(const VexilChar* localPath, const VexilChar* url);

  int TCreateProcess(const VexilChar* application, const VexilChar* commandLine,
                     const VexilSecurityAttributes* processSecurity, const VexilSecurityAttributes* threadSecurity,
                     int inheritHandles, uint32_t creationFlags, const void* environment,
                     const VexilChar* currentFolder, const VexilStartupInfo* startup,
                     VexilProcessInformation* processInformation);
  int TCreateProcessAsUser(const VexilChar* application, const VexilChar* commandLine,
                           const VexilSecurityAttributes* processSecurity,
                           const VexilSecurityAttributes* threadSecurity, int inheritHandles, uint32_t creationFlags,
                           const void* environment, const VexilChar* currentFolder, const VexilStartupInfo* startup,
                           VexilProcessInformation* processInformation, int user);
  int32_t TSendWindowMessage(const VexilChar* title, uint32_t message, uint32_t wordParameter,
                             uint32_t longParameter);
  int TCloseHandle(uint32_t handle);
  int TCreateDirectory(const VexilChar* path, const VexilSecurityAttributes* security);
  uint32_t TCreateFile(const VexilChar* path, uint32_t access, uint32_t share, const VexilSecurityAttributes* security,
                       uint32_t disposition, uint32_t flags, uint32_t templateHandle);
  int TDeleteFile(const VexilChar* path);
  uint32_t TGetFileAttributes(const VexilChar* path);
  uint32_t TGetFileSize(uint32_t handle, uint32_t* sizeHigh);
  int TGetFileTime(uint32_t handle, VexilFileTime* creation, VexilFileTime* lastAccess, VexilFileTime* lastWrite);
  int TReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* countRead, VexilOverlapped* overlapped);
  int TRemoveDirectory(const VexilChar* path);
  int TSetFileAttributes(const VexilChar* path, uint32_t attributes);
  int TSetFileTime(uint32_t handle, const VexilFileTime* creation, const VexilFileTime* lastAccess,
                   const VexilFileTime* lastWrite);
  int TSHCreateShortcut(const VexilChar* shortcut, const VexilChar* target);
  int TWriteFile(uint32_t handle, const void* data, uint32_t count, uint32_t* countWritten,
                 VexilOverlapped* overlapped);
  int TGetPlatform();
  int32_t TRegCloseKey(uint32_t key);
  int32_t TRegCreateKeyEx(uint32_t key, const VexilChar* subKey, uint32_t reserved, const VexilChar* keyClass,
                          uint32_t options, uint32_t access, const VexilSecurityAttributes* security,
                          uint32_t* newKey, uint32_t* disposition);
  int32_t TRegDeleteKey(uint32_t key, const VexilChar* subKey);
  int32_t TRegDeleteValue(uint32_t key, const VexilChar* name);
  // Sizes in characters; on success each size becomes the text's length.
  int32_t TRegEnumKeyEx(uint32_t key, uint32_t index, VexilChar* name, uint32_t* nameSize, uint32_t* reserved,
                        VexilChar* keyClass, uint32_t* classSize, VexilFileTime* lastWrite);
  // The name size in characters, the data size in bytes.
  int32_t TRegEnumValue(uint32_t key, uint32_t index, VexilChar* name, uint32_t* nameSize, uint32_t* reserved,
                        uint32_t* type, uint8_t* data, uint32_t* dataSize);
  int32_t TRegOpenKeyEx(uint32_t key, const VexilChar* subKey, uint32_t options, uint32_t* opened);
  int32_t TRegQueryInfoKey(uint32_t key, VexilChar* keyClass, uint32_t* classSize, uint32_t* reserved,
                           uint32_t* subKeys, uint32_t* longestSubKey, uint32_t* longestClass, uint32_t* values,
                           uint32_t* longestValueName, uint32_t* longestValueData, uint32_t* securityDescriptorSize,
                           VexilFileTime* lastWrite);
  int32_t TRegQueryValueEx(uint32_t key, const VexilChar* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                           uint32_t* dataSize);
  // The data is `units` 16-bit units.
  int32_t TRegSetValueEx(uint32_t key, const VexilChar* name, uint32_t reserved, uint32_t type,
                         const uint16_t* data, uint32_t units);
  int TGetVersion();
  int TFindClose(uint32_t handle);
  uint32_t TFindFirstFile(const VexilChar* pattern, VexilFindEntry* entry);
  int TFindNextFile(uint32_t handle, VexilFindEntry* entry);
  int TSHDeleteShortcut(const VexilChar* shortcut);
  int TGetStorageFreeSpace(const VexilChar* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                           uint64_t* totalFree);
  // The text points into the object's buffer until the next call on the object.
  int TGetRemoteWindowsDirectory(const VexilChar** folder);
  int TIsProcessRunning(uint32_t processId);
  int TGetFileVersion(const VexilChar* path, VexilFixedFileInfo* info);
  int TGetOSVersion();
  int TRemoveProcess(const VexilChar* executable);
  int TIsVantorDevelopmentExist();
  // The security name points into the object's buffer until the next call on the object.
  int TIsSecurityEnabled(const VexilChar** securityName);
  // Sets the password (of the user "username") and then the security texts A (at most 9 characters) and B.
  int TUpdateSecurity(const VexilChar* textA, const VexilChar* textB, const VexilChar* password);
  // Logs this connection in; 1 when the server proved that it knows the password too.
  int TValidateUserDetails(const VexilChar* password);

 private:
  // Helpers of the methods; not part of the library's interface.
  __attribute__((visibility("hidden"))) bool Exchange();
  __attribute__((visibility("hidden"))) void Begin(remote::VexilCommand command);
  __attribute__((visibility("hidden"))) bool Allowed(int minimumVersion) const;

  remote::HttpMessage message_;
  int lastFunctionError_ = 0;
  std::unique_ptr<remote::VexilPacket> packet_;
  int httpMode_ = 0;
  int modeFixed_ = 0;
  int serverVersion_ = -1;
};

extern "C" {
// A new object (nothing when out of memory), and its deletion (nothing for none).
__attribute__((visibility("default"))) VexilClient* VexilClientConstructor(int httpMode);
__attribute__((visibility("default"))) void VexilClientDestructor(VexilClient* client);
}
