/*
 * Maps each record status code to a fixed phrase through one switch; the phrases are string
 * literals, so the returned pointer stays valid throughout.
 */
#include "record_status.h"

const char *Describe_RecordStatus(int status) {
    switch (status) {
    case recordOk:
        return "success";
    case recordErrorFile:
        return "stream error";
    case recordEndOfFile:
        return "end of file";
    case recordErrorInvalid:
        return "not a valid record";
    case recordErrorArguments:
        return "invalid arguments";
    case recordEmptyLine:
        return "empty line";
    default:
        return "unknown record status";
    }
}
