// Recipe messages and the retentive store of the main window.
//
// Recipes (hmi/recipes/recipe.h): WMR_RECIPE applies a recipe file, WMR_SAVERECIPE saves the tags of a
// template as a recipe file (and lowers the count of announced recipe saves), WMR_RECIPEREC checks a
// recipe file. The names come from scripts, also through the request server: they resolve under the
// panel root like every panel path.
//
// The retentive store (hmi/tags/retentive_store.h), when App.txt enables it: opened at start-up, used to
// restore every retentive tag (a device tag takes its value from the device while the I/O is live, its
// sub-fields from the store), written on every change of a retentive tag, flushed every 3000th tick and
// deleted with the main window. Once opening failed or the volume ran out of room and the operator
// cancelled, the store is no longer written.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hmi/app/main_frame_module.h"

namespace hmi {

class CRetentiveStore;
class CTag;

// The record of WMR_RECIPEREC.
struct RecipeCheckRequest {
  const char16_t* fileName = nullptr;
  int32_t* lineInError = nullptr;
  int32_t result = 0;
};

class RetentiveModule : public FrameModule {
 public:
  RetentiveModule();
  ~RetentiveModule() override;
  std::string_view ModuleName() const override { return "retentive"; }
  void CleanUp(CMainFrame& frame) override { DeleteStore(); }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- Retentive store.
  // Creates and opens the store when App.txt enables it; false when it cannot be opened.
  bool OpenStore(CMainFrame& frame);
  // Every retentive tag from the store (slots made for those without one), then the index is saved.
  // With retentive storage off, clears every tag's retentive flag.
  void RestoreTags(CMainFrame& frame);
  // After a store into the tag's value or sub-field `fieldCode`.
  void WriteValue(CMainFrame& frame, CTag& tag, int32_t fieldCode, double value);
  void Flush();
  void DeleteStore();

  // ---- Recipe messages (public for the tests).
  int32_t OnApplyRecipe(CMainFrame& frame, const char16_t* fileName);
  // `names`: the template name and the output name, each ended by a NUL.
  int32_t OnSaveRecipe(CMainFrame& frame, const char16_t* names);
  int32_t OnCheckRecipe(CMainFrame& frame, RecipeCheckRequest* request);

  std::unique_ptr<CRetentiveStore> store;
  int32_t failed = 0;
};

}  // namespace hmi
