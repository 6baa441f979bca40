// Which names are update files, and the reader each one needs. The update, the
// file check, both programs' command lines, the directory search and the file
// dialog all ask here, so they accept the same files.
#pragma once
#include <memory>
#include <span>
#include <string>

#include "files/vfile.h"

enum UpdateFileKind {
    UPDATE_FILE_NONE = 0,    // not an update file: the update does not run it
    UPDATE_FILE_PLAIN = 1,   // S-record text, read through stdfile
    UPDATE_FILE_GZIP = 2,    // the same text as one gzip member, through gzipfile
};

struct UpdateFileExtension {
    const char *extension;   // lower case, without the '.'
    UpdateFileKind kind;
};

// The accepted extensions, in the order the directory search and the file
// dialog list them: "mz", "mot", then the usual S-record names.
std::span<const UpdateFileExtension> UpdateFileExtensions();

// The accepted extensions of one kind (UPDATE_FILE_NONE: of every kind) as a
// text, in alphabetical order, each with its '.', the last two joined by
// lastJoin: ".mot, .mz, .s19, .s28, .s37, .srec or .sx" for " or ".
std::string UpdateFileExtensionList(const char *lastJoin, UpdateFileKind kind = UPDATE_FILE_NONE);

// The kind of a file by its name: the extension (after the last '.' of the
// last path component; '/' and '\\' both separate) in any letter case.
UpdateFileKind UpdateFileKindOf(const char *name);

// A reader for the kind, not yet open; null for UPDATE_FILE_NONE.
std::unique_ptr<vfile> NewUpdateFileReader(UpdateFileKind kind);

enum OpenUpdateFileResult {
    UPDATE_FILE_OPENED = 0,
    UPDATE_FILE_NOT_NAMED = 1,   // the name is no update file's
    UPDATE_FILE_UNOPENED = 2,    // the file does not open
};

// The reader the name's kind needs, opened for reading: the update and the
// file check both start here. One of OpenUpdateFileResult; *reader is set
// only with UPDATE_FILE_OPENED.
int OpenUpdateFile(const char *name, std::unique_ptr<vfile> *reader);
