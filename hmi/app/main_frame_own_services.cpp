// The run-time services that the main window serves with its own modules when none are handed in.
#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"

namespace hmi {

namespace {

class OwnRunTimeServices : public IRunTimeServices {
 public:
  explicit OwnRunTimeServices(CMainFrame& frame) : frame_(frame) {}

  // ---- Retentive store.
  void FlushRetentiveStore() override { frame_.m_retentive.Flush(); }
  void WriteRetentiveValue(CTag& tag, int32_t fieldCode, double value) override {
    frame_.m_retentive.WriteValue(frame_, tag, fieldCode, value);
  }

 private:
  CMainFrame& frame_;
};

}  // namespace

std::unique_ptr<IRunTimeServices> MakeOwnRunTimeServices(CMainFrame& frame) {
  return std::make_unique<OwnRunTimeServices>(frame);
}

}  // namespace hmi
