// Resolution of the output folder's path.
#include "common/OutputPath.hpp"
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <vector>
#include "common/Utils.hpp"

namespace {

// The names of a path, in order, without the empty ones that repeated '/' give.
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& name : splitAt(path, '/'))
    if (!name.empty()) names.push_back(name);
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& folder) {
  const std::string::size_type slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The real path of an existing path, or "" when it has none (a link that points nowhere).
std::string realPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string text(real);
  std::free(real);
  return text;
}

}  // namespace

std::string resolvedPath(const std::string& path, const std::string& currentFolder) {
  const std::vector<std::string> names = namesOf(path);
  std::string result = !path.empty() && path[0] == '/' ? "/" : currentFolder;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == ".") continue;
    if (name == "..") {
      result = parentOf(result);
      continue;
    }
    const std::string next = joined(result, name);
    struct stat entry;
    if (::lstat(next.c_str(), &entry) != 0) {  // missing: the folder that the run will make
      result = next;
      continue;
    }
    const std::string real = S_ISLNK(entry.st_mode) ? realPathOf(next) : next;
    struct stat target;
    if (real.empty() || ::stat(real.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      // Not a folder: nothing below it can be made, and the rest is kept for the message.
      result = next;
      for (std::size_t j = i + 1; j < names.size(); ++j) result = joined(result, names[j]);
      return result;
    }
    result = real;
  }
  return result;
}

std::string realCurrentFolder() {
  const std::string real = realPathOf(".");
  return real.empty() ? "/" : real;
}

bool hasDotNames(const std::string& path) {
  for (const std::string& name : namesOf(path))
    if (name == "." || name == "..") return true;
  return false;
}

std::string outputFolderOfRun(const std::string& outputOption) {
  const std::string output = stripLastSlashIfExists(outputOption);
  if (!hasDotNames(output)) return output;
  std::string withoutDots = !output.empty() && output[0] == '/' ? "/" : "";
  for (const std::string& name : namesOf(output)) {
    if (name == "..") return resolvedPath(output, realCurrentFolder());
    if (name == ".") continue;
    if (!withoutDots.empty() && withoutDots.back() != '/') withoutDots += '/';
    withoutDots += name;
  }
  return withoutDots.empty() || withoutDots == "/" ? resolvedPath(output, realCurrentFolder()) : withoutDots;
}

std::string nameLongerThan(const std::string& path, long longest) {
  for (const std::string& name : namesOf(path))
    if (static_cast<long>(name.size()) > longest) return name;
  return "";
}
