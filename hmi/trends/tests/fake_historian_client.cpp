// A stand-in for the historian client library "tqapi55.dll" for the tests of the historical trends'
// retrieval: it exports the six functions that the HMI binds, by ordinal, and answers from a script
// instead of a server. Built twice: whole, and (QZ_FAKE_HISTORIAN_WITHOUT_CONNECT) without ordinal 153.
//
// The script is the file that QZ_FAKE_HISTORIAN_SCRIPT names, read at every connect; one command a line:
//   server NAME                 the server that connects (any other fails with -1)
//   open RC                     what the query answers (default 0)
//   block                       the query waits until the file "<script>.release" exists
//   tag NAME STATUS TYPE S...   a tag result, given for the query when NAME is asked for; each sample S is
//                               "time:value:quality" (quality the status byte: 0 bad, 3 good)
// Every call is appended, one line each, to the file that QZ_FAKE_HISTORIAN_LOG names:
//   connect SERVER / time Y M D h m s daylight F / open N NAME... interval V U mode M calc C fields F0..F4 /
//   close / disconnect H
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "historian/historian_client.h"
#include "platform/module/exports.h"

namespace {

struct ScriptSample {
  uint32_t time = 0;
  double value = 0;
  uint8_t quality = kTqQualityGood;
};

struct ScriptTag {
  std::string name;
  int32_t status = 0;
  uint32_t type = kTqTypeFloat;
  std::vector<ScriptSample> samples;
};

struct Script {
  std::vector<std::string> servers;
  int32_t openResult = 0;
  bool block = false;
  std::vector<ScriptTag> tags;
};

std::mutex g_mutex;
Script g_script;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 0x100 ? char(*text) : '?');
  return out;
}

void Log(const std::string& line) {
  const std::string path = Env("QZ_FAKE_HISTORIAN_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::ofstream(path, std::ios::app) << line << "\n";
}

Script ReadScript() {
  Script script;
  std::ifstream in(Env("QZ_FAKE_HISTORIAN_SCRIPT"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "server") {
      std::string name;
      words >> name;
      script.servers.push_back(name);
    } else if (command == "open") {
      words >> script.openResult;
    } else if (command == "block") {
      script.block = true;
    } else if (command == "tag") {
      ScriptTag tag;
      words >> tag.name >> tag.status >> tag.type;
      std::string sample;
      while (words >> sample) {
        ScriptSample s;
        unsigned quality = kTqQualityGood;
        std::sscanf(sample.c_str(), "%u:%lf:%u", &s.time, &s.value, &quality);
        s.quality = uint8_t(quality);
        tag.samples.push_back(s);
      }
      script.tags.push_back(tag);
    }
  }
  return script;
}

char16_t* Copy(const std::string& text) {
  auto* out = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  for (size_t i = 0; i < text.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(text[i]));
  return out;
}

void SetValue(TQ_DATA_SAMPLE& sample, uint32_t type, double value) {
  sample.DataType = type;
  switch (type) {
    case kTqTypeFloat: {
      const float f = float(value);
      std::memcpy(sample.Value, &f, sizeof f);
      break;
    }
    case kTqTypeDoubleFloat:
      std::memcpy(sample.Value, &value, sizeof value);
      break;
    case kTqTypeScaled: {
      const uint16_t v = uint16_t(value);
      std::memcpy(sample.Value, &v, sizeof v);
      break;
    }
    case kTqTypeInteger: {
      const int16_t v = int16_t(value);
      std::memcpy(sample.Value, &v, sizeof v);
      break;
    }
    default: {
      const int32_t v = int32_t(value);
      std::memcpy(sample.Value, &v, sizeof v);
      break;
    }
  }
}

}  // namespace

extern "C" {

QZ_EXPORT int32_t tqServerConnect(const char16_t* server, const char16_t*, const char16_t*, const char16_t*,
                                  int32_t* handle) {
  Log("connect " + Narrow(server));
  Script script = ReadScript();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script = script;
  }
  for (const std::string& name : script.servers) {
    if (name == Narrow(server)) {
      *handle = 7;
      return kTqSuccess;
    }
  }
  return kTqBadArgument;
}

QZ_EXPORT int32_t tqServerDisconnect(int32_t handle) {
  Log("disconnect " + std::to_string(handle));
  return kTqSuccess;
}

QZ_EXPORT int32_t tqTimeLCLPartsToUTCStructEx(int32_t, int32_t year, int32_t month, int32_t day, int32_t hour,
                                              int32_t minute, int32_t second, int32_t, int32_t, int32_t,
                                              int32_t daylight, TQ_TIME* result) {
  char line[128];
  std::snprintf(line, sizeof line, "time %d %d %d %d %d %d daylight %d", year, month, day, hour, minute, second,
                daylight);
  Log(line);
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  result->Seconds = uint32_t(timegm(&parts) - (daylight != 0 ? 3600 : 0));
  result->Nanoseconds = 0;
  return kTqSuccess;
}

