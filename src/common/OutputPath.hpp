#pragma once
// The output folder's path as the steps use it, and the path it names on the file system.
#include <string>

// The absolute path that `path` names once the missing folders on it are made, starting from
// `currentFolder` (the real path of the current folder) when `path` is relative: "." names are
// dropped, ".." goes to the parent of what precedes it, an existing name is replaced by its real
// path (links followed) and a missing one is kept as it is. When an existing name that is not a
// folder is followed by more names, those are kept as they are (the system refuses such a path).
std::string resolvedPath(const std::string& path, const std::string& currentFolder);

// The real path of the current folder ("/" when it has none).
std::string realCurrentFolder();

// The folder that every step works in, from the "-output" text: the text without its trailing
// '/' (as given, so that messages name the folder as the user wrote it) when it holds no "." or
// ".." name; without its "." names when it holds no ".."; otherwise (and for "." alone) its
// resolved path, so that a ".." after a folder that the run makes names what the system finds.
std::string outputFolderOfRun(const std::string& outputOption);

// Whether `path` holds a "." or ".." name.
bool hasDotNames(const std::string& path);

// The first name of `path` that is longer than `longest` bytes; "" when there is none.
std::string nameLongerThan(const std::string& path, long longest);
