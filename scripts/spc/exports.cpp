// Kestrune's exports: the descriptive exports 50 to 55 over its table and the SPC script functions at the
// ordinals of the table. Every function answers 1 and reports failures through its result.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "platform/fs/file.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "hmi/base/hmi_messages.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/tag_text.h"
#include "scripts/logging/library_tables.h"
#include "scripts/spc/spc_arrays.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;
using scriptlib::tables::Entry;

namespace {

// Gives scripts numbered arrays of samples: a call names its array by the id in its first
// argument, the helpers look that id up and compute, and the answer goes back through *result. The
// arrays live in one table shared by all callers, so an array pointer is good only while the
// table's lock is held. Functions defined through KESTRUNE_FUNCTION hold the lock for their whole
// body, while spcSaveToFile takes it twice for short stretches. Each row's text carries the
// ordinal that the list at the end must export, and its last number is the help id, such as 449
// for SPCStdDevMean.
constexpr std::array<Entry, 18> kTable{{
    {u"SPCCreateArray,x,101", u"SPCCreateArray numSamples", 138, 438},
    {u"SPCDeleteArray,x,102", u"SPCDeleteArray numSPCArrayId", 139, 439},
    {u"SPCAddVal,xx,103", u"SPCAddVal numSPCArrayId,numNewVal", 136, 436},
    {u"SPCGetVal,xx,104", u"SPCGetVal numSPCArrayId,numAtIndex", 140, 440},
    {u"SPCClearArray,x,105", u"SPCClearArray numSPCArrayId", 137, 437},
    {u"SPCMin,x,106", u"SPCMin numSPCArrayId", 144, 444},
    {u"SPCMax,x,107", u"SPCMax numSPCArrayId", 141, 441},
    {u"SPCRange,x,108", u"SPCRange numSPCArrayId", 145, 445},
    {u"SPCMedian,x|xx,109", u"SPCMedian numSPCArrayId ',numPercentage", 143, 443},
    {u"SPCStdDev,x,110", u"SPCStdDev numSPCArrayId", 148, 448},
    {u"SPCVariance,x,111", u"SPCVariance numSPCArrayId", 151, 451},
    {u"SPCMean,x,112", u"SPCMean numSPCArrayId", 142, 442},
    {u"SPCSamples,x,113", u"SPCSamples numSPCArrayId", 146, 446},
    {u"SPCSum,x,114", u"SPCSum numSPCArrayId", 150, 450},
    {u"SPCVarianceMean,xx,115", u"SPCVarianceMean numSPCArrayId,numGroupSize", 152, 452},
    {u"SPCRangeMean,xx,116", u"SPCRangeMean numSPCArrayId,numGroupSize", 153, 453},
    {u"SPCStdDevMean,xx,117", u"SPCStdDevMean numSPCArrayId,numGroupSize", 149, 449},
    {u"SPCSaveToFile,xss,118", u"SPCSaveToFile numSPCArrayId,strFileName,strFileTitle", 147, 447},
}};

const char16_t* const kClasses[] = {u"SPC"};

// Frees the arrays that scripts never deleted and drops the host calls, so neither outlasts the
// library.
void DetachLibrary(void*) {
  kestrune::DeleteAllArrays();
  morvane::SetHostCalls(nullptr);
}

int AttachLibrary() {
  platform::atLibraryDetach(&DetachLibrary, nullptr);
  return 1;
}

// The array that the first argument names (null for an invalid id or no argument).
kestrune::SampleArray* ArrayArg(int32_t argc, const ScriptArg* args) {
  // Callers must hold the table's lock and keep it while they use the pointer, since another
  // thread could delete the array.
  if (argc < 1 || args == nullptr) return nullptr;
  // The id is passed on as the double it came as, so that FindArray can refuse one like 3.5; a
  // cast here would turn it into the valid id 3.
  return kestrune::FindArray(args[0].value.number);
}

// A statistic of the array that the first argument names: 0 for an invalid id.
template <typename Compute>
int32_t Statistic(int32_t argc, const ScriptArg* args, double* result, Compute compute) {
  // The compute function runs only on an array that was found. A script cannot tell the 0 of an
  // invalid id from a statistic that is 0.
  const kestrune::SampleArray* array = ArrayArg(argc, args);
  *result = array != nullptr ? compute(*array) : 0.0;
  return 1;
}

// A subgroup mean: the group size must be a number in the 32-bit range (0 otherwise).
int32_t GroupMean(int32_t argc, const ScriptArg* args, double* result, kestrune::SampleArray::Statistic s) {
  const kestrune::SampleArray* array = ArrayArg(argc, args);
  *result = 0.0;
  // The result is already 0, so the early returns need not set it.
  if (array == nullptr || argc < 2) return 1;
  // Fractions are cut off, so 2.9 groups by 2; NaN or 1e20 gives no value instead of an undefined
  // conversion.
  const std::optional<int32_t> group = morvane::TruncatedInt32(args[1].value.number);
  // Negative sizes stop here, but 0 goes on to the array's own GroupMean.
  if (!group || *group < 0) return 1;
  *result = array->GroupMean(s, *group);
  return 1;
}

}  // namespace

