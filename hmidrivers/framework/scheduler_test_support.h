// Shared pieces of the request list, write ring and scheduler tests: a trace capture (the module's log
// object in a scratch panel, every level on), host tables built from a short description, and a protocol
// scheduler whose rules the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/request_list.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/testing/host_tables.h"
#include "hmidrivers/framework/trace_log.h"
#include "platform/testing/test_support.h"

namespace hmidrv_sched_test {

// The module's log as a plain-text file with every level passing; lines() reads what was written.
class TraceCapture {
 public:
  TraceCapture() {
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzControl";
    id.driverId = 303;
    id.callerKind = 1;
    id.callerName = u"qzVantor";
    hmidrv::CreateTraceLog(hmidrv::LogForm::kText, id);
    hmidrv::SetLogFileName(u"qzControl.log");
    hmidrv::SetLoggingLocation(u"\\");
    hmidrv::SetTraceFilter(132);
    hmidrv::SetFileLogging(1);
  }
  ~TraceCapture() {
    hmidrv::SetFileLogging(0);
    hmidrv::DestroyTraceLog();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string text() const {
    std::ifstream in(panel_.root() / "qzControl.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t count(const std::string& what) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + what.size())) ++n;
    return n;
  }
  bool contains(const std::string& what) const { return count(what) > 0; }

 private:
  qztest::TempPanel panel_;
};

// Host tables built from a short description (the records point into texts that the tables own).
using hmidrv::testing::HostTables;
using DeviceSpec = hmidrv::testing::TestDeviceSpec;
using PointSpec = hmidrv::testing::TestPointSpec;

// An address detail that is a number ("12"); it sorts by that number.
class NumberAddress : public hmidrv::TAddressDetail {
 public:
  explicit NumberAddress(int32_t number, int* live) : number_(number), live_(live) {
    if (live_) ++*live_;
  }
  ~NumberAddress() override {
    if (live_) --*live_;
  }
  bool IsBefore(const hmidrv::TAddressDetail& other) const override {
    return number_ < static_cast<const NumberAddress&>(other).number_;
  }
  int32_t number() const { return number_; }

 private:
  int32_t number_;
  int* live_;
};

class NamedDevice : public hmidrv::TDeviceDetail {
 public:
  explicit NamedDevice(std::u16string parameters) : parameters(std::move(parameters)) {}
  std::u16string parameters;
};

// A 4-byte packet buffer for packet mode 1 (TPacket frees it with delete[]).
inline void FillPacket(hmidrv::TPacket* packet, uint32_t tag, int32_t replyLength) {
  auto* data = new uint8_t[4];
  std::memcpy(data, &tag, 4);
  packet->data = data;
  packet->length = 4;
  packet->expectedReplyLength = replyLength;
}

// A protocol scheduler whose rules the test sets. Device parameters "refuse" get no device detail; a point
// address that is not a number gets no address detail. Runs of consecutive entries whose addresses are at
// most maxGap apart join while the run holds at most maxRun entries; the run size is the address span.
class RuleScheduler : public hmidrv::TScheduler {
 public:
  struct ReadRun {
    int32_t first, last, size;
    std::vector<int32_t> pointIds;
  };

  bool groupAll = false;      // CanGroup answers this
  bool makeReads = true;      // ReadPacketFactory answers this
  bool writePackets = true;   // WritePacketFactory answers this
  bool userOwnedDetails = false;
  int32_t maxRun = 1 << 30;
  int32_t maxGap = 1 << 30;
  int32_t mappingFormat = hmidrv::edfIntelWordUnsigned;  // 2 bytes per address step

  int liveAddressDetails = 0;
  std::vector<ReadRun> reads;
  std::vector<std::pair<int32_t, int32_t>> extendCalls;  // (first, candidate)
  std::vector<int32_t> sortedPointIds;                    // snapshot after the sort
  std::vector<std::u16string> deviceFactoryCalls;

  // The scratch pad's details count down liveAddressDetails: let them go while it still exists.
  ~RuleScheduler() override { ScratchPad().Clear(); }

  int32_t Address(int32_t entry) {
    return static_cast<NumberAddress*>(ScratchPad().Entry(entry)->addressDetail)->number();
  }

  int32_t GetRunSize(int32_t first, int32_t last) override { return Address(last) - Address(first) + 1; }
  bool CanExtendRun(int32_t first, int32_t candidate, int32_t /*size*/) override {
    extendCalls.emplace_back(first, candidate);
    return candidate - first + 1 <= maxRun && Address(candidate) - Address(candidate - 1) <= maxGap;
  }
  bool CanGroup(int32_t, int32_t) override { return groupAll; }
  bool AfterSort() override {
    sortedPointIds.clear();
    for (int32_t i = 0; i < ScratchPad().Count(); ++i) sortedPointIds.push_back(ScratchPad().Entry(i)->pointId);
    return true;
  }
  hmidrv::TDeviceDetail* DeviceDetailFactory(const char16_t* parameters) override {
    deviceFactoryCalls.emplace_back(parameters);
    if (std::u16string_view(parameters) == u"refuse") return nullptr;
    return new NamedDevice(parameters);
  }
  hmidrv::TAddressDetail* AddressDetailFactory(hmidrv::TDeviceDetail*, const char16_t* parameters, int32_t,
                                               int32_t) override {
    std::u16string_view text(parameters);
    if (text.empty() || text.size() > 6) return nullptr;
    int32_t number = 0;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') return nullptr;
      number = number * 10 + (c - u'0');
    }
    auto* detail = new NumberAddress(number, &liveAddressDetails);
    detail->userOwned = userOwnedDetails ? 1 : 0;
    if (userOwnedDetails) owned_.emplace_back(detail);
    return detail;
  }
  bool WritePacketFactory(hmidrv::TAddressDetail* detail, hmidrv::TPacket* packet, int32_t, int32_t,
                          const void*) override {
    if (!writePackets) return false;
    FillPacket(packet, static_cast<uint32_t>(static_cast<NumberAddress*>(detail)->number()), 0);
    return true;
  }
  bool ReadPacketFactory(int32_t first, int32_t last, hmidrv::TPacket* packet, int32_t size) override {
    if (!makeReads) return false;
    ReadRun run{first, last, size, {}};
    for (int32_t e = first; e <= last; ++e) run.pointIds.push_back(ScratchPad().Entry(e)->pointId);
    reads.push_back(run);
    FillPacket(packet, static_cast<uint32_t>(first), size * 2);
    return true;
  }
  void AddEntryMapping(int32_t request, int32_t first, int32_t entry, int32_t) override {
    const hmidrv::TScratchPadEntry* e = ScratchPad().Entry(entry);
    const int32_t cacheIndex = PointTable().FindPoint(e->pointId);
    RequestList().AddMapping(request, e->pointId, cacheIndex, (Address(entry) - Address(first)) * 2, mappingFormat);
  }

 private:
  std::vector<std::unique_ptr<hmidrv::TAddressDetail>> owned_;
};

}  // namespace hmidrv_sched_test
