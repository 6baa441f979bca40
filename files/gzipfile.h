#pragma once
#include "files/vfile.h"
#include <zlib.h>

class gzipfile : public vfile {
public:
    gzipfile();
    ~gzipfile() override;
    int close() override;
    char *readline(char *buffer, int size) override;
    // The text length from the file's last four bytes (gzip ISIZE); works once.
    int length(int *result) override;
    int read(void *buffer, int size) override;
    int open(const char *name, const char *mode) override;
    int write(const void *buffer, int size) override;
    int isopen() override;
    int error() override;

private:
    FILE *measure;   // only until the length has been read
    gzFile handle;
};
