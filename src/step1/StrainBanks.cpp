#include "step1/StrainBanks.hpp"
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include "common/Utils.hpp"

using gatb::core::bank::IBank;
using gatb::core::bank::impl::BankFasta;

namespace {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int openFolderDescriptor(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fatalError("Could not open folder " + folder + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

bool libraryTakesForGzip(const std::string& path) {
  const std::string::size_type first = path.find("gz");
  return first != std::string::npos && first + 2 == path.size();
}

bool startsWithGzipSignature(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char magic[2] = {0, 0};
  in.read(reinterpret_cast<char*>(magic), 2);
  return in.gcount() == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

StrainBanks::StrainBanks(const std::vector<std::string>& paths, const std::string& aliasFolder)
    : paths(paths), bankPaths(paths) {
  for (std::size_t i = 0; i < paths.size(); i++) {
    if (!startsWithGzipSignature(paths[i]) || libraryTakesForGzip(paths[i])) continue;
    if (aliasFolderFd < 0) aliasFolderFd = openFolderDescriptor(aliasFolder);
    const std::string name = "strain_" + std::to_string(i) + ".gz";
    const std::string link = aliasFolder + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(paths[i].c_str(), link.c_str()) != 0)
      fatalError("Could not create the link " + link + " to " + paths[i] + ": " + std::strerror(errno));
    bankPaths[i] = descriptorPath(aliasFolderFd) + "/" + name;
  }
}

StrainBanks::~StrainBanks() {
  if (aliasFolderFd >= 0) ::close(aliasFolderFd);
}

IBank* StrainBanks::open(std::size_t i) const {
  // The library's reader itself, not its format guess: the guess refuses files that the reader reads
  // in full (see SequenceFileStart), and the files Step 1 cannot read were refused before it began.
  // The reader opens the file only when it is iterated, so a file that cannot be opened is told here.
  const int fd = ::open(bankPaths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw gatb::core::system::Exception(
        "Unable to open bank '%s' (if it is a list of files, perhaps some of the files inside don't exist)",
        paths[i].c_str());
  ::close(fd);
  return new BankFasta(bankPaths[i]);
}

std::string blankFreeFolderPath(const std::string& folder) {
  if (std::none_of(folder.begin(), folder.end(), [](unsigned char c) { return std::isspace(c); })) return folder;
  static std::mutex lock;
  static std::map<std::string, int> descriptors;  // held open: the graph store is reached through it
  std::lock_guard<std::mutex> guard(lock);
  auto found = descriptors.find(folder);
  if (found == descriptors.end()) found = descriptors.emplace(folder, openFolderDescriptor(folder)).first;
  return descriptorPath(found->second);
}
