// The component library "ComTestThings.dll": one class with one interface, one whose creation fails,
// and the late-bound Tally (tally.h), served through the standard entries.
#include "platform/com/server.h"
#include "platform/com/testing/tally.h"
#include "platform/com/testing/test_things.h"

using namespace platform::com;

namespace {

class Thing final : public ComObject<Thing, comtest::IThing> {
 public:
  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT LiveObjects(int64_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = liveObjectCount();
    return S_OK;
  }
};

// The local pointer gives up its reference on return: after a successful query the caller's
// reference keeps the object alive, and after a failed one the object is destroyed.
HRESULT createThing(REFIID iid, void** object) {
  ComPtr<Thing> thing = ComPtr<Thing>::adopt(new Thing);
  return thing->QueryInterface(iid, object);
}

// Clears the result before failing, so the caller is not left with a stale pointer beside the
// error code.
HRESULT createBroken(REFIID, void** object) {
  *object = nullptr;
  return E_OUTOFMEMORY;
}

// Only the Tally row names a type library. Its factory and descriptor come from tally.cpp, so the
// class behaves the same here as when it is linked into a test.
const ComClass kClasses[] = {
    {comtest::CLSID_Thing, comtest::kThingProgId, comtest::kThingIndependentProgId, u"Test thing", u"Both",
     &createThing},
    {comtest::CLSID_Broken, u"ComTest.Broken.1", nullptr, u"Test class that cannot be made", u"Free",
     &createBroken},
    {comtest::CLSID_Tally, comtest::kTallyProgId, u"ComTest.Tally", u"Test tally (late bound, with events)", u"Both",
     &comtest::createTally, &comtest::kTallyTypeLib},
};

}  // namespace

QZ_COM_SERVER(kClasses)
