// An update file checked as the update checks it before the erase.
#include "engine/filecheck.h"

#include <cstring>
#include <memory>
#include <strings.h>

#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/gzipfile.h"
#include "files/stdfile.h"

int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault)
{
    const char *dot = std::strrchr(fileName, '.');
    const char *extension = dot ? dot + 1 : fileName;
    std::unique_ptr<vfile> reader;
    if (strcasecmp(extension, "mot") == 0)
        reader.reset(new stdfile);
    else if (strcasecmp(extension, "mz") == 0)
        reader.reset(new gzipfile);
    else
        return UPDATE_NOT_RUN;
    if (reader->open(fileName, "rb") < 0)
        return UPDATE_OPEN_FAILS;
    int reported = 0;
    if (reader->length(&reported) < 0) {
        *fault = "the file's length cannot be had";
        return UPDATE_INVALID_FILE;
    }
    char line[1024];
    while (reader->readline(line, 1023)) {
        if (check->Line(line) != 0) {
            *fault = "line " + std::to_string(check->FaultLine()) + ": " + check->Fault();
            return UPDATE_INVALID_FILE;
        }
    }
    if (reader->error() != 0) {
        *fault = "the file is damaged: reading broke off";
        return UPDATE_INVALID_FILE;
    }
    if (check->Finish() != 0) {
        *fault = check->FaultLine() > 0 ? "line " + std::to_string(check->FaultLine()) + ": " + check->Fault()
                                        : std::string(check->Fault());
        return UPDATE_INVALID_FILE;
    }
    return UPDATE_OK;
}
