/* The interface between the control runtime and its function-block libraries.
 *
 * A function-block library is a shared object that adds instructions to the control program. The runtime
 * loads it from its function-block folder, binds its exports by ordinal through the library's
 * PlatformExportOrdinals table (platform/module/exports.h), asks it to describe each instruction the program
 * uses, hands it the runtime's variable services once, and then calls one execute export per instruction
 * every scan in which the instruction's rung is evaluated. Both sides include this header.
 *
 * Exports (ordinal: name; "bit n" is the feature-mask bit that announces the export):
 *    99 GetFeatureSet       always; first call
 *   100 GetNumInstructions  bit 0, required
 *   101 SetupCallbacks      bit 1, required
 *   102 GetCFBVersion       bit 2, required
 *   103 GetInstrDetail      bit 3, required; once per instruction the program uses
 *   104 GetParamDetail      bit 4, required; once per instruction the program uses
 *   105 isValid             bit 5, required; engineering side only, the runtime never calls it
 *   106 GetErrorString      bit 6, required; after a failed InstructionState or Replace
 *   107 ValidityState       bit 7: must be exported when announced; never called by the runtime
 *   110 InstructionState    bit 10: must be exported when announced
 *   111 Replace             bit 11: must be exported when announced
 *   114 SetPlatform         bit 14: bound when announced and present
 *   132 + i                 the execute export of instruction i ("Execute" + a short name of the
 *                           instruction); one function may stand at two ordinals
 * Bit n of the feature mask announces ordinal 100 + n; bits of ordinals a library does not export may be
 * set. The runtime refuses a library without SetPlatform: every instruction must accept the platform id.
 *
 * Calling order seen by a library: GetFeatureSet, GetNumInstructions, SetupCallbacks, GetCFBVersion; per
 * instruction on its first use SetPlatform, GetInstrDetail, GetParamDetail; per instance InstructionState 0
 * (created), 1 (controller starts); the execute export every scan; InstructionState 2 (controller stops)
 * and 3 (instance destroyed); Replace between them on run-mode edits. Every call comes from the
 * controller's thread or the thread that loads a program, one at a time; libraries take no locks.
 *
 * Record sizes: the first word of each record is a size mark that both sides check. The marks keep the
 * values the interface has always used (20, 16, 32, 20, 16); on this 64-bit host the pointers in the
 * records have their native size, so a mark is not the byte count of its record.
 *
 * The DM signature: SetupCallbacks receives CFB_DM_SIGNATURE; the library keeps it and hands it back from
 * GetCFBVersion, which shows that it took over its callback table. A library that hands back anything else
 * (0 before SetupCallbacks) is refused.
 *
 * Failures: exports return 0 for success or a code; the library keeps the text of the last failure for
 * GetErrorString. Exceptions must not leave an export: the runtime catches them (and hardware faults),
 * reports the library as failed and calls it no more.
 *
 * Plain C: included by C and C++ libraries alike. */
#ifndef QZ_CONTROL_FB_LIBRARY_INTERFACE_H
#define QZ_CONTROL_FB_LIBRARY_INTERFACE_H

#include <stdint.h>

#include "control/driverhost/runtime_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Export ordinals. */
#define CFB_ORDINAL_GET_FEATURE_SET 99u
#define CFB_ORDINAL_GET_NUM_INSTRUCTIONS 100u
#define CFB_ORDINAL_SETUP_CALLBACKS 101u
#define CFB_ORDINAL_GET_CFB_VERSION 102u
#define CFB_ORDINAL_GET_INSTR_DETAIL 103u
#define CFB_ORDINAL_GET_PARAM_DETAIL 104u
#define CFB_ORDINAL_IS_VALID 105u
#define CFB_ORDINAL_GET_ERROR_STRING 106u
#define CFB_ORDINAL_VALIDITY_STATE 107u
#define CFB_ORDINAL_SETUP_DIALOG 109u
#define CFB_ORDINAL_INSTRUCTION_STATE 110u
#define CFB_ORDINAL_REPLACE 111u
#define CFB_ORDINAL_INSTR_CONSTRUCT 113u
#define CFB_ORDINAL_SET_PLATFORM 114u
#define CFB_ORDINAL_GET_PARAM_DETAIL_EX 115u
/* The execute export of instruction i is at CFB_ORDINAL_EXECUTE_BASE + i. */
#define CFB_ORDINAL_EXECUTE_BASE 132u

/* The feature-mask bit that announces the export at `ordinal` (100 to 131). */
#define CFB_FEATURE_BIT(ordinal) (1u << ((ordinal) - 100u))
/* Bits 0 to 6: the exports every library must have. */
#define CFB_FEATURES_REQUIRED 0x7Fu

/* The handshake value of SetupCallbacks and GetCFBVersion. */
#define CFB_DM_SIGNATURE 0x44D5CFB1u

/* The platform id the runtime hands SetPlatform on this panel. */
#define CFB_PLATFORM_ID 10

/* Size marks. */
#define CFB_OPERANDS_SIZE 20u
#define CFB_VALIDATION_BLOCK_SIZE 16u
#define CFB_PARAM_DESCRIPTOR_SIZE 16u
#define CFB_INSTR_DETAIL_SIZE 32u
#define CFB_PARAM_DETAIL_SIZE 20u

/* Buffer sizes in characters (terminator included) that the runtime passes. */
#define CFB_INSTR_NAME_SIZE 8u
#define CFB_INSTR_DESCRIPTION_SIZE 30u
#define CFB_PARAM_NAME_SIZE 4u
#define CFB_ERROR_TEXT_SIZE 256

