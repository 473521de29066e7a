#include "hmi/datalog/data_log_database.h"

namespace hmi {

CDataLogDatabase::CDataLogDatabase(platform::WindowId errorWindow, std::u16string historyFolder, int32_t retentionDays)
    : errorWindow_(errorWindow),
      folder_(std::move(historyFolder)),
      retentionDays_(retentionDays),
      catalogue_(std::make_unique<CDataLogCatalogue>()),
      writeIndex_(std::make_unique<CBinaryFile>(errorWindow)),
      writeData_(std::make_unique<CBinaryFile>(errorWindow)),
      readIndex_(std::make_unique<CBinaryFile>(errorWindow)),
      readData_(std::make_unique<CBinaryFile>(errorWindow)) {}

CDataLogDatabase::~CDataLogDatabase() = default;

bool CDataLogDatabase::OpenCatalogue() { return false; }
int32_t CDataLogDatabase::BindTag(const CTag*) { return -1; }
bool CDataLogDatabase::OpenToday() { return false; }
bool CDataLogDatabase::WriteLogValue(int32_t, double, int16_t) { return false; }
void CDataLogDatabase::SkipValue(const CTag*, int16_t) {}
bool CDataLogDatabase::Flush() { return true; }
bool CDataLogDatabase::IsDiskLow() { return false; }
bool CDataLogDatabase::OpenDayFiles(int32_t) { return false; }
bool CDataLogDatabase::OpenDayFilesAhead(int32_t) { return false; }
std::u16string CDataLogDatabase::GetDayFileName(int32_t, std::u16string_view, bool) const { return {}; }
bool CDataLogDatabase::GetTimeRange(int32_t*, int32_t*) { return false; }
bool CDataLogDatabase::ReadRecord(int32_t, DataLogRecord*) { return false; }
bool CDataLogDatabase::ReadSeriesRecord(int32_t, int32_t, DataLogRecord*) { return false; }
bool CDataLogDatabase::ReadIndexBlock(int32_t, DataLogIndexBlock*) { return false; }
int32_t CDataLogDatabase::RecordCount() { return 0; }
int32_t CDataLogDatabase::FindRecords(bool, int32_t, int32_t, int32_t, int32_t*, DataLogRecord*) { return 0; }
void CDataLogDatabase::ReadSeconds(int32_t, int32_t, int32_t, const int32_t&, int32_t, const int32_t&, int32_t* count,
                                   int32_t* done, DataLogRecord*) {
  *count = 0;
  *done = 0;
}
void CDataLogDatabase::ReleaseSecondBuffer() { seconds_.reset(); }
bool CDataLogDatabase::FindSlotBefore(int32_t, int32_t, bool, int32_t*, int32_t*) { return false; }
bool CDataLogDatabase::FindSlotAfter(int32_t, int32_t, bool, int32_t*, int32_t*) { return false; }
bool CDataLogDatabase::GetSlotEnd(int32_t, int32_t*) { return false; }
bool CDataLogDatabase::GetSlotEndIfBefore(int32_t, int32_t, int32_t*) { return false; }
bool CDataLogDatabase::SlotHasData(int32_t) { return false; }
bool CDataLogDatabase::AlignStart(int32_t*, int32_t*, int32_t) { return false; }
bool CDataLogDatabase::WalkSeries(int32_t, const std::function<bool(int32_t, const DataLogRecord&)>&, std::string*) {
  return false;
}

}  // namespace hmi
