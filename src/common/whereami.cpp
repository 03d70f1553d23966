// The real path of the running executable, from the kernel's link /proc/self/exe.
#include "common/whereami.hpp"
#include <climits>
#include <cstdlib>
#include <cstring>

int wai_getExecutablePath(char* out, int capacity, int* dirname_length) {
  char resolved[PATH_MAX];
  if (realpath("/proc/self/exe", resolved) == nullptr) return -1;
  const int length = static_cast<int>(std::strlen(resolved));
  // A null buffer thus serves to ask for the length first; *dirname_length stays untouched on this
  // path.
  if (out == nullptr || capacity < length) return length;
  std::memcpy(out, resolved, static_cast<std::size_t>(length));
  if (dirname_length != nullptr) {
    for (int i = length - 1; i >= 0; --i) {
      if (out[i] == '/') {
        *dirname_length = i;
        // For /opt/a/tool this stores 6, which is also the length of the folder part.
        break;
      }
    }
  }
  return length;
}
