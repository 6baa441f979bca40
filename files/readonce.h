// An update file read once from its first byte to its last: the reader of
// the check that keeps the records. Every byte taken from the file passes a
// tap (the SHA-256 of what was checked) before it is decoded, plain S-record
// text or gzip, with the same lines and the same faults as stdfile and gzipfile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

#include "files/updatefile.h"
#include "files/vfile.h"

class ReadOnceFile : public vfile {
public:
    using Tap = void (*)(void *context, const unsigned char *bytes, size_t n);

    explicit ReadOnceFile(UpdateFileKind kind);
    ~ReadOnceFile() override;
    // Set before the first readline: gets every byte of the file once, in order.
    void SetTap(Tap tap, void *context);

    int close() override;
    // As fgets (plain) or gzgets (gzip) give the line. After the last line of
    // a gzip member followed by other bytes, those are read (and tapped) too.
    char *readline(char *buffer, int size) override;
    // The file's size (plain) or the gzip trailer's text length; works once for gzip.
    int length(int *result) override;
    int read(void *, int) override { return -1; }
    int open(const char *name, const char *mode) override;   // reading only
    int write(const void *, int) override { return -1; }
    int isopen() override { return stream ? 1 : 0; }
    int error() override;
    // The bytes read from the file so far.
    int64_t BytesRead() const { return bytesRead; }

private:
    enum Mode { LOOK, GZIP, COPY, DONE };
    bool FillRaw();         // more of the file after what is left of in[]; false at its end or a fault
    bool NextText();        // text into [text, textEnd); false when none is left
    void ReadRest();

    UpdateFileKind kind;
    FILE *stream = nullptr;
    Tap tap = nullptr;
    void *tapContext = nullptr;
    bool lengthTaken = false;
    bool atEnd = false;     // the file has no more bytes
    bool failed = false;    // a read failed or the gzip data is damaged
    int64_t bytesRead = 0;
    Mode mode = LOOK;
    bool member = false;    // a gzip member has begun
    bool inflating = false; // z holds an inflate state
    z_stream z = {};
    unsigned char in[65536];
    size_t inPos = 0, inEnd = 0;
    unsigned char out[65536];
    const unsigned char *text = nullptr, *textEnd = nullptr;
};
