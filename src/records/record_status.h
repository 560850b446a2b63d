/* Status codes shared by the record readers, writers and builders: 0 is success.
 *
 * Every reader takes one line per call, as fgets does (a line longer than the reader's buffer
 * comes in pieces, each read as a line), and keeps no state between calls. A line ends at LF,
 * CR LF, a NUL byte or the end of the input; blanks, tabs and CRs between a CR and the line end
 * are part of the line end. A line whose CR has more text behind it is refused as invalid: such
 * a file has CR-only line ends, and the records after the first CR would be passed over unseen.
 * A read error, also one part-way through a line, gives recordErrorFile with errno set. */
#ifndef TARNWICK_RECORD_STATUS_H
#define TARNWICK_RECORD_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    recordOk = 0,
    recordErrorFile = -1,      /* the stream failed */
    recordEndOfFile = -2,      /* nothing read, and the stream is at its end */
    recordErrorInvalid = -3,   /* not a valid record, or a record its format cannot carry */
    recordErrorArguments = -4, /* an absent record or stream, or a data length out of range */
    recordEmptyLine = -5       /* the line held no text */
};

/* A short text for a status, for the caller's own message: lower case, without a full stop,
 * such as "not a valid record". Any other value gives "unknown record status". The text is
 * static: it is never to be freed or changed. */
const char *Describe_RecordStatus(int status);

#ifdef __cplusplus
}
#endif

#endif
