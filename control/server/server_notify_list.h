// The notify lists that a client of the command server registers on its
// connection (codes 35 to 39, notify_handlers.cpp).
//
// A ServerNotifyList is a MonitorItemArray (control/variables/monitor_item.h)
// with the list's id and a lock. The items resolve in the connection's
// variable database. Every list of every connection is entered in one
// process-wide registry for its whole life, so that after a program load the
// controller's loader can re-bind all of them (RebindAllNotifyLists): no item
// keeps pointing at a variable of the program that was replaced.
//
// Locks: the registry's lock, then a list's lock. The connection thread holds
// a list's lock while it changes or checks the list; the re-binder holds the
// registry's lock while it walks the lists and each list's lock while it
// re-binds that list. A list leaves the registry before it is freed.
//
// Deadbands: the client sends a deadband as a double. A DInt item compares
// with that value rounded up to a whole number (a change of 3 reaches a
// deadband of 2.5), a DReal item with the double itself. The client's value
// is kept with each item, and the form the item uses follows its variable's
// type whenever the item is resolved again.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "control/variables/monitor_item.h"

class opstream;

namespace control {

class VariableDatabase;

class ServerNotifyList {
 public:
  static constexpr uint32_t kGrowthStep = 25;

  // An empty list with room for `capacity` items whose variables resolve in
  // `database`. Enters the list in the registry.
  ServerNotifyList(uint32_t id, uint32_t capacity, VariableDatabase* database);
  // Leaves the registry (waiting for a re-bind in progress), then frees the
  // items.
  ~ServerNotifyList();
  ServerNotifyList(const ServerNotifyList&) = delete;
  ServerNotifyList& operator=(const ServerNotifyList&) = delete;

  uint32_t Id() const { return id_; }
  // The id as the client knows it.
  uint16_t WireId() const { return static_cast<uint16_t>(id_); }

  // The list's lock: held by whoever reads or changes the items.
  std::mutex& Mutex() { return mutex_; }

  // ---- Under the list's lock -----------------------------------------------
  uint32_t Count() const { return items_.Count(); }
  uint32_t Capacity() const { return items_.Capacity(); }
  MonitorItem& Item(uint32_t index) { return items_[index]; }
  // The client's deadband of an item.
  double ClientDeadband(uint32_t index) const { return clientBands_[index]; }
  // Appends an item. False, with the list unchanged, without memory.
  bool AddItem(uint16_t variableId, uint16_t member, double deadband);
  // Removes the item at `index` (below the count); the later items move down.
  void RemoveItem(uint32_t index);
  // Resolves every item again (after a program change), waiting first for
  // the database to hold a program (MonitorItemArray::Rebind).
  void ReResolveItems(const MonitorItemArray::SleepFn& sleep = {});
  // Reports the item now: its current value becomes the last value. True
  // when the item is resolved (it then has a value to report).
  bool ForceReport(uint32_t index);

  // The deadband an item of this variable uses for the client's deadband.
  static MonitorDeadband EffectiveDeadband(double deadband, const Variable* member);

  // ---- The registry ---------------------------------------------------------
  // Re-binds every list of every connection. Registered as the notify-list
  // re-binder of the loader (SetNotifyListRebinder) when the first list is
  // made.
  static void RebindAll(const MonitorItemArray::SleepFn& sleep = {});
  // Lists alive in the process (diagnostics and tests).
  static size_t LiveLists();

 private:
  // Gives an item whose variable changed type the deadband form of its new
  // type (the item then reports again).
  void FitDeadbands();

  uint32_t id_;
  VariableDatabase* database_;
  std::mutex mutex_;
  MonitorItemArray items_;
  std::vector<double> clientBands_;  // one per item
};

}  // namespace control