QZ_EXPORT int32_t tqUtilAnsiToUnicode(const char* text, char16_t* buffer) {
  size_t i = 0;
  for (; text[i] != 0; ++i) buffer[i] = char16_t(static_cast<unsigned char>(text[i]));
  buffer[i] = 0;
  return int32_t(i);
}

QZ_EXPORT int32_t tqDataOpenRecordset(int32_t handle, const TQ_DATA_FIELDS* fields, const TQ_DATA_CRITERIA* criteria,
                                      TQ_DATA_RECORDSET* result) {
  if (result == nullptr) return kTqBadArgument;
  std::memset(result, 0, sizeof *result);
  if (handle != 7 || fields == nullptr || criteria == nullptr) return kTqBadArgument;
  Script script;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    script = g_script;
  }
  std::ostringstream line;
  line << "open " << criteria->TagCount;
  std::vector<std::string> asked;
  for (uint32_t i = 0; i < criteria->TagCount; ++i) {
    asked.push_back(Narrow(criteria->TagNames[i]));
    line << " " << asked.back();
  }
  line << " interval " << criteria->IntervalValue << " " << criteria->IntervalUnit << " mode "
       << criteria->SamplingMode << " calc " << criteria->CalculationMode << " fields";
  for (const uint8_t f : fields->Flags) line << " " << int(f);
  Log(line.str());
  if (script.block) {
    const std::string release = Env("QZ_FAKE_HISTORIAN_SCRIPT") + ".release";
    for (int i = 0; i < 60000 && !std::filesystem::exists(release); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (script.openResult != kTqSuccess) return script.openResult;
  result->Fields = *fields;
  result->Criteria = *criteria;
  result->Criteria.TagNames = nullptr;  // the copy keeps no names of the caller's
  result->Criteria.TagCount = 0;
  std::vector<const ScriptTag*> answered;
  for (const std::string& name : asked) {
    for (const ScriptTag& tag : script.tags) {
      if (tag.name == name) answered.push_back(&tag);
    }
  }
  result->NumberOfTags = uint32_t(answered.size());
  result->Tags = static_cast<TQ_DATA_TAG*>(std::calloc(answered.size() + 1, sizeof(TQ_DATA_TAG)));
  for (size_t k = 0; k < answered.size(); ++k) {
    TQ_DATA_TAG& tag = result->Tags[k];
    tag.TagName = Copy(answered[k]->name);
    tag.ErrorStatus = answered[k]->status;
    tag.NumberOfSamples = uint32_t(answered[k]->samples.size());
    tag.Samples = static_cast<TQ_DATA_SAMPLE*>(std::calloc(tag.NumberOfSamples + 1, sizeof(TQ_DATA_SAMPLE)));
    for (size_t s = 0; s < answered[k]->samples.size(); ++s) {
      const ScriptSample& in = answered[k]->samples[s];
      TQ_DATA_SAMPLE& out = tag.Samples[s];
      out.TimeStamp.Seconds = in.time;
      SetValue(out, answered[k]->type, in.value);
      out.Quality[2] = in.quality;
    }
  }
  return kTqSuccess;
}

QZ_EXPORT int32_t tqDataCloseRecordset(TQ_DATA_RECORDSET* result) {
  Log("close");
  if (result == nullptr) return kTqBadArgument;
  for (uint32_t k = 0; result->Tags != nullptr && k < result->NumberOfTags; ++k) {
    std::free(const_cast<char16_t*>(result->Tags[k].TagName));
    std::free(result->Tags[k].Samples);
  }
  std::free(result->Tags);
  std::memset(result, 0, sizeof *result);
  return kTqSuccess;
}

}  // extern "C"

#ifdef QZ_FAKE_HISTORIAN_WITHOUT_CONNECT
QZ_EXPORT_ORDINALS({163, "tqServerDisconnect"}, {196, "tqTimeLCLPartsToUTCStructEx"}, {213, "tqUtilAnsiToUnicode"},
                   {61, "tqDataOpenRecordset"}, {54, "tqDataCloseRecordset"})
#else
QZ_EXPORT_ORDINALS({153, "tqServerConnect"}, {163, "tqServerDisconnect"}, {196, "tqTimeLCLPartsToUTCStructEx"},
                   {213, "tqUtilAnsiToUnicode"}, {61, "tqDataOpenRecordset"}, {54, "tqDataCloseRecordset"})
#endif
