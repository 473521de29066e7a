// The main window's historian collector (hmi/datalog/collector_link.h): started at the end of the start-up
// when the services ask for it (the program Runtime does) and Log.txt's destination is 0, asked to end at
// the close. A program that cannot be started is reported with message 11088; one that does not end is
// terminated with a line in the worker log.
#pragma once

#include <memory>

#include "hmi/datalog/collector_link.h"

namespace hmi {

class CMainFrame;

class CollectorModule {
 public:
  CollectorModule();
  ~CollectorModule();

  void Start(CMainFrame& frame);
  void Stop();
  // Null until started.
  CCollectorLink* Link() const { return link_.get(); }

 private:
  class Host;
  std::unique_ptr<Host> host_;
  std::unique_ptr<CCollectorLink> link_;
};

}  // namespace hmi
