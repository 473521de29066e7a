// The panels' object tag dialog: the point selection dialog over the tags of a panel object's
// animations, writing through the main window (main_frame_tag_dialogs.h).
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tag_dialogs.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expression.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel_window.h"

namespace hmi {

namespace panel_object_tags_detail {
// The animation kinds whose expressions the point selection dialog lists.
constexpr int32_t kListedAnimationKinds = 18;
}  // namespace panel_object_tags_detail

std::vector<TagReference> AnimationTagReferences(const CAnimationRecord& record) {
  std::vector<TagReference> references;
  for (int32_t kind = 1; kind <= panel_object_tags_detail::kListedAnimationKinds; ++kind) {
    if (record.data.enable[kind - 1] == 0) continue;
    const CExpression& expression = record.data.Expression(kind);
    const ExprToken* tokens = expression.GetTokens();
    for (int32_t i = 0; tokens != nullptr && i < expression.GetTokenCount(); ++i) {
      if (tokens[i].tokenClass != kExprTokenTag) continue;
      references.push_back(TagReference{static_cast<int32_t>(tokens[i].value.words[0]),
                                        static_cast<int32_t>(tokens[i].value.words[1])});
    }
  }
  return references;
}

void InstallObjectTagDialog() {
  SetObjectTagDialogHook([](const ObjectTagDialogRequest& request) -> bool {
    if (g_mainFrame == nullptr || request.record == nullptr) return false;
    std::unique_ptr<ITagDialogHost> host = MakeTagDialogHost(*g_mainFrame);
    CPointSelectDialog dialog(request.owner, request.tags, host.get(), AnimationTagReferences(*request.record));
    dialog.DoModal();
    return true;
  });
}

void UninstallObjectTagDialog() { SetObjectTagDialogHook({}); }

}  // namespace hmi
