/* The DeviceNet explicit message block DNMSGx and the DeviceNet card driver meet in a control block (the
 * DINT array ExpMSG). Both sides include this header.
 *
 * Exchange: the block writes the request (elements 3 to 7 and the data), then element 2 = 0, element 1
 * = 0 and element 0 = 1 last. The driver reports its progress in element 1 (1 sending, 2 waiting for the
 * response, 3 complete), an error code in element 2 and, on completion, the response length in element 3
 * and the response data from element 7 on. The block takes the response and frees the block (elements 1
 * and 0 = 0).
 *
 * Plain C: the driver is free to be written in C. */
#ifndef QZ_FUNCTIONBLOCKS_DNETMSG_INTERFACE_H
#define QZ_FUNCTIONBLOCKS_DNETMSG_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Elements of the control block. */
#define DN_CTRL_REQUEST 0   /* 1 a request is posted (the block is busy) */
#define DN_CTRL_PROGRESS 1  /* written by the driver: DN_PROGRESS_* */
#define DN_CTRL_ERROR 2     /* the driver's error code, 0 for none */
#define DN_CTRL_LENGTH 3    /* request length in bytes (data plus attribute bytes); the response length */
#define DN_CTRL_SERVICE 4
#define DN_CTRL_CLASS 5
#define DN_CTRL_INSTANCE 6
#define DN_CTRL_ATTRIBUTE 7 /* DN_ATTRIBUTE_MARK in the upper half and the attribute id in the lower */
#define DN_CTRL_DATA 7      /* the request data without an attribute, and the response data */
#define DN_CTRL_DATA_AFTER_ATTRIBUTE 8
/* The smallest control block. */
#define DN_CTRL_MIN_ELEMENTS 11

#define DN_PROGRESS_SENDING 1
#define DN_PROGRESS_WAITING 2
#define DN_PROGRESS_COMPLETE 3

/* The upper half of element DN_CTRL_ATTRIBUTE of a request with an attribute. */
#define DN_ATTRIBUTE_MARK 0xFEEFu
/* Attribute values that mean "no attribute". */
#define DN_NO_ATTRIBUTE 0u
#define DN_NO_ATTRIBUTE_ALT 0xFFFFu

/* Status values of the block besides the driver's error codes. */
#define DN_STATUS_IDLE 0
#define DN_STATUS_POSTED 1
#define DN_STATUS_SENDING 2
#define DN_STATUS_WAITING 3
#define DN_STATUS_COMPLETE 4
#define DN_STATUS_LEN_UNREADABLE 6
#define DN_STATUS_LEN_TOO_LARGE 650
#define DN_STATUS_OUT_TOO_SMALL 651

/* The configuration bytes of an instance: u16 service, class, instance and attribute (little-endian), used
 * for a parameter left blank; 4 bytes reserved. */
#define DN_CONFIG_SIZE 12
#define DN_CONFIG_SERVICE 0
#define DN_CONFIG_CLASS 2
#define DN_CONFIG_INSTANCE 4
#define DN_CONFIG_ATTRIBUTE 6

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_FUNCTIONBLOCKS_DNETMSG_INTERFACE_H */
