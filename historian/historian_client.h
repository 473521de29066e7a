// The historian client library's public interface, as far as the HMI's historical trends use it: the
// records of a data query and the six exports that the HMI binds by ordinal. The library ("tqapi55.dll")
// exports them through its ordinal table (platform/module/exports.h); the HMI includes this header, and so
// does every library that provides them.
//
// The records live only inside one process (the HMI and the library it loaded): they are byte-packed and
// keep their fields and their order, and every field that holds an address is a native pointer. With 8-byte
// pointers the offsets behind the first pointer field of a record move on by 4 bytes per pointer before
// them; each field below gives its offset here and, where it differs, the offset of the 4-byte-pointer
// layout it was defined with ("was ..."). Code on both sides uses the field names, never offsets.
//
// Texts: tag names and server names are NUL-terminated UTF-16 (char16_t); the tag name of a result is a
// library-owned UTF-16 text. Integers are little-endian as the host's are.
#pragma once

#include <cstddef>
#include <cstdint>

// The export ordinals.
inline constexpr uint32_t kTqOrdinalServerConnect = 153;
inline constexpr uint32_t kTqOrdinalServerDisconnect = 163;
inline constexpr uint32_t kTqOrdinalTimeLclPartsToUtcStructEx = 196;
inline constexpr uint32_t kTqOrdinalUtilAnsiToUnicode = 213;
inline constexpr uint32_t kTqOrdinalDataOpenRecordset = 61;
inline constexpr uint32_t kTqOrdinalDataCloseRecordset = 54;

// Result codes the HMI tells apart: 0 success; -1 a missing argument or an unknown handle; -3 not
// connected; -14 the end of the data (the status of a tag result).
inline constexpr int32_t kTqSuccess = 0;
inline constexpr int32_t kTqBadArgument = -1;
inline constexpr int32_t kTqNotConnected = -3;
inline constexpr int32_t kTqEndOfData = -14;

// Sampling mode 2: values interpolated at the interval. Interval unit 6: milliseconds.
inline constexpr uint32_t kTqSamplingInterpolated = 2;
inline constexpr uint32_t kTqIntervalUnitMilliseconds = 6;

// Value types of a sample (DataType).
inline constexpr uint32_t kTqTypeScaled = 1;         // 16-bit value
inline constexpr uint32_t kTqTypeFloat = 2;          // 32-bit float
inline constexpr uint32_t kTqTypeDoubleFloat = 3;    // 64-bit float
inline constexpr uint32_t kTqTypeInteger = 4;        // signed 16-bit
inline constexpr uint32_t kTqTypeDoubleInteger = 5;  // signed 32-bit
inline constexpr uint32_t kTqTypeInt64 = 10;
inline constexpr uint32_t kTqTypeUInt64 = 11;
inline constexpr uint32_t kTqTypeUInt32 = 12;
inline constexpr uint32_t kTqTypeUInt16 = 13;
inline constexpr uint32_t kTqTypeByte = 14;
inline constexpr uint32_t kTqTypeBool = 15;

// The quality status of a sample (Quality byte 2): 0 bad, 3 good.
inline constexpr uint8_t kTqQualityBad = 0;
inline constexpr uint8_t kTqQualityGood = 3;

#pragma pack(push, 1)

// A point in time: seconds since 1970-01-01 UTC and the part of a second in nanoseconds. 8 bytes.
struct TQ_TIME {
  uint32_t Seconds;      // 0
  uint32_t Nanoseconds;  // 4
};

// The sample fields the server returns: five selection flags. The HMI sets the first to 1. 5 bytes.
struct TQ_DATA_FIELDS {
  uint8_t Flags[5];  // 0
};

// A data query. 102 bytes (was 94).
struct TQ_DATA_CRITERIA {
  uint32_t TagCount;             // 0
  const char16_t** TagNames;     // 4: TagCount pointers to UTF-16 names
  TQ_TIME StartTime;             // 12 (was 8)
  TQ_TIME EndTime;               // 20 (was 16)
  uint32_t SamplingMode;         // 28 (was 24)
  uint32_t Direction;            // 32 (was 28)
  uint32_t NumberOfSamples;      // 36 (was 32)
  uint32_t IntervalValue;        // 40 (was 36): the interval in IntervalUnits
  uint32_t IntervalUnit;         // 44 (was 40)
  uint32_t CalculationMode;      // 48 (was 44)
  const char16_t* FilterTag;     // 52 (was 48): null for no filter
  uint32_t FilterMode;           // 60 (was 52)
  uint32_t FilterComparisonMode; // 64 (was 56)
  uint32_t FilterValueType;      // 68 (was 60)
  uint8_t FilterValue[8];        // 72 (was 64)
  uint8_t Reserved[2];           // 80 (was 72)
  int64_t QueryModifier;         // 82 (was 74)
  uint32_t StateDataType;        // 90 (was 82)
  uint8_t StateValue[8];         // 94 (was 86)
};

