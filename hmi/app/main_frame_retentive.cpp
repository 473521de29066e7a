/*
 * Carries out recipe requests that arrive as window messages and keeps retentive tag values in a
 * store between runs. The recipe handlers check the sender and the tag table, then leave parsing
 * and file work to the recipe classes. For the store, OpenStore must run before RestoreTags, which
 * gives each restored tag the slot number that WriteValue later uses. Both set `failed` when the
 * store reports a cancel, and from then on WriteValue does nothing.
 */
#include "hmi/app/main_frame_retentive.h"

#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/recipes/recipe.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/retentive_store.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace {

// The highest field code the store keeps (":Flags").
constexpr int32_t kLastStoredField = CRetentiveStore::kValuesPerSlot - 1;

}  // namespace

RetentiveModule::RetentiveModule() = default;
RetentiveModule::~RetentiveModule() = default;

void RetentiveModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep this pointer and `this`, so the frame and the module must outlive the map's
  // use of them.
  CMainFrame* f = &frame;
  // The texts and the record are addresses in the sender's memory: only senders of this process.
  map.Add(WMR_RECIPE, [this, f](WParam, LParam l) -> LResult {
    if (platform::messageFromOtherProcess()) return 0;
    return OnApplyRecipe(*f, reinterpret_cast<const char16_t*>(l));
  });
  map.Add(WMR_SAVERECIPE, [this, f](WParam, LParam l) -> LResult {
    // A foreign sender's address becomes null instead of ending the handler here, so OnSaveRecipe
    // still lowers the pending count.
    const bool local = !platform::messageFromOtherProcess();
    return OnSaveRecipe(*f, local ? reinterpret_cast<const char16_t*>(l) : nullptr);
  });
  map.Add(WMR_RECIPEREC, [this, f](WParam, LParam l) -> LResult {
    if (platform::messageFromOtherProcess()) return 0;
    return OnCheckRecipe(*f, reinterpret_cast<RecipeCheckRequest*>(l));
  });
}

// ---------------------------------------------------------------------------------------------------
// Recipes

int32_t RetentiveModule::OnApplyRecipe(CMainFrame& frame, const char16_t* fileName) {
  CTagDatabase* database = frame.TagDatabase();
  if (!fileName || !database) return 0;
  CRecipe recipe(fileName);
  return recipe.IsLoaded() ? recipe.Apply(frame.GetSafeHwnd(), *database) : 0;
}

int32_t RetentiveModule::OnSaveRecipe(CMainFrame& frame, const char16_t* names) {
  int32_t result = 0;
  CTagDatabase* database = frame.TagDatabase();
  if (names && database) {
    const std::u16string templateName(names);
    // The second name starts just past the first NUL: with "a.tpl", 5 characters long, it begins
    // at offset 6. Both terminators must be present.
    const std::u16string outputName(names + templateName.size() + 1);
    CRecipeWriter writer(templateName.c_str(), outputName.c_str());
    if (writer.IsLoaded()) result = writer.Save(*database);
  }
  // The save announced with WMR_BEGINRECIPESAVE has arrived.
  if (frame.m_scripts.pendingRecipeSaves > 0) --frame.m_scripts.pendingRecipeSaves;
  return result;
}

int32_t RetentiveModule::OnCheckRecipe(CMainFrame& frame, RecipeCheckRequest* request) {
  if (!request) return 0;
  CTagDatabase* database = frame.TagDatabase();
  int32_t line = 0;
  // The verdict travels in the record, since the message result is 0 either way. Without a tag
  // table the verdict is -1 and the line stays 0.
  request->result = database ? CRecipe::Validate(request->fileName, *database, &line) : -1;
  if (request->lineInError) *request->lineInError = line;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Retentive store

bool RetentiveModule::OpenStore(CMainFrame& frame) {
  // Disabled storage counts as success and leaves `store` null, which the other methods test for.
  if (CAppSettings::IsRetentiveEnabled() == 0) return true;
  store = std::make_unique<CRetentiveStore>();
  return store->Open();
}

void RetentiveModule::RestoreTags(CMainFrame& frame) {
  CTagDatabase* database = frame.TagDatabase();
  if (!database) return;
  // A missing store is treated like disabled storage, even when the setting is on.
  if (CAppSettings::IsRetentiveEnabled() == 0 || !store) {
    for (int32_t id = 0; id < database->GetCount(); ++id) database->GetTag(id)->SetRetentive(false);
    return;
  }
  const bool ioLive = frame.ioSimulated == 0;
  for (int32_t id = 0; id < database->GetCount(); ++id) {
    CTag& tag = *database->GetTag(id);
    if (!tag.IsRetentive()) continue;
    const std::u16string_view name = tag.GetName();
    double value = 0;
    // Slot -1 makes the store look the tag up by name; a negative answer leads to a new slot
    // filled from the tag's current values.
    int32_t slot = store->ReadValue(-1, name, 0, &value);
    if (slot < 0) {
      slot = store->WriteValues(-1, name, 0, tag.GetValue(0));
      // A cancel ends the whole restore, while another negative result skips only this tag.
      if (slot == CRetentiveStore::kCancelled) {
        failed = 1;
        return;  // the index is not saved either
      }
      if (slot < 0) continue;
      for (int32_t field = 1; field <= kLastStoredField; ++field) store->WriteValues(slot, name, field, tag.GetValue(field));
      tag.SetRetentiveSlot(slot);
      continue;
    }
    // Only the main value of a live device tag is held back; its sub-fields are still restored
    // below.
    if (!(tag.GetKind() == kTagKindDevice && ioLive)) tag.SetValue(value, 0);
    for (int32_t field = 1; field <= kLastStoredField; ++field) {
      if (store->ReadValue(slot, name, field, &value) >= 0) tag.SetValue(value, field);
    }
    tag.SetRetentiveSlot(slot);
  }
  store->SaveIndex();
}

void RetentiveModule::WriteValue(CMainFrame& frame, CTag& tag, int32_t fieldCode, double value) {
  if (!store || failed != 0 || !tag.IsRetentive()) return;
  // Field 0 of a live device tag comes from the device, so only its sub-fields are stored.
  if (fieldCode == 0 && tag.GetKind() == kTagKindDevice && frame.ioSimulated == 0) return;
  const int32_t slot = store->WriteValues(tag.GetRetentiveSlot(), tag.GetName(), fieldCode, value);
  if (slot == CRetentiveStore::kCancelled) {
    failed = 1;
  } else if (slot >= 0) {
    tag.SetRetentiveSlot(slot);  // a tag that had none keeps the slot just made
  }
}

void RetentiveModule::Flush() {
  if (store) store->Flush();
}

void RetentiveModule::DeleteStore() { store.reset(); }

}  // namespace hmi
