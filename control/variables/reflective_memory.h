// The reflective-memory component of the variable database.
//
// Reflective memory would keep the variable values of a hot-standby pair equal through a memory card on
// the panel's expansion port. This system never sets the card up: nothing configures the component,
// maps a window or builds its binding programs, so it is never available and the loaders never bind a
// variable to it. What it does do: its reset, the enable switch that #StandbySync mirrors (a run-mode
// store switches it off, so #StandbySync reads 0 after every run-mode store), the resend flag and the
// event word whose bit kEventProgramExchanged records that the program was exchanged or a variable was
// added while running.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"

namespace control {

class ReflectiveMemory final : public DatabaseComponent, public ReflectiveBinder {
 public:
  static constexpr uint32_t kEventProgramExchanged = 0x100000;
  static constexpr uint32_t kResetWindowOffset = 16;

  // `database` (may be null) holds #StandbySync.
  explicit ReflectiveMemory(VariableDatabase* database = nullptr) : database_(database) { Reset(); }

  // Window unmapped, no card error, flags and counters 0, window offsets 16, no bindings.
  void Reset() override;

  // Configured, mapped, both binding programs present and no card error: never on this system.
  bool IsAvailable() const override;
  bool IsPendingAvailable() const;
  // The hot-standby section asked for reflective memory (nothing sets it here).
  bool GetModeFlag() const { return configured_ != 0; }

  // enabled := flag and #StandbySync := flag; a disabled component has no pending changes.
  void SetEnabled(bool flag);
  bool IsEnabled() const { return enabled_.load() != 0; }
  void SetTransferFlag(bool flag) { resend_.store(flag ? 1 : 0); }
  // An IPC client wrote or forced a variable: the values would be sent again.
  void MarkDirty() { resend_.store(1); }
  bool IsDirty() const { return resend_.load() != 0; }
  uint32_t GetEventWord() const { return eventWord_.load(); }
  void SetEventBits(uint32_t bits) { eventWord_.fetch_or(bits); }

  // The end of a run-mode store: the pending bindings (none here) become current, the component is
  // switched off and the exchange is recorded in the event word.
  void CommitPending();

  // ReflectiveBinder: never called while the component is unavailable.
  void PrepareBindings() override {}
  void Bind(uint32_t, const SymbolRecord&, Variable*, uint32_t, int) override {}
  uint32_t Compile(int) override { return 0; }

 private:
  VariableDatabase* database_;
  uint32_t configured_ = 0;
  void* window_ = nullptr;
  uint16_t errorCode_ = 0;
  std::atomic<uint8_t> enabled_{0};
  std::atomic<uint8_t> resend_{0};
  uint32_t pendingChanges_ = 0;
  std::atomic<uint32_t> eventWord_{0};
  uint32_t windowOffsets_[4] = {};
  void* bindings_[4] = {};
};

// After an IPC client added variables: without reflective memory configured the event word records it;
// otherwise the component is switched off and its transfer flag cleared.
void AfterVariableAdded(ReflectiveMemory& memory);
// The database's component, null when none is attached.
ReflectiveMemory* ReflectiveMemoryOf(VariableDatabase& database);

}  // namespace control