QZ_LIBRARY_ATTACH(AttachLibrary)
QZ_SMALL_SCRIPT_LIBRARY_EXPORTS(kTable, kClasses)

QZ_EXPORT_C const char16_t* XJFunctionArgs(const char16_t* name, char16_t* buffer) {
  // The name must match whole but in any case: "spcmedian" finds its row, "SPCMed" does not. An
  // unknown name or a null buffer gives the caller's own pointer back.
  const Entry* e = scriptlib::tables::FindByName(kTable, scriptlib::tables::View(name));
  return e != nullptr && buffer != nullptr ? scriptlib::tables::CopyUsage(e->usage, buffer) : name;
}

// Every function belongs to the one class.
QZ_EXPORT_C int32_t XJFunctionMatchClass(const char16_t* className, const char16_t*) {
  // The function name in the second parameter is ignored; only the class name counts, in any case.
  return platform::equalsNoCase(scriptlib::tables::View(className), u"SPC") ? 1 : 0;
}

// Every function but spcSaveToFile runs under the table's lock.
#define KESTRUNE_FUNCTION(name) QZ_LOCKED_SCRIPT_FUNCTION(name, kestrune::TableLock())

// A result of 0 or more is the new id; a negative one is a refusal, -1 for a bad size and -2 for a
// full table.
KESTRUNE_FUNCTION(spcCreateArray) {
  (void)host;
  // Without a size nothing is made, and *result stays as it was.
  if (argc < 1 || args == nullptr) return 0;
  *result = kestrune::CreateArray(args[0].value.number);
  return 1;
}

// A missing argument is replaced by -1, which names no array, so it ends in the same 0 as a wrong
// id.
KESTRUNE_FUNCTION(spcDeleteArray) {
  (void)host;
  *result = kestrune::DeleteArray(argc >= 1 && args != nullptr ? args[0].value.number : -1.0) ? 1.0 : 0.0;
  return 1;
}

// A full array drops its oldest sample for the new one: size 3 fed with 1, 2, 3, 4 holds 2, 3, 4.
KESTRUNE_FUNCTION(spcAddVal) {
  (void)host;
  kestrune::SampleArray* array = ArrayArg(argc, args);
  *result = 0.0;
  // A panel name carries no number, so it is refused before its value is read.
  if (array == nullptr || argc < 2 || args[1].type == scriptlib::kScriptArgName) return 1;
  array->Add(args[1].value.number);
  *result = 1.0;
  return 1;
}

// Indexes count from 1 at the oldest sample: with 2, 3, 4 stored, index 1 gives 2 and index 3
// gives 4.
KESTRUNE_FUNCTION(spcGetVal) {
  (void)host;
  const kestrune::SampleArray* array = ArrayArg(argc, args);
  *result = 0.0;
  if (array == nullptr || argc < 2) return 1;
  // Checked conversion: -4294967295 wrapped to 32 bits would be 1 and would read a real sample.
  const std::optional<uint32_t> index = morvane::TruncatedUInt32(args[1].value.number);
  // An index outside the stored samples gives 0, the same as a stored 0.
  if (index) *result = array->At(*index).value_or(0.0);
  return 1;
}

// Only the samples go; the id keeps naming the array until spcDeleteArray.
KESTRUNE_FUNCTION(spcClearArray) {
  (void)host;
  kestrune::SampleArray* array = ArrayArg(argc, args);
  if (array != nullptr) array->Clear();
  *result = array != nullptr ? 1.0 : 0.0;
  return 1;
}

KESTRUNE_FUNCTION(spcMin) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Min(); });
}
KESTRUNE_FUNCTION(spcMax) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Max(); });
}
KESTRUNE_FUNCTION(spcRange) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Range(); });
}
KESTRUNE_FUNCTION(spcStdDev) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.StdDev(); });
}
// The sample variance, divided by n - 1: 2, 3, 4 give (1 + 0 + 1) / 2 = 1. A single sample gives
// 0.
KESTRUNE_FUNCTION(spcVariance) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Variance(); });
}
KESTRUNE_FUNCTION(spcMean) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Mean(); });
}
// Counts the samples held now, not the size the array was made with.
KESTRUNE_FUNCTION(spcSamples) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return double(a.Count()); });
}
KESTRUNE_FUNCTION(spcSum) {
  (void)host;
  return Statistic(argc, args, result, [](const kestrune::SampleArray& a) { return a.Sum(); });
}