// One sample of a tag result. 64 bytes (was 60).
struct TQ_DATA_SAMPLE {
  TQ_TIME TimeStamp;          // 0
  uint32_t DataType;          // 8: one of the value types above
  uint8_t Value[8];           // 12: laid out by DataType
  uint8_t Quality[4];         // 20: byte 2 (offset 22) is the quality status
  uint8_t HasOpcQuality;      // 24
  uint16_t OpcQuality;        // 25
  uint8_t ExtraValueInfo[8];  // 27
  uint8_t NumberOfComments;   // 35
  void* Comments;             // 36
  uint8_t Reserved[20];       // 44 (was 40)
};

// The result of one queried tag. 24 bytes (was 16).
struct TQ_DATA_TAG {
  const char16_t* TagName;   // 0: the name as the server returned it
  uint32_t NumberOfSamples;  // 8 (was 4)
  TQ_DATA_SAMPLE* Samples;   // 12 (was 8)
  int32_t ErrorStatus;       // 20 (was 12): 0 good, kTqEndOfData, ...
};

// The result record of a query: zero-filled and then filled by the library, freed by it. 119 bytes
// (was 107).
struct TQ_DATA_RECORDSET {
  TQ_DATA_FIELDS Fields;      // 0: a copy of the caller's
  TQ_DATA_CRITERIA Criteria;  // 5: a copy of the caller's, with names of its own
  uint32_t NumberOfTags;      // 107 (was 99)
  TQ_DATA_TAG* Tags;          // 111 (was 103)
};

#pragma pack(pop)

static_assert(sizeof(TQ_TIME) == 8);
static_assert(sizeof(TQ_DATA_FIELDS) == 5);
static_assert(sizeof(void*) != 8 || sizeof(TQ_DATA_CRITERIA) == 102);
static_assert(sizeof(void*) != 8 || offsetof(TQ_DATA_CRITERIA, IntervalValue) == 40);
static_assert(sizeof(void*) != 8 || offsetof(TQ_DATA_CRITERIA, CalculationMode) == 48);
static_assert(offsetof(TQ_DATA_SAMPLE, Quality) == 20);
static_assert(sizeof(void*) != 8 || sizeof(TQ_DATA_SAMPLE) == 64);
static_assert(sizeof(void*) != 8 || sizeof(TQ_DATA_TAG) == 24);
static_assert(sizeof(void*) != 8 || sizeof(TQ_DATA_RECORDSET) == 119);
static_assert(sizeof(void*) != 8 || offsetof(TQ_DATA_RECORDSET, NumberOfTags) == 107);

// The six exports as the HMI calls them.
extern "C" {
// (server name, user name, password, buffer folder, handle out) -> 0 on success.
using TqServerConnectFn = int32_t (*)(const char16_t* server, const char16_t* user, const char16_t* password,
                                      const char16_t* bufferFolder, int32_t* handle);
using TqServerDisconnectFn = int32_t (*)(int32_t handle);
// (time zone -1 for the local one, year, month, day, hour, minute, second, milliseconds, two further
// values (0), daylight flag, result) -> 0 on success.
using TqTimeLclPartsToUtcStructExFn = int32_t (*)(int32_t zone, int32_t year, int32_t month, int32_t day,
                                                  int32_t hour, int32_t minute, int32_t second,
                                                  int32_t milliseconds, int32_t reserved1, int32_t reserved2,
                                                  int32_t daylight, TQ_TIME* result);
// (8-bit text in the code page, UTF-16 buffer of at least its length + 1 characters): the whole text with
// its terminator.
using TqUtilAnsiToUnicodeFn = int32_t (*)(const char* text, char16_t* buffer);
using TqDataOpenRecordsetFn = int32_t (*)(int32_t handle, const TQ_DATA_FIELDS* fields,
                                          const TQ_DATA_CRITERIA* criteria, TQ_DATA_RECORDSET* result);
using TqDataCloseRecordsetFn = int32_t (*)(TQ_DATA_RECORDSET* result);
}
