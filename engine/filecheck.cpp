// An update file checked as the update checks it before the erase.
#include "engine/filecheck.h"

#include <cstring>
#include <memory>

#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/updatefile.h"

ReadThroughResult ReadThrough(vfile *reader, SRecordCheck *check, int64_t *length)
{
    char line[1024];
    *length = 0;
    while (reader->readline(line, 1023)) {
        *length += static_cast<int64_t>(std::strlen(line));
        if (check->Line(line) != 0)
            return READ_BAD_RECORD;
    }
    if (reader->error() != 0)
        return READ_DAMAGED;
    return check->Finish() == 0 ? READ_GOOD : READ_BAD_RECORD;
}

int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault)
{
    std::unique_ptr<vfile> reader = NewUpdateFileReader(UpdateFileKindOf(fileName));
    if (!reader)
        return UPDATE_NOT_RUN;
    if (reader->open(fileName, "rb") < 0)
        return UPDATE_OPEN_FAILS;
    int reported = 0;
    if (reader->length(&reported) < 0) {
        *fault = "the file's length cannot be had";
        return UPDATE_INVALID_FILE;
    }
    int64_t length = 0;
    switch (ReadThrough(reader.get(), check, &length)) {
    case READ_GOOD:
        return UPDATE_OK;
    case READ_DAMAGED:
        *fault = "damaged: reading broke off after " + std::to_string(length) + " bytes";
        return UPDATE_INVALID_FILE;
    case READ_BAD_RECORD:
        break;
    }
    *fault = "line " + std::to_string(check->FaultLine()) + ": " + check->Fault();
    return UPDATE_INVALID_FILE;
}
