// Finding the update file beside the program, and the file dialog's filters.
#include "ui/UpdateFileSearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "files/updatefile.h"

namespace {

std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every piece between separators, empty ones too.
std::vector<std::string> Split(const std::string &s, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t cut = s.find(separator, from);
        parts.push_back(s.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (cut == std::string::npos)
            return parts;
        from = cut + 1;
    }
}

std::string Join(const std::vector<std::string> &parts, char separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i > 0 ? std::string(1, separator) : std::string()) + parts[i];
    return out;
}

}  // namespace

UpdateFileSearch PickUpdateFile(const std::vector<std::string> &names)
{
    UpdateFileSearch found;
    for (const UpdateFileExtension &e : UpdateFileExtensions()) {
        int count = 0;
        for (const std::string &name : names) {
            size_t dot = name.rfind('.');
            if (dot == std::string::npos || Lower(name.substr(dot + 1)) != e.extension)
                continue;
            if (count == 0 && found.name.empty())
                found.name = name;
            if (++count == 2)
                break;
        }
        found.count += count;
    }
    if (found.count != 1)
        found.name.clear();
    return found;
}

UpdateFileSearch SearchUpdateFile(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entry(fs::path(std::u8string(folder.begin(), folder.end())), error), end;
    for (; !error && entry != end; entry.increment(error)) {
        std::error_code typeError;
        if (entry->is_directory(typeError))
            continue;
        const std::u8string name = entry->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    return PickUpdateFile(names);
}

std::string UpdateFileWildcard(bool german)
{
    std::string filters, others;
    int seen = 0;   // bit per kind that has its filter
    for (const UpdateFileExtension &e : UpdateFileExtensions()) {
        const std::string ext = e.extension;
        const std::string pattern = "*." + (german ? Upper(ext) : ext);
        if (seen & (1 << e.kind)) {
            others += (others.empty() ? "" : ";") + pattern;
            continue;
        }
        seen |= 1 << e.kind;
        if (!filters.empty())
            filters += '|';
        filters += ext + (german ? " Dateien (" : " files (") + pattern + ")|" + pattern;
    }
    if (!others.empty())
        filters += (german ? "|S-Record Dateien (" : "|S-record files (") + others + ")|" + others;
    return AnyCaseWildcard(filters);
}

std::string AnyCaseWildcard(const std::string &wildcard)
{
    std::vector<std::string> parts = Split(wildcard, '|');
    for (size_t i = 1; i < parts.size(); i += 2) {
        std::vector<std::string> variants;
        for (const std::string &pattern : Split(parts[i], ';')) {
            if (pattern.compare(0, 2, "*.") != 0) {
                variants.push_back(pattern);
                continue;
            }
            const std::string ext = Lower(pattern.substr(2));
            const size_t letters = ext.size();
            for (unsigned mask = 0; mask < (1u << letters); ++mask) {
                std::string variant = ext;
                for (size_t k = 0; k < letters; ++k)
                    if (mask & (1u << k))
                        variant[k] = char(std::toupper(static_cast<unsigned char>(variant[k])));
                variant = "*." + variant;
                if (std::find(variants.begin(), variants.end(), variant) == variants.end())   // digits have no case
                    variants.push_back(variant);
            }
        }
        parts[i] = Join(variants, ';');
    }
    return Join(parts, '|');
}
