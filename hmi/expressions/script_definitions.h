// Script definitions: one stored script of the project (its name, its text, when it runs and whether the
// text is a line script or goes to the COM script host), and the script files they come from.
//
// A definition is only a description; a running script is a compiled instance made from it, which copies
// what it needs, so lists of definitions are freed as soon as their instances exist.
//
// Definitions form a doubly linked list through next and previous, handed on by its first definition.
//
// Script files are project files (CProjectFile: the text form or the binary form, with the fallback
// between "...TXT" and "...BIN"):
//   file:   version (int, not used), count n, n definition records in list order
//   record: version V, copy mark, name (string), kind, period (ms), reserved, trigger mode, host flag
//           (negative stored as 0), persistent flag (V > 301), body (string), trigger text (string),
//           run flag (V > 300)
// Fields whose items a record version lacks keep their construction values. Records end where the stream
// ends: a record of which not even the version item can be read is not made, whatever the count says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/base/project_file.h"
#include "hmi/base/sorted_array.h"
#include "hmi/expressions/expression.h"

namespace hmi {

// When a script runs.
inline constexpr int32_t kScriptOnceAtStart = 0;
inline constexpr int32_t kScriptPeriodic = 1;
inline constexpr int32_t kScriptOnceAtStop = 2;
inline constexpr int32_t kScriptOnExpression = 3;
inline constexpr int32_t kScriptOnRequest = 4;
inline constexpr int32_t kScriptRepeatedWhileActive = 5;
inline constexpr int32_t kScriptFirstGesture = 6;
inline constexpr int32_t kScriptLastGesture = 9;

// How the trigger of an on-expression script fires.
inline constexpr int32_t kTriggerWhileTrue = -1;
inline constexpr int32_t kTriggerOnBecomingTrue = 0;
inline constexpr int32_t kTriggerOnChange = 1;

// Record versions from which the optional items are present.
inline constexpr int32_t kScriptRecordWithRunFlag = 301;         // run flag after the trigger text
inline constexpr int32_t kScriptRecordWithPersistentFlag = 302;  // persistent flag before the body

// The application's script file in the project folder.
inline constexpr std::u16string_view kApplicationScriptFile = u"Appscr.txt";
// A panel's script file name is built in a buffer of this many characters (the terminator included).
inline constexpr size_t kScriptFileNameBuffer = 260;

class CScriptDefinition : public CSortableItem {
 public:
  explicit CScriptDefinition(CScriptDefinition* next = nullptr, CScriptDefinition* previous = nullptr);
  ~CScriptDefinition() override;
  CScriptDefinition(const CScriptDefinition&) = delete;
  CScriptDefinition& operator=(const CScriptDefinition&) = delete;

  // Identity: true only for the same object.
  bool IsEqual(const CSortableItem& other) const override;
  // By name, as Compare orders them.
  bool IsLess(const CSortableItem& other) const override;
  // Compares the names as strings (a null name as ""): below 0, 0 when equal, above 0.
  int32_t Compare(const CScriptDefinition& other) const;
  // A new definition filled by CopyFrom.
  CScriptDefinition* Clone() const;
  // Sets the copy mark and copies the body, the name, the kind, the host flag, the period, the trigger
  // text and both links; reserved, trigger mode, run flag and persistent flag keep their values.
  void CopyFrom(const CScriptDefinition& other);

  // Reads one record from the stream and sets both links to null.
  void Read(CProjectFile& file);
  // Read, telling whether the record began: false when the stream ended before its version item (the
  // fields then hold what the stream yields at its end).
  bool ReadRecord(CProjectFile& file);

  // Setters. A null name or body leaves the field null.
  void SetName(const char16_t* name);
  void SetName(std::u16string_view name) { name_ = std::u16string(name); }
  void SetBody(const char16_t* body);
  void SetBody(std::u16string_view body) { body_ = std::u16string(body); }
  void SetKind(int32_t kind) { kind_ = kind; }
  void SetPeriod(int32_t periodMs) { period_ = periodMs; }
  void SetHostFlag(int32_t flag) { hostFlag_ = flag; }
  void SetTriggerText(std::u16string_view text) { triggerExpression_.SetText(text); }
  void SetTriggerMode(int32_t mode) { triggerMode_ = mode; }
  void SetReserved(int32_t value) { reserved_ = value; }
  void SetRunFlag(int32_t flag) { runFlag_ = flag; }
  void SetPersistentFlag(int32_t flag) { persistentFlag_ = flag; }
  void SetNext(CScriptDefinition* next) { next_ = next; }
  void SetPrevious(CScriptDefinition* previous) { previous_ = previous; }

  // Getters; the name and the body read as "" when null.
  int32_t GetReserved() const { return reserved_; }
  int32_t GetCopyMark() const { return copyMark_; }
  const CExpression& GetTriggerExpression() const { return triggerExpression_; }
  // The trigger's text, "" when it has none.
  std::u16string_view GetTriggerText() const;
  int32_t GetTriggerMode() const { return triggerMode_; }
  CScriptDefinition* GetNext() const { return next_; }
  int32_t GetPeriod() const { return period_; }
  CScriptDefinition* GetPrevious() const { return previous_; }
  std::u16string_view GetName() const { return name_ ? std::u16string_view(*name_) : std::u16string_view(); }
  std::u16string_view GetBody() const { return body_ ? std::u16string_view(*body_) : std::u16string_view(); }
  bool HasName() const { return name_.has_value(); }
  bool HasBody() const { return body_.has_value(); }
  int32_t GetKind() const { return kind_; }
  int32_t GetHostFlag() const { return hostFlag_; }
  int32_t GetRunFlag() const { return runFlag_; }
  int32_t GetPersistentFlag() const { return persistentFlag_; }

 private:
  int32_t reserved_ = 0;
  int32_t copyMark_ = 0;
  CExpression triggerExpression_;
  int32_t triggerMode_ = kTriggerOnBecomingTrue;
  CScriptDefinition* next_;
  int32_t period_ = 1000;
  CScriptDefinition* previous_;
  std::optional<std::u16string> name_;
  std::optional<std::u16string> body_;
  int32_t kind_ = kScriptPeriodic;
  int32_t hostFlag_ = 0;
  int32_t runFlag_ = 0;
  int32_t persistentFlag_ = 0;
};

// Reads a script file. A file that does not open gives null (an empty list, not an error); otherwise the
// definitions in file order, null when the count is 0 or below. The caller frees the list with
// DeleteScriptDefinitions.
CScriptDefinition* LoadScriptFile(std::u16string_view path);

// The script file of a panel file: its path without the last four characters (the extension with its
// dot), upper-cased, followed by "SCR.TXT". Empty when that name would not fit the name buffer (more than
// kScriptFileNameBuffer - 1 characters): such a panel has no script file.
std::u16string PanelScriptFileName(std::u16string_view panelFilePath);
// LoadScriptFile of the panel's script file; null when the panel has none.
CScriptDefinition* GetPanelScriptFile(std::u16string_view panelFilePath);
// LoadScriptFile of "Appscr.txt" in the project folder.
CScriptDefinition* LoadApplicationScripts();

// The number of definitions reached from `first` through the next links.
int32_t CountScriptDefinitions(const CScriptDefinition* first);
// Destroys every definition reached from `first`.
void DeleteScriptDefinitions(CScriptDefinition* first);

}  // namespace hmi
