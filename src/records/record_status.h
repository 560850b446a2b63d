/* Status codes shared by the record readers, writers and builders: 0 is success. */
#ifndef TARNWICK_RECORD_STATUS_H
#define TARNWICK_RECORD_STATUS_H

enum {
    recordOk = 0,
    recordErrorFile = -1,      /* the stream failed */
    recordEndOfFile = -2,      /* nothing read, and the stream is at its end */
    recordErrorInvalid = -3,   /* not a valid record, or a record its format cannot carry */
    recordErrorArguments = -4, /* an absent record or stream, or a data length out of range */
    recordEmptyLine = -5       /* the line held no text */
};

#endif
