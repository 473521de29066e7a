// Serving a section of the run file to a client: a status, the section's length, the length of the block
// that follows, then the block.
//
//   status     u16: 0 done; 16 the file cannot be opened or read, or has no such section (both sizes are
//              then 0 and no bytes follow); 19 the whole section was asked for and is longer than the limit,
//              so only the limit's bytes follow
//   length     the section's size
//   count      the bytes that follow
//
// The two sizes are u16 in the short reply form and u32 in the long form (kSectionReplyLong). In the short
// form a size above 0xFFFF is given as 0xFFFF and the block is cut to 0xFFFF bytes, so that the count
// always matches the bytes that follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/wire/pstream.h"
#include "platform/fs/file.h"

inline constexpr uint16_t kSectionReplyOk = 0;
inline constexpr uint16_t kSectionReplyUnreadable = 16;
inline constexpr uint16_t kSectionReplyMoreData = 19;

inline constexpr int kSectionReplyShort = 2;  // u16 sizes
inline constexpr int kSectionReplyLong = 4;   // u32 sizes

// Start offset meaning "the whole section, from its start".
inline constexpr int64_t kWholeSection = -1;

// Writes the reply for section `id` of the run file image into `out` and answers the status.
// With kWholeSection the count is the section's size, or `limit` with status 19 when that is smaller; with
// an offset the count is the smaller of `limit` and the bytes of the section after the offset (0 for an
// offset at or past its end), and the status is 0.
uint16_t WriteRunFileSectionReply(const uint8_t* image, size_t size, uint32_t id, int64_t offset, uint32_t limit,
                                  int replyForm, opstream& out);

// The same for the run file at `runFile` (the control application's run-file path), read whole.
uint16_t ReadRunFileSection(const platform::PathArg& runFile, uint32_t id, int64_t offset, uint32_t limit,
                            int replyForm, opstream& out);
