// Fuzz target: function-block entries of a program. The input is a stream of entries (replace flag, unit
// id, library name, interface version, instruction index, configuration) read one after the other by a
// fresh library list over the folder of the test libraries; every call that is built gets its parameters
// bound blank, its first phase and one execution.
//
// Seeds: entries of the host's tests (tests/cfb_host_test.cpp) naming the test library "fbtest_good",
// which the host finds under its second file name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/fbhost/cfb_library_list.h"
#include "ipc/wire/pstream.h"
#include "platform/module/module.h"

namespace {

// Keeps every test library mapped between inputs: unloading one would unmap coverage counters that the
// fuzzer keeps reading, and each input's list only takes another reference.
struct World {
  World() {
    for (const char* file : {"fbtest_good.so", "fbtest_missing.so", "fbtest_nostate.so", "fbtest_badsig.so",
                             "fbtest_throw.so", "fbtest_crash.so", "fbtest_c.so"}) {
      libraries.push_back(platform::Module::load(file, QZ_FBTEST_LIBRARIES));
    }
  }
  std::vector<platform::Module> libraries;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  control::CfbLibraryList list;
  list.SetFolder(QZ_FBTEST_LIBRARIES);
  MemStreamBuf buffer(data, size);
  ipstream stream(&buffer);
  for (int entry = 0; entry < 4 && stream.good(); ++entry) {
    std::unique_ptr<control::CfbCall> call(list.LoadEntry(stream));
    if (!call) continue;
    const int32_t count = call->GetInstruction()->parameterCount;
    control::CodeWord blank[8] = {};
    if (count <= 8 && call->BindParameters(count, blank)) {
      call->SetPhase(CFB_STATE_CREATED);
      call->Execute(1);
    }
  }
  list.Clear();
  return 0;
}
