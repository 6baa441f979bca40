// Finding the update file: the one that lies beside the program, and the
// file dialog's filters. No wx in here, so tests call it without a window.
#pragma once
#include <string>
#include <vector>

struct UpdateFileSearch {
    int count = 0;      // update files seen, at most two of each extension
    std::string name;   // the one update file when count is 1, else empty
};

// Among the names of a folder's files, the update file: a name whose
// extension (after its last '.') is an update file's in any letter case.
UpdateFileSearch PickUpdateFile(const std::vector<std::string> &names);

// PickUpdateFile over the entries of folder that are not folders (links
// followed), names in UTF-8. A folder that cannot be read holds no files.
UpdateFileSearch SearchUpdateFile(const std::string &folder);

// The file dialog's filters, from the list of update files: the first name of
// each kind (mz, then mot) is a filter of its own, the first one preselected;
// the other S-record names share one more. The German dialog shows the
// patterns in capitals. Every pattern matches in any letter case.
std::string UpdateFileWildcard(bool german);

// The file system here tells letter case apart, the instrument's update files
// do not: every pattern "*.ext" of a filter ("label|patterns|label|...")
// also matches ext in any case; other patterns stay as they are.
std::string AnyCaseWildcard(const std::string &wildcard);
