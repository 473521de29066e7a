// The 100,000-tag file of the HMI benchmarks (tools/projgen tags-many, made at build time in
// <build>/projgen/tags-100k/Tags.bin by the target hmi_tag_load_bench_file; QZ_TAG_LOAD_FILE names another
// one), copied as the tag file of a scratch panel's project, where kTags100kPanelPath finds it. Header-only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/panel/panel_root.h"

namespace bench {

inline constexpr std::u16string_view kTags100kPanelPath = u"\\Flash Storage\\Project\\Tags.bin";

inline std::filesystem::path Tags100kFile() {
  if (const char* named = std::getenv("QZ_TAG_LOAD_FILE")) return named;
  return platform::executableFolder() / ".." / "projgen" / "tags-100k" / "Tags.bin";
}

// A scratch panel root (the panel root while it lives) whose project holds a copy of the file; ok() is false,
// with a line on stderr, when the file is missing.
class Tags100kPanel {
 public:
  explicit Tags100kPanel(const std::string& name)
      : source_(Tags100kFile()),
        root_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    if (!std::filesystem::exists(source_)) {
      std::fprintf(stderr, "%s is missing: build the target hmi_tag_load_bench_file, or set QZ_TAG_LOAD_FILE\n",
                   source_.string().c_str());
      return;
    }
    std::filesystem::create_directories(root_ / "Flash Storage" / "Project");
    std::filesystem::copy_file(source_, root_ / "Flash Storage" / "Project" / "Tags.bin",
                               std::filesystem::copy_options::overwrite_existing);
    platform::setPanelRoot(root_);
    ok_ = true;
  }
  ~Tags100kPanel() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Tags100kPanel(const Tags100kPanel&) = delete;
  Tags100kPanel& operator=(const Tags100kPanel&) = delete;
  bool ok() const { return ok_; }
  const std::filesystem::path& source() const { return source_; }

 private:
  std::filesystem::path source_;
  std::filesystem::path root_;
  bool ok_ = false;
};

}  // namespace bench
