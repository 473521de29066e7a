// What the benchmarks that read object streams share: the GUI thread, quiet message boxes, the text
// catalogue and the object factories, set up once per process.
#pragma once

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"

namespace bench {

inline void StartSceneGuiOnce() {
  static const bool started = [] {
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    hmi::ClearObjectFactories();
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    return true;
  }();
  (void)started;
}

}  // namespace bench
