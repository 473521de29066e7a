// A run file read whole into memory, and its identity.
//
// The control runtime reads the run file in one piece and puts the reader over the image. The file's
// identity is the standard CRC-32 (IEEE 802.3: reflected, initial value all ones, final complement) over
// every byte of the file, with the file's size; the retentive store and the run-mode reload compare it
// to tell one program from another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs/file.h"

struct RunFileImage {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  platform::FileTime lastWrite = 0;

  const uint8_t* data() const { return bytes.get(); }
};

// Reads the whole file. On failure answers false with the reason, naming the file, in `error`
// (lastError() keeps the platform's error number). Offsets in a run file are 32-bit, so a file of 4 GiB
// or more is refused before anything is allocated.
bool LoadRunFileImage(const platform::PathArg& path, RunFileImage* image, std::string* error = nullptr);

struct RunFileSignature {
  uint32_t valid = 0;  // 1 once recorded
  uint32_t size = 0;   // bytes
  uint32_t crc = 0;    // CRC-32 of the whole file
};

uint32_t RunFileCrc32(const uint8_t* image, size_t size);
// {1, size, CRC-32 of the image}.
RunFileSignature ComputeRunFileSignature(const uint8_t* image, size_t size);
