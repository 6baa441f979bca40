#include "files/updatefile.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "files/gzipfile.h"
#include "files/stdfile.h"

namespace {

constexpr UpdateFileExtension kExtensions[] = {
    {"mz", UPDATE_FILE_GZIP},    {"mot", UPDATE_FILE_PLAIN}, {"s19", UPDATE_FILE_PLAIN},
    {"s28", UPDATE_FILE_PLAIN},  {"s37", UPDATE_FILE_PLAIN}, {"srec", UPDATE_FILE_PLAIN},
    {"sx", UPDATE_FILE_PLAIN},
};

}  // namespace

std::span<const UpdateFileExtension> UpdateFileExtensions()
{
    return kExtensions;
}

std::string UpdateFileExtensionList(const char *lastJoin, UpdateFileKind kind)
{
    std::vector<std::string> names;
    for (const UpdateFileExtension &e : kExtensions)
        if (kind == UPDATE_FILE_NONE || e.kind == kind)
            names.push_back(std::string(".") + e.extension);
    std::sort(names.begin(), names.end());
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? lastJoin : ", ";
        text += names[i];
    }
    return text;
}

UpdateFileKind UpdateFileKindOf(const char *name)
{
    if (name == nullptr)
        return UPDATE_FILE_NONE;
    const char *base = name;
    for (const char *c = name; *c; ++c)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    const char *dot = std::strrchr(base, '.');
    if (dot == nullptr)
        return UPDATE_FILE_NONE;
    for (const UpdateFileExtension &e : kExtensions)
        if (strcasecmp(dot + 1, e.extension) == 0)
            return e.kind;
    return UPDATE_FILE_NONE;
}

std::unique_ptr<vfile> NewUpdateFileReader(UpdateFileKind kind)
{
    switch (kind) {
    case UPDATE_FILE_PLAIN:
        return std::make_unique<stdfile>();
    case UPDATE_FILE_GZIP:
        return std::make_unique<gzipfile>();
    default:
        return nullptr;
    }
}

int OpenUpdateFile(const char *name, std::unique_ptr<vfile> *reader)
{
    std::unique_ptr<vfile> file = NewUpdateFileReader(UpdateFileKindOf(name));
    if (!file)
        return UPDATE_FILE_NOT_NAMED;
    if (file->open(name, "rb") < 0)
        return UPDATE_FILE_UNOPENED;
    *reader = std::move(file);
    return UPDATE_FILE_OPENED;
}
