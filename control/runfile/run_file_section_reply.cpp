/*
 * Answers a request for one section with a head and a slice of the image. Every refusal leaves
 * before anything is written, so a reply has exactly one head. The path variant loads the file
 * anew on each call and frees it after the reply.
 */
#include "control/runfile/run_file_section_reply.h"

#include <algorithm>

#include "control/runfile/run_file_image.h"
#include "control/runfile/versioned_ipstream.h"

namespace {

void writeHead(opstream& out, uint16_t status, uint32_t length, uint32_t count, int replyForm) {
  out.WriteU16(status);
  if (replyForm == kSectionReplyLong) {
    out.WriteU32(length);
    out.WriteU32(count);
  } else {
    // A length of 70000 goes out as 65535. The count needs no such clamp, because the caller has
    // already cut the limit to 0xFFFF for this form.
    out.WriteU16(static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF)));
    out.WriteU16(static_cast<uint16_t>(count));
  }
}

uint16_t unreadable(opstream& out, int replyForm) {
  writeHead(out, kSectionReplyUnreadable, 0, 0, replyForm);
  return kSectionReplyUnreadable;
}

}  // namespace

uint16_t WriteRunFileSectionReply(const uint8_t* image, size_t size, uint32_t id, int64_t offset, uint32_t limit,
                                  int replyForm, opstream& out) {
  if (image == nullptr) return unreadable(out, replyForm);
  VersionedIpstream reader(image, size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) return unreadable(out, replyForm);
  int64_t start = reader.FindSection(id);
  int64_t length = start < 0 ? -1 : reader.SectionSize(id);
  if (start < 0 || length < 0 || reader.Status() != 0) return unreadable(out, replyForm);

  if (replyForm != kSectionReplyLong) limit = std::min<uint32_t>(limit, 0xFFFF);
  uint16_t status = kSectionReplyOk;
  int64_t from = 0;
  int64_t count;
  if (offset < 0) {
    count = length;
    if (limit < length) {
      count = limit;
      status = kSectionReplyMoreData;
    }
  } else {
    // Clamping keeps length - from at 0 or above. For a section of 100 bytes and a limit of 50,
    // offset 90 gives 10 bytes and offset 130 gives none.
    from = std::min(offset, length);
    count = std::min<int64_t>(limit, length - from);
  }
  writeHead(out, status, static_cast<uint32_t>(length), static_cast<uint32_t>(count), replyForm);
  out.WriteBytes(image + start + from, static_cast<size_t>(count));
  return status;
}

uint16_t ReadRunFileSection(const platform::PathArg& runFile, uint32_t id, int64_t offset, uint32_t limit,
                            int replyForm, opstream& out) {
  RunFileImage image;
  if (!LoadRunFileImage(runFile, &image)) return unreadable(out, replyForm);
  return WriteRunFileSectionReply(image.data(), image.size, id, offset, limit, replyForm, out);
}
