#pragma once
#include "files/vfile.h"

class stdfile : public vfile {
public:
    stdfile();
    ~stdfile() override;
    int close() override;
    char *readline(char *buffer, int size) override;
    int length(int *result) override;
    int read(void *buffer, int size) override;
    int open(const char *name, const char *mode) override;
    int write(const void *buffer, int size) override;
    int isopen() override;
    int error() override;

private:
    FILE *stream;
};
