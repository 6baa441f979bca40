// An update file checked as the update checks it before the erase.
#include "engine/filecheck.h"

#include <cstring>
#include <memory>

#include "engine/srecord.h"
#include "engine/resultcode.h"
#include "files/updatefile.h"

void UpdateRecords::Reserve(int64_t expected)
{
    // A gzip trailer may claim any length: beyond this the text grows as it comes.
    constexpr int64_t kMostReserved = int64_t(64) << 20;
    if (expected <= 0)
        return;
    if (expected > kMostReserved)
        expected = kMostReserved;
    // Pages that are reserved but never written cost no memory.
    text.reserve(static_cast<size_t>(expected));
    characters.reserve(static_cast<size_t>(expected / 12));   // the shortest data record's line
}

void UpdateRecords::Add(const char *line, int recordLength, int64_t lineCharacters)
{
    pending += lineCharacters;
    if (recordLength == 0)
        return;   // an ignored line counts with the next record (after the last: with the last)
    text.append(line, static_cast<size_t>(recordLength));
    text.push_back('\0');
    characters.push_back(static_cast<uint32_t>(pending));
    pending = 0;
}

const char *UpdateRecords::Next(int *length, int64_t *fileCharacters)
{
    if (nextRecord >= characters.size())
        return nullptr;
    const char *record = text.c_str() + nextText;
    const size_t n = std::strlen(record);
    nextText += n + 1;
    *length = static_cast<int>(n);
    *fileCharacters = characters[nextRecord++];
    if (nextRecord == characters.size())
        *fileCharacters += pending;
    return record;
}

ReadThroughResult ReadThrough(vfile *reader, SRecordCheck *check, int64_t *length, UpdateRecords *records,
                              const std::atomic<int> *stop)
{
    char line[1024];
    *length = 0;
    while (reader->readline(line, 1023)) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed) != 0)
            return READ_STOPPED;
        const int64_t n = static_cast<int64_t>(std::strlen(line));
        *length += n;
        if (*length > kMaxUpdateText)
            return READ_TOO_LARGE;
        if (check->Line(line) != 0)
            return READ_BAD_RECORD;
        if (records != nullptr)
            records->Add(line, check->RecordLength(), n);
    }
    if (reader->error() != 0)
        return READ_DAMAGED;
    return check->Finish() == 0 ? READ_GOOD : READ_BAD_RECORD;
}

int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault)
{
    std::unique_ptr<vfile> reader;
    switch (OpenUpdateFile(fileName, &reader)) {
    case UPDATE_FILE_NOT_NAMED:
        return UPDATE_NOT_RUN;
    case UPDATE_FILE_UNOPENED:
        return UPDATE_OPEN_FAILS;
    default:
        break;
    }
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
    case READ_TOO_LARGE:
        *fault = "more than " + std::to_string(kMaxUpdateText) + " characters of text";
        return UPDATE_INVALID_FILE;
    case READ_BAD_RECORD:
    case READ_STOPPED:
        break;
    }
    *fault = "line " + std::to_string(check->FaultLine()) + ": " + check->Fault();
    return UPDATE_INVALID_FILE;
}
