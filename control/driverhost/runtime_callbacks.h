/* The runtime callback table: the one way in which the control runtime's plug-ins (I/O drivers and
 * function-block libraries) reach the controller's variables and, for drivers, the copy programs that move
 * their I/O images.
 *
 * The runtime builds the table in its own frame for the duration of one hand-over call (the drivers'
 * SetDriverCallbacks, the function-block libraries' SetupCallbacks): a plug-in copies the entries it needs
 * and never keeps the table's address.
 *
 * Layout: a 32-bit size word, then nine function pointers in a fixed order. On this 64-bit host the
 * pointers have their native size, so the record is 80 bytes, but the size word keeps the value 40
 * (RUNTIME_CALLBACKS_SIZE): it is the table's version mark, which plug-ins check, not its byte count.
 * ReadElement comes before WriteElement, unlike ReadValue and WriteValue.
 *
 * Variables cross the boundary as opaque handles that stay valid until the controller replaces its
 * variable store (a new run file is loaded, or a run-mode store reload switches to the incoming store).
 * Type codes: 0 Bool, 1 DInt, 2 DReal, 3 Bool array, 4 DInt array, 5 DReal array, 6 Timer, 7 Counter,
 * 17 no variable, 20 DateTime, 21 Time, 22 SFC step, 24 String, 32 Structure.
 *
 * Values: Bool and DInt one 32-bit word, DReal one IEEE double, String an RtTextRecord; the other types
 * have no whole value and the services ignore them. WriteValue and WriteElement take the value itself in
 * their variable argument list (an int32_t, a double, or an RtTextRecord by value).
 *
 * Plain C declarations: this header is included by C and C++ plug-ins alike. */
#ifndef QZ_CONTROL_RUNTIME_CALLBACKS_H
#define QZ_CONTROL_RUNTIME_CALLBACKS_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
namespace control {
class Variable;
class CopyBuilder;
}  // namespace control
/* In C++ the handles are the runtime's own classes, so that a driver can hand a variable straight to the
 * add operations of a copy program. */
typedef control::Variable RtVariable;
typedef control::CopyBuilder RtCopyBuilder;
extern "C" {
#else
typedef struct RtVariable RtVariable;
typedef struct RtCopyBuilder RtCopyBuilder;
#endif

/* The table's version mark. */
#define RUNTIME_CALLBACKS_SIZE 40u

/* Type codes. */
#define RT_TYPE_BOOL 0u
#define RT_TYPE_DINT 1u
#define RT_TYPE_DREAL 2u
#define RT_TYPE_BOOL_ARRAY 3u
#define RT_TYPE_DINT_ARRAY 4u
#define RT_TYPE_DREAL_ARRAY 5u
#define RT_TYPE_TIMER 6u
#define RT_TYPE_COUNTER 7u
#define RT_TYPE_NONE 17u
#define RT_TYPE_DATETIME 20u
#define RT_TYPE_TIME 21u
#define RT_TYPE_SFC_STEP 22u
#define RT_TYPE_STRING 24u
#define RT_TYPE_STRUCTURE 32u

/* A String value: the capacity of the character buffer (characters, terminator included), the text's
 * length in characters, and the UTF-16 characters. */
typedef struct RtTextRecord {
  uint16_t capacity;
  uint16_t length;
  char16_t* text;
} RtTextRecord;

/* The variable named `name` (zero-terminated UTF-16) or, for an index of 0 or more, its element or member
 * of that index; null when there is none or when the type code of what was found is not `type`. */
typedef RtVariable* (*RtFindVariableFn)(uint32_t type, const char16_t* name, int32_t index);
/* The type code and the element count (for a String its declared maximum length, 0 when none); 0 after
 * storing both, 1 for a null handle. */
typedef int32_t (*RtDescribeVariableFn)(RtVariable* variable, uint32_t* type, uint32_t* count);
/* Element or member `index`; a scalar is its own element 0. Null outside the variable. */
typedef RtVariable* (*RtGetElementFn)(RtVariable* variable, uint32_t index);
/* Writes the value that follows the handle. 0. */
typedef int32_t (*RtWriteValueFn)(RtVariable* variable, ...);
/* Reads the value into `out`. 0. */
typedef int32_t (*RtReadValueFn)(RtVariable* variable, void* out);
/* Reads element `index` (for a String: characters from that offset) into `out`. 0. */
typedef int32_t (*RtReadElementFn)(RtVariable* variable, uint32_t index, void* out);
/* Writes the value that follows the index into element `index` (for a String: at that character
 * offset). 0. */
typedef int32_t (*RtWriteElementFn)(RtVariable* variable, uint32_t index, ...);
/* A new, empty copy program that the caller owns; null without memory. */
typedef RtCopyBuilder* (*RtCreateCopyBuilderFn)(void);
/* Deletes a copy program made by CreateCopyBuilder; null does nothing. */
typedef void (*RtDeleteCopyBuilderFn)(RtCopyBuilder* builder);

typedef struct RuntimeCallbacks {
  uint32_t size; /* RUNTIME_CALLBACKS_SIZE */
  RtFindVariableFn FindVariable;
  RtDescribeVariableFn DescribeVariable;
  RtGetElementFn GetElement;
  RtWriteValueFn WriteValue;
  RtReadValueFn ReadValue;
  RtReadElementFn ReadElement;
  RtWriteElementFn WriteElement;
  RtCreateCopyBuilderFn CreateCopyBuilder; /* null in the function blocks' table */
  RtDeleteCopyBuilderFn DeleteCopyBuilder; /* null in the function blocks' table */
} RuntimeCallbacks;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* QZ_CONTROL_RUNTIME_CALLBACKS_H */
