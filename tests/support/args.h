// argv for a call that scans a command line; the strings live as long as the
// object, the list ends with a null pointer as main's does.
#pragma once
#include <string>
#include <utility>
#include <vector>

class Args {
public:
    explicit Args(std::vector<std::string> args) : strings(std::move(args)) {
        for (std::string &s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char **argv() { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char *> pointers;
};
