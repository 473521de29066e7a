// Recipes: text files that assign values to tags, one line per tag ("Tank.Level := 12.5").
//
// The file is 8-bit text in the panel's code page, split into lines at every CR and LF; empty lines are
// skipped and not counted. A line beginning with an apostrophe is a comment; the first line may be a
// header comment holding a label such as "recipe length" followed by "=" and the number of tag lines. In
// a tag line an apostrophe ends the content unless a backslash comes before it (then the backslash goes
// and the apostrophe stays). The value is the text of a text tag, an expression for every other target.
//
// Names come from scripts, also through the request server: they resolve under the panel root like every
// panel path, and a name with a ".." component or a drive is a file that cannot be opened or created.
// Saving writes "<name>.tmp" and puts it in the place of the output file when every line was written, so
// a failed write or a kill keeps the previous recipe whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class CTagDatabase;

// Validation results.
inline constexpr int32_t kRecipeValid = 0;
inline constexpr int32_t kRecipeCannotOpen = -1;
inline constexpr int32_t kRecipeEmpty = -2;
inline constexpr int32_t kRecipeWrongCount = -3;
inline constexpr int32_t kRecipeTagNotFound = -4;
inline constexpr int32_t kRecipeOutOfRange = -5;
inline constexpr int32_t kRecipeBadLine = -6;

// The header label the HMI writes.
inline constexpr std::u16string_view kRecipeLengthLabel = u"recipe length";

class CRecipe {
 public:
  // With a name, loads the file (a name without a leading backslash that cannot be opened is tried in
  // the project folder).
  explicit CRecipe(const char16_t* fileName = nullptr);
  virtual ~CRecipe();
  virtual bool IsLoaded() const { return text_.has_value(); }

  // Writes every usable line into its tag: each as a WMR_WRITETAG record sent to `window` (not as an
  // operator write). 0 without text, else 1.
  int32_t Apply(platform::WindowId window, CTagDatabase& database);
  // Checks the file without writing anything: kRecipeValid or the first fault, with its line number
  // (counted over the non-empty lines from 1) in *lineInError (0 for -1, -2 and -3).
  static int32_t Validate(const char16_t* fileName, CTagDatabase& database, int32_t* lineInError);

  // The declared count of tag lines when `line` is a header comment with a label and "=".
  static std::optional<int32_t> HeaderCount(std::u16string_view line);
  // The content of a tag line: up to the first apostrophe without a backslash before it, each "\'"
  // made a plain apostrophe.
  static std::u16string LineContent(std::u16string_view line);

  const std::u16string* Text() const { return text_ ? &*text_ : nullptr; }

 protected:
  std::optional<std::u16string> text_;
};

class CRecipeWriter : public CRecipe {
 public:
  CRecipeWriter(const char16_t* templateName, const char16_t* outputName);
  ~CRecipeWriter() override;
  // 1 when the file was written and every template line named a tag; 0 otherwise.
  int32_t Save(CTagDatabase& database);
  // Template lines that name an existing tag.
  int32_t CountTags(CTagDatabase& database) const;

  // Tests: called after each line written to the temporary file, with the number of lines so far.
  using LineHook = void (*)(int32_t lines);
  static void SetLineHook(LineHook hook);

 private:
  std::u16string outputName_;
};

// True when a recipe name may be used: no ".." component, no drive, not "\\" twice at the start.
bool IsRecipeNameAllowed(std::u16string_view name);

}  // namespace hmi
