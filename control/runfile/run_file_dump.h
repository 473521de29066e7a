// The listing that qzrundump prints: a run file's header, directory, section sizes, CRC-32 and the
// sections that have a decoder here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Prints the listing of the image to `out`. Answers 0 when the file is sound, 1 when the container or a
// decoded section is damaged (what is wrong is printed as a "problem:" line).
int DumpRunFile(const uint8_t* image, size_t size, const std::string& name, std::FILE* out);
