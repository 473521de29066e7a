// Program edit and file handlers: the run file's path (13), rung edits of the
// running program (15 to 19), and the run file's numbered sections, whole (34)
// or block by block (53).
//
// Rung edits. The logic engine claims its single pending-edit slot for the
// edit, then prepares it from the request (the rung record or the one-label
// section, read to its end); the controller carries the prepared edit out
// between two scans (controller command 10) and its answer is the reply. A
// second edit while one holds the slot answers 13 at once. An edit that is
// not allowed (5) or not prepared leaves the rest of its block unread, so
// the request ends with it.
//
// Sections. A section number of 12 or more answers 7 with both sizes 0; a
// run file that cannot be read or has no such section answers 16 with both
// sizes 0. Code 34 sends the sizes as u16 and always reads from the start of
// the section (19 and the first bytes when the section is longer than asked);
// code 53 sends them as u32 and reads from an offset (0xFFFFFFFF: as code 34).
// An offset beyond the end of the section answers 7 with both sizes 0.
#include <algorithm>
#include <string>

#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/controller/project_info_copy.h"
#include "control/logic/compiler/run_mode_edits.h"
#include "control/runfile/run_file_image.h"
#include "control/runfile/run_file_section_reply.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "platform/text/utf.h"

namespace control {

namespace {

constexpr uint32_t kSectionLimit = 12;
// The project information: served from the controller's copy.
constexpr uint32_t kProjectInfoSection = 11;
constexpr uint32_t kWholeSectionWire = 0xFFFFFFFFu;

// Prepares the edit of `code` and has the controller run it: the status of
// the reply. An edit that is still in the slot after the controller answered
// never ran (no controller, a full queue) and is taken back.
uint16_t RunEdit(IpcCommandThread& thread, uint16_t code, uint16_t position, ipstream& request, bool* readAll) {
  // The prepare runs with database access (a program load, which blocks it, never runs beside it),
  // given back before the wait for the controller (which may be the load that waits for it).
  const bool held = thread.HoldsDatabaseAccess();
  if (!held && !AcquireDatabaseAccess(thread)) {
    *readAll = false;
    return IpcStatus::kBusy;
  }
  const uint32_t prepared = SubmitRunModeEdit(code, position, request, thread.Database());
  if (!held) ReleaseDatabaseAccess(thread);
  *readAll = prepared == EditStatus::kDone;
  if (prepared != EditStatus::kDone) return static_cast<uint16_t>(prepared);
  const uint16_t status = PostControllerCommand(thread, ControllerCommand::kApplyRunModeEdit, 0);
  CancelSubmittedEdit(code);
  return status;
}

// The reply of an edit after its code (`position` read for 15, 17 and 18).
// Answers whether the request may go on behind the edit.
int EditReply(IpcCommandThread& thread, uint16_t code, uint16_t position, ipstream& request, opstream& reply) {
  if (!MayChangeController(thread)) {
    WriteOclStatus(thread, IpcStatus::kNotAllowed);
    reply.WriteU16(IpcStatus::kNotAllowed);
    return 0;
  }
  bool readAll = false;
  reply.WriteU16(RunEdit(thread, code, position, request, &readAll));
  return readAll ? 1 : 0;
}

// The run file in use, as a path the file functions take.
std::u16string RunFilePath(IpcCommandThread& thread) {
  ControlApp* app = ServerControlApp(thread);
  return app != nullptr ? app->GetProjectName() : std::u16string();
}

// Runs `use` with the run file's path in the form the file functions take;
// false without a path.
template <class F>
bool WithRunFilePath(IpcCommandThread& thread, F&& use) {
  const std::u16string path = RunFilePath(thread);
  if (path.empty()) return false;
  if (path[0] == u'/') {
    const platform::HostPath host(platform::toUtf8(path));
    return use(platform::PathArg(host));
  }
  return use(platform::PathArg(path));
}

bool LoadRunFile(IpcCommandThread& thread, RunFileImage* image) {
  return WithRunFilePath(thread, [&](const platform::PathArg& path) { return LoadRunFileImage(path, image); });
}

void WriteSizes(opstream& reply, uint16_t status, int form) {
  reply.WriteU16(status);
  if (form == kSectionReplyLong) {
    reply.WriteU32(0);
    reply.WriteU32(0);
  } else {
    reply.WriteU16(0);
    reply.WriteU16(0);
  }
}

// The reply of a block of a section held in memory (the bytes of the
// section, null when it could not be had): status, sizes and block.
void BlockReply(const uint8_t* bytes, uint32_t size, int64_t offset, uint32_t limit, int form, opstream& reply) {
  if (bytes == nullptr) {
    WriteSizes(reply, IpcStatus::kSectionUnreadable, form);
    return;
  }
  if (offset != kWholeSection && offset > int64_t{size}) {
    WriteSizes(reply, IpcStatus::kInvalidArgument, form);
    return;
  }
  uint32_t length = size;
  if (form != kSectionReplyLong) {
    // u16 sizes: a longer section is given as 0xFFFF and cut to it.
    length = std::min<uint32_t>(length, 0xFFFF);
    limit = std::min<uint32_t>(limit, 0xFFFF);
  }
  uint16_t status = IpcStatus::kDone;
  uint32_t from = 0;
  uint32_t count;
  if (offset == kWholeSection) {
    count = length;
    if (limit < length) {
      count = limit;
      status = IpcStatus::kMoreData;
    }
  } else {
    from = static_cast<uint32_t>(offset);
    count = std::min(limit, size - from);
    if (form != kSectionReplyLong) count = std::min<uint32_t>(count, 0xFFFF);
  }
  reply.WriteU16(status);
  if (form == kSectionReplyLong) {
    reply.WriteU32(size);
    reply.WriteU32(count);
  } else {
    reply.WriteU16(static_cast<uint16_t>(length));
    reply.WriteU16(static_cast<uint16_t>(count));
  }
  reply.WriteBytes(bytes + from, count);
}

// The section reply after the code: `offset` is kWholeSection or a byte offset.
void SectionReply(IpcCommandThread& thread, uint32_t section, int64_t offset, uint32_t limit, int form,
                  opstream& reply) {
  if (section >= kSectionLimit) {
    WriteSizes(reply, IpcStatus::kInvalidArgument, form);
    return;
  }
  if (section == kProjectInfoSection) {
    // The controller's copy, read again from the file when the file changed.
    const bool served = WithRunFilePath(thread, [&](const platform::PathArg& path) {
      GetProjectInfoCopy().Serve(path, [&](const uint8_t* bytes, uint32_t size) {
        BlockReply(bytes, size, offset, limit, form, reply);
      });
      return true;
    });
    if (!served) WriteSizes(reply, IpcStatus::kSectionUnreadable, form);
    return;
  }
  RunFileImage image;
  if (!LoadRunFile(thread, &image)) {
    WriteSizes(reply, IpcStatus::kSectionUnreadable, form);
    return;
  }
  if (offset != kWholeSection) {
    VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
    const int64_t size =
        reader.Status() == 0 && reader.FindSection(section) >= 0 ? reader.SectionSize(section) : -1;
    if (size >= 0 && offset > size) {
      WriteSizes(reply, IpcStatus::kInvalidArgument, form);
      return;
    }
  }
  WriteRunFileSectionReply(image.data(), image.size, section, offset, limit, form, reply);
}

}  // namespace

// 13: nothing. Reply: the run file's path as a string.
int CmdTextRequest(IpcCommandThread& thread, ipstream&, opstream& reply) {
  reply.WriteU16(IpcCode::kTextRequest);
  reply.WriteU16(IpcStatus::kDone);
  const std::u16string path = RunFilePath(thread);
  reply.WriteUTString(path.data(), path.size());
  return 1;
}

// 15: u16 rung, u16 0.
int CmdDeleteRung(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kDeleteRung);
  const uint16_t rung = request.ReadU16();
  request.ReadU16();
  if (!request.good()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  // The whole message is read, whatever the answer.
  EditReply(thread, EditCode::kDeleteRung, rung, request, reply);
  return 1;
}

// 16: the rung record.
int CmdInsertRung(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kInsertRung);
  return EditReply(thread, EditCode::kInsertRung, 0, request, reply);
}

