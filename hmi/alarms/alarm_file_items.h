// The numbers of the alarm system's project files (Alarm.txt, AlmGroup.txt) read with their ranges: a number
// that is damaged (not a number) or outside its range is not taken, and the problem is noted with the file,
// the place (the line in the text form, the item in the binary form), the field, the value and what the
// reader does instead. The end of the data is noted once, unless the file holds no item at all.
//
// GUI thread only (the files are read at start-up).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CProjectFile;

// At most this many problems are listed; the rest are counted.
inline constexpr size_t kMaxListedFileProblems = 10;

class CCheckedFileItems {
 public:
  enum class Result {
    kTaken,    // the number lies in its range and was stored
    kRefused,  // damaged or out of its range: the target keeps its value, the problem is noted
    kEnded,    // the data ended before it: the target reads 0, as the reader gives it
  };

  CCheckedFileItems(CProjectFile& file, std::u16string_view fileName) : file_(file), fileName_(fileName) {}

  // Where the items read next belong (such as "record 3"), shown after the place; empty: nothing.
  void SetContext(std::u16string context) { context_ = std::move(context); }

  // Reads a number of `field` into `value` when it lies in [low, high]. A refused number leaves `value`
  // (the caller's default) and notes `instead`, or "the default N is kept" when that is empty; the end of
  // the data before it notes `instead` too, or that the fields from there read as 0.
  Result Int(std::u16string_view field, int32_t& value, int32_t low, int32_t high,
             std::u16string_view instead = {});
  Result UInt(std::u16string_view field, uint32_t& value, uint32_t low, uint32_t high,
              std::u16string_view instead = {});
  // Reads a string (counted as an item; the end of the data is noted as for a number).
  void String(std::u16string_view field, std::u16string& value);

  // Notes the end of the data before `field` (once), with what the reader does then.
  void NoteEnd(std::u16string_view field, std::u16string_view then);
  bool Ended() const { return ended_; }

  // The problems, one line each (at most kMaxListedFileProblems, then how many more); empty when none.
  std::u16string Problems() const;
  bool HasProblems() const { return !problems_.empty(); }

 private:
  std::u16string Place() const;
  // After a read: kEnded at the end of the data, kRefused (noted) for an item that is not a number.
  Result CheckRead(std::u16string_view field, std::u16string_view instead, const std::u16string& kept);
  // After the number `read` was read: checks it and stores it in `value` when it is taken.
  template <typename Number>
  Result Checked(std::u16string_view field, Number read, Number& value, Number low, Number high,
                 std::u16string_view instead);
  void Refuse(std::u16string_view field, std::u16string_view value, std::u16string_view why,
              std::u16string_view instead, const std::u16string& kept);

  CProjectFile& file_;
  std::u16string fileName_;
  std::u16string context_;
  int64_t items_ = 0;  // items read so far (the binary form's place)
  bool ended_ = false;
  std::vector<std::u16string> problems_;
};

}  // namespace hmi
