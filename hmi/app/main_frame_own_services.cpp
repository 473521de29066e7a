// The run-time services that the main window serves with its own modules when none are handed in.
#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_datalog.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/tags/tag.h"

namespace hmi {

namespace {

// Passes the calls on to the modules of one frame and holds nothing but the reference to it, so
// the frame must outlive this object.
class OwnRunTimeServices : public IRunTimeServices {
 public:
  explicit OwnRunTimeServices(CMainFrame& frame) : frame_(frame) {}

  // ---- Data logging (main_frame_datalog.h), unless the services hand in another data log.
  bool OpenDataLogFile() override {
    CFrameDataLog* log = frame_.m_dataLogHost.get();
    // Without a data-log host there is no file to open; that counts as success, so the caller sees
    // no failed opening.
    return log ? log->OpenDataLogFile() : true;
  }
  void CheckLogDeadband(CTag& tag) override {
    if (CFrameDataLog* log = frame_.m_dataLogHost.get()) log->CheckLogDeadband(tag);
  }
  void LogTagValue(CTag& tag, bool loggingNowOff) override {
    if (CFrameDataLog* log = frame_.m_dataLogHost.get()) log->LogTagValue(tag, loggingNowOff);
  }

  // ---- Retentive store.
  void FlushRetentiveStore() override { frame_.m_retentive.Flush(); }
  void WriteRetentiveValue(CTag& tag, int32_t fieldCode, double value) override {
    frame_.m_retentive.WriteValue(frame_, tag, fieldCode, value);
  }

  // ---- System tags (main_frame_system_tags.h).
  void UpdateUserLed() override { frame_.m_systemTags.UpdateUserLed(); }
  void UpdateClockTags(const ClockReport& report) override { frame_.m_systemTags.UpdateClockTags(report); }
  void UpdateStatisticsTags() override { frame_.m_systemTags.UpdateStatisticsTags(); }
  bool SetIPAddressTag() override { return frame_.m_systemTags.SetIPAddressTag(frame_); }
  void UpdatePowerStatusTags() override { frame_.m_systemTags.UpdatePowerStatusTags(); }
  void UpdateRestartWatchdog() override { frame_.m_systemTags.UpdateRestartWatchdog(); }

  // ---- Panel network (main_frame_panel_network.h).
  void ReadPanelNetworkValues() override { frame_.m_panelNetwork.Poll(frame_); }
  // Goes to ForwardLinkedPoint and not to CopyLinkedValue: without a link table CopyLinkedValue
  // calls this very service, and the two would call each other without end.
  void ForwardNetworkPoint(int32_t pointId) override { frame_.m_panelNetwork.ForwardLinkedPoint(frame_, pointId); }
  void NetQueuePointWrite(CTag& tag, int32_t fieldCode, const NetworkValue& value) override {
    // The tag's type decides only for the value field; any other field, even of a text or digital
    // tag, travels as the number in value.analog.
    const bool text = fieldCode == kFieldValue && tag.GetDataType() == kTagTypeText;
    const bool digital = fieldCode == kFieldValue && tag.GetDataType() == kTagTypeDigital;
    // A digital 5 becomes 1.0 and an analog 12.5 stays 12.5; a text write carries 0.0 here, since
    // its text goes in the last argument.
    const double number = text ? 0.0 : digital ? (value.digital != 0 ? 1.0 : 0.0) : value.analog;
    frame_.m_panelNetwork.QueuePointWrite(frame_, tag, fieldCode, number, text ? value.text : nullptr);
  }

  // ---- Profiler counters.
  void ResetProfiler() override { frame_.m_systemTags.ResetProfiler(); }
  void AccumulateServiceInterval(uint32_t ms) override {
    frame_.m_systemTags.profiler.AccumulateServiceInterval(ms);
  }
  void AccumulateGraphicsInterval(uint32_t ms) override {
    frame_.m_systemTags.profiler.AccumulateGraphicsInterval(ms);
  }
  void AccumulateScriptInterval(uint32_t ms) override {
    frame_.m_systemTags.profiler.AccumulateScriptInterval(ms);
  }
  void AccumulateDriverInterval(uint32_t ms) override { frame_.m_systemTags.profiler.AccumulateInterval(ms); }

 private:
  CMainFrame& frame_;
};

}  // namespace

// The caller owns the result, which refers to `frame` and must not be used once the frame is gone.
std::unique_ptr<IRunTimeServices> MakeOwnRunTimeServices(CMainFrame& frame) {
  return std::make_unique<OwnRunTimeServices>(frame);
}

}  // namespace hmi
