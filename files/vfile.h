// Readers of update files: plain text (stdfile) and gzip (gzipfile).
#pragma once
#include <cstdio>

class vfile {
public:
    virtual ~vfile() {}
    virtual int close() = 0;                              // 0 done, -1 failed
    virtual char *readline(char *buffer, int size) = 0;   // buffer, or null at the end
    virtual int length(int *result) = 0;                  // 0 done, -1 failed
    virtual int read(void *buffer, int size) = 0;
    virtual int open(const char *name, const char *mode) = 0;  // UTF-8 name; 0 done, -1 failed
    virtual int write(const void *buffer, int size) = 0;
    virtual int isopen() = 0;
    // After readline returned null: 0 when the file simply ended, -1 when a read
    // failed or the compressed data is damaged (CRC or length mismatch, truncated).
    virtual int error() = 0;
};
