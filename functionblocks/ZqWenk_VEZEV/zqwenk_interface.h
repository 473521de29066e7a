/* The I/O network datagram blocks ZQDGR and ZQDG and the I/O network card driver meet in a control block:
 * a DINT array of the control program that the driver maps to one of its control terminals. Both sides
 * include this header; the element numbers, the mapped marker and the configuration layout are declared
 * here once.
 *
 * Exchange: the block posts a request by filling elements 3 to 12 + ⌈LEN ÷ 4⌉ - 1, then element 1 = 0 and
 * element 0 = 1 last. The driver writes progress 3 (reply pending) and 4 (complete) into element 4 and
 * its status into element 5; for a datagram with reply it writes the reply length into element 10 and the
 * reply bytes from element 12 on. The block that completes the exchange frees the terminal (element 0 =
 * 0); a block destroyed with a request in flight writes element 1 = 1, and the next user of the terminal
 * frees it once the driver reports progress 4.
 *
 * Plain C: the driver is free to be written in C. */
#ifndef QZ_FUNCTIONBLOCKS_ZQWENK_INTERFACE_H
#define QZ_FUNCTIONBLOCKS_ZQWENK_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value the driver writes into element ZQ_CTRL_MAPPED of a control block that it has mapped to one
 * of its terminals; the block sends only through a control block holding it ("ZQMT"). */
#define ZQWENK_MAPPED_MARKER 0x544D515Au

/* Elements of the control block. */
#define ZQ_CTRL_REQUEST 0   /* 1: a request is in the block; 0: the terminal is free */
#define ZQ_CTRL_ABANDONED 1 /* 0 while the requester waits; 1: its instance went away with the request in flight */
#define ZQ_CTRL_MAPPED 2    /* ZQWENK_MAPPED_MARKER, written by the driver */
#define ZQ_CTRL_NO_REPLY 3  /* 0 for a datagram with reply, 1 otherwise */
#define ZQ_CTRL_PROGRESS 4  /* 2 posted (block), 3 reply pending and 4 complete (driver) */
#define ZQ_CTRL_STATUS 5    /* 0 when posted; the driver's status code */
#define ZQ_CTRL_DEVICE 6
#define ZQ_CTRL_CODE1 7
#define ZQ_CTRL_CODE2 8
#define ZQ_CTRL_PRIORITY 9  /* 1 high priority */
#define ZQ_CTRL_LENGTH 10   /* data length; the reply length on completion of a datagram with reply */
#define ZQ_CTRL_REPLY_CODE 11
#define ZQ_CTRL_DATA 12     /* data, 4 bytes per element, first byte in the low byte; then the reply */
/* The smallest control block. */
#define ZQ_CTRL_MIN_ELEMENTS 12

/* Values of ZQ_CTRL_PROGRESS. */
#define ZQ_PROGRESS_POSTED 2
#define ZQ_PROGRESS_REPLY_PENDING 3
#define ZQ_PROGRESS_COMPLETE 4

/* The largest datagram, in bytes. */
#define ZQ_MAX_DATA_LENGTH 240

/* Destination devices: 1 to 31; 255 broadcasts (datagrams with reply only). */
#define ZQ_DEVICE_FIRST 1
#define ZQ_DEVICE_LAST 31
#define ZQ_DEVICE_BROADCAST 255

/* The configuration bytes of an instance (little-endian, unaligned). */
#define ZQ_CONFIG_SIZE 221
#define ZQ_CONFIG_KIND 2          /* u32: 0 not configured, 2 with reply, other values without reply */
#define ZQ_CONFIG_CODE1 6         /* byte */
#define ZQ_CONFIG_CODE2 7         /* byte: the datagram's code in validation texts */
#define ZQ_CONFIG_NAME 8          /* 100 bytes, 8-bit text, zero-terminated; "???": not identified */
#define ZQ_CONFIG_MIN_LENGTH 108  /* u16 */
#define ZQ_CONFIG_REPLY_CODE 110  /* byte */
#define ZQ_CONFIG_REPLY_NAME 111  /* 100 bytes */
#define ZQ_CONFIG_MIN_REPLY 211   /* u16 */
#define ZQ_CONFIG_NAME_SIZE 100

#define ZQ_KIND_NONE 0u
#define ZQ_KIND_WITH_REPLY 2u

/* Status codes of STAT besides the progress values 0 to 4. */
#define ZQ_STATUS_BAD_DEVICE 650
#define ZQ_STATUS_BAD_LENGTH 651
#define ZQ_STATUS_DG_TOO_SMALL 652
#define ZQ_STATUS_CTRL_TOO_SMALL 653
#define ZQ_STATUS_INTERNAL 654
#define ZQ_STATUS_REP_TOO_SMALL 655
#define ZQ_STATUS_NOT_PRESENT 656
#define ZQ_STATUS_SYNTAX 657
#define ZQ_STATUS_PROCESS 658
#define ZQ_STATUS_CTRL_TOO_SMALL_FOR_REPLY 659
#define ZQ_STATUS_NOT_CONFIGURED 660
#define ZQ_STATUS_NOT_MAPPED 661

/* The engineering side's extra parameter record of GetParamDetailEx (ordinal 115): the library fills
 * everything after the size mark. The runtime never asks for it and gives the values no meaning. */
typedef struct ZqParamDetailEx {
  uint32_t size;        /* ZQ_PARAM_DETAIL_EX_SIZE */
  uint32_t kind;        /* 0 for CTRL and STAT, 2 for the others */
  uint32_t array;       /* 1 for the arrays CTRL, DG and REP */
  const int32_t* limit; /* for the arrays: a value of the engineering side (72 for CTRL, 75 for DG and REP) */
} ZqParamDetailEx;
#define ZQ_PARAM_DETAIL_EX_SIZE 16u

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_FUNCTIONBLOCKS_ZQWENK_INTERFACE_H */
