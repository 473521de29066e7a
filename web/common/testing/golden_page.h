// For the web extensions' tests: a page's bytes, a page compared with its golden file (written instead when the
// environment variable QXG_WRITE_GOLDEN is set), and an HTML page checked by xmllint's HTML parser.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/test_support.h"

namespace web::testing {

// A page's characters as the browser gets them: each keeps its low 8 bits.
inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF);
  return out;
}

inline std::string ReadGolden(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when `page` is the golden file's text, else what differs.
inline std::string GoldenFault(const std::filesystem::path& golden, const std::string& page) {
  if (std::getenv("QXG_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << page;
  const std::string expected = ReadGolden(golden);
  return page == expected ? std::string() : golden.string() + " differs:\n" + page;
}

// What xmllint's HTML parser says of the file (it ends with 0 even on faults, so it must say nothing);
// empty when it says nothing.
inline std::string HtmlLintFault(const std::filesystem::path& file) {
  const qztest::ProgramRun lint = qztest::runProgram("/usr/bin/env", {"xmllint", "--html", "--noout", file.string()});
  if (lint.code == 0 && lint.out.empty() && lint.err.empty()) return std::string();
  return "xmllint on " + file.filename().string() + ": " + lint.out + lint.err;
}

}  // namespace web::testing