/* Type codes of CfbParamDescriptor and ParamDetail. */
#define CFB_TYPE_BOOL 0u
#define CFB_TYPE_DINT 1u
#define CFB_TYPE_LREAL 2u
#define CFB_TYPE_BOOL_ARRAY 3u
#define CFB_TYPE_DINT_ARRAY 4u
#define CFB_TYPE_COUNTER 7u
#define CFB_TYPE_NONE 8u /* the parameter was left blank */
#define CFB_TYPE_CONSTANT_DINT 13u /* seen only during validation */
#define CFB_TYPE_CONSTANT_LREAL 14u
#define CFB_TYPE_STRING 24u

/* Direction codes of ParamDetail. */
#define CFB_DIRECTION_IN_OUT 0 /* read and written (control blocks) */
#define CFB_DIRECTION_INPUT 1
#define CFB_DIRECTION_OUTPUT 2
#define CFB_DIRECTION_UNSET (-1) /* the runtime's preset */

/* Instance states of InstructionState. */
#define CFB_STATE_CREATED 0
#define CFB_STATE_STARTED 1
#define CFB_STATE_STOPPED 2
#define CFB_STATE_DESTROYED 3

/* One parameter of an instance: the variable bound to it. */
typedef struct CfbParamDescriptor {
  uint32_t size;     /* CFB_PARAM_DESCRIPTOR_SIZE */
  uint32_t type;     /* type code of the bound variable; CFB_TYPE_NONE when blank */
  uint32_t reserved; /* 0 */
  uint32_t count;    /* element count; for a String its maximum length; 0 when blank */
} CfbParamDescriptor;

/* The block handed to InstructionState, Replace and the execute exports: one per instance, owned by the
 * runtime for the instance's life. */
typedef struct CfbOperands {
  uint32_t size;                   /* CFB_OPERANDS_SIZE */
  CfbParamDescriptor* parameters;  /* one per parameter */
  RtVariable** handles;            /* one per parameter; null for a blank parameter */
  void* config;                    /* configuration data from the program; null when its size is 0 */
  void* state;                     /* work data of the instance, not initialised; null when its size is 0 */
} CfbOperands;

/* The block handed to isValid: the first four fields of CfbOperands, with its own size mark. */
typedef struct CfbValidationBlock {
  uint32_t size; /* CFB_VALIDATION_BLOCK_SIZE */
  CfbParamDescriptor* parameters;
  RtVariable** handles;
  void* config;
} CfbValidationBlock;

/* Filled by GetInstrDetail. The runtime presets the three counts to 0 and the name to an empty text. */
typedef struct InstrDetail {
  uint32_t size;             /* CFB_INSTR_DETAIL_SIZE */
  char16_t* name;            /* caller's buffer for the instruction name */
  uint32_t nameSize;         /* its size in characters */
  char16_t* description;     /* caller's buffer for the description */
  uint32_t descriptionSize;  /* its size in characters */
  int32_t parameterCount;
  int32_t configSize;        /* bytes of configuration data per instance */
  int32_t stateSize;         /* bytes of work data per instance */
} InstrDetail;

/* Filled by GetParamDetail, one per parameter. The runtime presets direction CFB_DIRECTION_UNSET, type
 * CFB_TYPE_NONE and a name buffer of CFB_PARAM_NAME_SIZE characters shared by all records. */
typedef struct ParamDetail {
  uint32_t size;      /* CFB_PARAM_DETAIL_SIZE */
  int32_t direction;  /* CFB_DIRECTION_* */
  char16_t* name;     /* caller's buffer for the parameter name */
  uint32_t nameSize;  /* its size in characters */
  uint32_t type;      /* declared type code */
} ParamDetail;

/* The exports. */
typedef uint32_t (*CfbGetFeatureSetFn)(void);
typedef int32_t (*CfbGetNumInstructionsFn)(void);
/* Keeps the signature and entries 1 to 7 of the table (the last two are null); the table itself is gone
 * after the call. */
typedef void (*CfbSetupCallbacksFn)(const RuntimeCallbacks* callbacks, uint32_t signature);
/* Writes the kept signature to *signature; returns the interface version (1 or 2). */
typedef int32_t (*CfbGetCFBVersionFn)(uint32_t* signature);
typedef int32_t (*CfbGetInstrDetailFn)(int32_t index, InstrDetail* detail);
typedef int32_t (*CfbGetParamDetailFn)(int32_t index, int32_t count, ParamDetail* details);
typedef int32_t (*CfbIsValidFn)(int32_t index, CfbValidationBlock* block);
/* 0 and the text of the last failure when `code` is its code; non-zero otherwise (buffer untouched). */
typedef int32_t (*CfbGetErrorStringFn)(int32_t index, int32_t code, char16_t* buffer, int32_t capacity);
typedef int32_t (*CfbValidityStateFn)(int32_t flag);
typedef int32_t (*CfbInstructionStateFn)(int32_t index, int32_t state, CfbOperands* operands);
/* The runtime has already copied the old work data into the new block's. */
typedef int32_t (*CfbReplaceFn)(int32_t index, CfbOperands* receiving, CfbOperands* previous);
/* 0 when instruction `index` runs on platform `platform`. */
typedef int32_t (*CfbSetPlatformFn)(int32_t index, int32_t platform);
/* Power flow in (0 or 1) → power flow out. */
typedef int32_t (*CfbExecuteFn)(int32_t power, CfbOperands* operands);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_CONTROL_FB_LIBRARY_INTERFACE_H */