// 17: u16 position, the one-label section.
int CmdInsertLabel(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kInsertLabel);
  const uint16_t position = request.ReadU16();
  return EditReply(thread, EditCode::kInsertLabel, position, request, reply);
}

// 18: u16 position, the one-label section of the subroutine.
int CmdInsertSubroutine(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kInsertSubroutine);
  const uint16_t position = request.ReadU16();
  return EditReply(thread, EditCode::kInsertSubroutine, position, request, reply);
}

// 19: the rung record.
int CmdReplaceRung(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kReplaceRung);
  return EditReply(thread, EditCode::kReplaceRung, 0, request, reply);
}

// 34: u16 section, u16 maximum length. Reply: u16 section size, u16 block
// length, the block.
int CmdGetRunFileSection(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetRunFileSection);
  const uint16_t section = request.ReadU16();
  const uint16_t limit = request.ReadU16();
  if (!request.good()) {
    WriteSizes(reply, IpcStatus::kInvalidArgument, kSectionReplyShort);
    return 0;
  }
  SectionReply(thread, section, kWholeSection, limit, kSectionReplyShort, reply);
  return 1;
}

// 53: u16 section, u32 offset, u32 length. Reply: u32 section size, u32 block
// length, the block.
int CmdGetFile(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetFile);
  const uint16_t section = request.ReadU16();
  const uint32_t offset = request.ReadU32();
  const uint32_t limit = request.ReadU32();
  if (!request.good()) {
    WriteSizes(reply, IpcStatus::kInvalidArgument, kSectionReplyLong);
    return 0;
  }
  SectionReply(thread, section, offset == kWholeSectionWire ? kWholeSection : int64_t{offset}, limit,
               kSectionReplyLong, reply);
  return 1;
}

}  // namespace control
