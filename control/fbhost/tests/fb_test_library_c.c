/* A function-block library written in C, to show that the interface header serves C libraries: one
 * instruction, NOT, which passes the inverse of its power flow. */
#include <stddef.h>

#include "control/fbhost/fb_library_interface.h"

/* Keeps the exports visible to the loader even when the library is built with hidden symbols by
   default. */
#define EXPORT __attribute__((visibility("default")))

/* Set by SetupCallbacks and handed back by GetCFBVersion, so the host must call them in that order
   to get its own signature. */
static uint32_t g_signature;
static RuntimeCallbacks g_callbacks;

EXPORT uint32_t GetFeatureSet(void) {
  /* SetPlatform is the only feature added to the required set, and the ordinal table below holds
     an entry for it. */
  return CFB_FEATURES_REQUIRED | CFB_FEATURE_BIT(CFB_ORDINAL_SET_PLATFORM);
}
EXPORT int32_t GetNumInstructions(void) { return 1; }
EXPORT void SetupCallbacks(const RuntimeCallbacks* callbacks, uint32_t signature) {
  /* A null or short block changes nothing, so the size is tested before the whole structure is
     copied. */
  if (callbacks == NULL || callbacks->size < RUNTIME_CALLBACKS_SIZE) return;
  g_callbacks = *callbacks;
  g_signature = signature;
}
EXPORT int32_t GetCFBVersion(uint32_t* signature) {
  if (signature != NULL) *signature = g_signature;
  return 1;
}
EXPORT int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  if (index != 0 || detail == NULL || detail->size != CFB_INSTR_DETAIL_SIZE) return 1;
  /* All three are 0 because NOT works on its power flow alone. The name and description buffers
     are left as the caller passed them. */
  detail->parameterCount = 0;
  detail->configSize = 0;
  detail->stateSize = 0;
  return 0;
}
EXPORT int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  (void)details;
  /* The one valid question is about instruction 0 with no parameters, so there is never a record
     to fill. */
  return index == 0 && count == 0 ? 0 : 1;
}
EXPORT int32_t isValid(int32_t index, CfbValidationBlock* block) {
  (void)index;
  return block != NULL && block->size == CFB_VALIDATION_BLOCK_SIZE ? 0 : 1;
}
EXPORT int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  (void)index;
  (void)code;
  (void)buffer;
  (void)capacity;
  return 1;
}
EXPORT int32_t SetPlatform(int32_t index, int32_t platform) {
  (void)index;
  return platform == CFB_PLATFORM_ID ? 0 : 1;
}
EXPORT int32_t ExecuteNOT(int32_t power, CfbOperands* operands) {
  if (operands == NULL || operands->size != CFB_OPERANDS_SIZE) return 0;
  /* Any nonzero power counts as on: 0 gives 1, while 1 or 5 gives 0. */
  return power == 0 ? 1 : 0;
}

/* The ordinal table, laid out as platform/module reads it. */
struct OrdinalEntry {
  uint32_t ordinal;
  const char* name;
};
/* The names must match the exported functions above, and the entry with ordinal 0 and a null name
   ends the table. */
EXPORT const struct OrdinalEntry PlatformExportOrdinals[] = {
    {99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"}, {102, "GetCFBVersion"},
    {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"}, {106, "GetErrorString"},
    {114, "SetPlatform"}, {132, "ExecuteNOT"}, {0, NULL},
};