// The answer is one of the samples, with no interpolation: 1, 2, 3, 4 give 2 at the default 50
// percent.
KESTRUNE_FUNCTION(spcMedian) {
  (void)host;
  // A percentage that is no number gives the error result.
  const double percent = argc >= 2 && args != nullptr ? args[1].value.number : 50.0;
  // Caught here so that Percentile never sees a NaN, which compares false with everything.
  if (std::isnan(percent)) {
    *result = 0.0;
    return 1;
  }
  return Statistic(argc, args, result, [percent](const kestrune::SampleArray& a) { return a.Percentile(percent); });
}

// This and the next two differ only in the statistic taken per group. A short last group counts
// fully: 1 to 5 by 2 has the variances 0.5, 0.5 and 0, so the mean is 1/3.
KESTRUNE_FUNCTION(spcVarianceMean) {
  (void)host;
  return GroupMean(argc, args, result, kestrune::SampleArray::Statistic::kVariance);
}
KESTRUNE_FUNCTION(spcRangeMean) {
  (void)host;
  return GroupMean(argc, args, result, kestrune::SampleArray::Statistic::kRange);
}
KESTRUNE_FUNCTION(spcStdDevMean) {
  (void)host;
  return GroupMean(argc, args, result, kestrune::SampleArray::Statistic::kStdDev);
}

// The project folder is asked for before the lock is taken, the file written after it is left.
QZ_EXPORT_C QZ_SCRIPT_FUNCTION_SIGNATURE(spcSaveToFile) {
  *result = 0.0;
  const char16_t* name = morvane::TextArg(argc, args, 1);
  const char16_t* title = morvane::TextArg(argc, args, 2);
  // An empty file name is refused; an empty title is allowed.
  if (argc < 1 || args == nullptr || name == nullptr || title == nullptr || *name == 0) return 1;
  // A wrong id ends here before the host is troubled. The guard lives only for this if statement,
  // so the lock is free again on the next line.
  if (std::lock_guard lock(kestrune::TableLock()); ArrayArg(argc, args) == nullptr) return 1;
  std::u16string path(name);
  // Only a backslash makes it a path; a name with forward slashes still gets the project folder in
  // front.
  if (path.find(u'\\') == std::u16string::npos) {
    // A plain name is a file of the project folder.
    const char16_t* folder = nullptr;
    intptr_t answer = 0;
    // The host writes the folder's address through the pointer passed as the last message
    // parameter. Were the lock held here, a host thread waiting for it could never answer.
    if (!morvane::SendToHost(host, hmi::WMR_GETPROJECTFOLDER, 0, reinterpret_cast<intptr_t>(&folder), &answer) ||
        folder == nullptr) {
      return 1;
    }
    std::u16string prefix(folder);
    // "\Project" and "a.txt" need the separator added; an empty folder leaves the name as it is.
    if (!prefix.empty() && prefix.back() != u'\\') prefix += u'\\';
    path = prefix + path;
  }
  std::string bytes;
  {
    std::lock_guard lock(kestrune::TableLock());
    // Looked up afresh, because another thread may have deleted the array while the lock was free.
    const kestrune::SampleArray* array = ArrayArg(argc, args);
    if (array == nullptr) return 1;
    // Turned into bytes under the lock, so the file shows the array at one moment and the slow
    // disk work holds up no other script.
    bytes = platform::toCodePage(kestrune::SaveText(*array, title));
  }
  platform::File file;
  // An existing file is replaced. A folder that does not exist is not made, and the result stays
  // 0.
  if (!file.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return 1;
  // Success needs every byte written and the close to succeed as well, since a late write error
  // may show only there.
  size_t done = 0;
  *result = file.write(bytes.data(), bytes.size(), &done) && done == bytes.size() && file.close() ? 1.0 : 0.0;
  return 1;
}

// Must agree with the number at the end of each kTable text, as in "SPCAddVal,xx,103" and 103
// here.
QZ_EXPORT_ORDINALS(QZ_SMALL_SCRIPT_LIBRARY_ORDINALS,
                   {101, "spcCreateArray"}, {102, "spcDeleteArray"}, {103, "spcAddVal"}, {104, "spcGetVal"},
                   {105, "spcClearArray"}, {106, "spcMin"}, {107, "spcMax"}, {108, "spcRange"},
                   {109, "spcMedian"}, {110, "spcStdDev"}, {111, "spcVariance"}, {112, "spcMean"},
                   {113, "spcSamples"}, {114, "spcSum"}, {115, "spcVarianceMean"}, {116, "spcRangeMean"},
                   {117, "spcStdDevMean"}, {118, "spcSaveToFile"})
