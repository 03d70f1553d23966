// Component previews from one renderer process that keeps its browser for every page.
#include "step3/Previews.hpp"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <boost/filesystem.hpp>
#include "step3/IndexPage.hpp"
#include "step3/WriteFailures.hpp"
#include "common/Utils.hpp"

extern char** environ;

const std::string kRendererFix = "check the program given with -phantomjs-path, or leave the previews out with -no-preview";

namespace {

// What to do when the support folder's own renderer fails.
const std::string kServiceFix = "leave the previews out with -no-preview";

// The running service, for the signal handler: its process and the write end of its input.
volatile sig_atomic_t servicePid = 0;
volatile sig_atomic_t serviceInput = -1;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handling of the stop signals before the service started, given back when it ends.
struct sigaction previousStopActions[3];

// Whether the process ignores `sig` (it was started with nohup, or as a background job of a script).
bool ignored(int sig) {
  struct sigaction current;
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Waits up to `ms` milliseconds for `pid` to end; true when it has been reaped. Async-signal-safe.
bool reapWithin(pid_t pid, long ms) {
  int status = 0;
  for (long waited = 0;; waited += 10) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r == -1 && errno == ECHILD)) return true;
    if (waited >= ms) return false;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// On an interrupt: the service loses its input and is asked to stop, which closes its browser;
// once it is gone the signal gets the handling it had before the service started (which may
// clean up in turn), so it ends this process as it would have without the service.
void stopServiceAndDie(int sig) {
  const int input = serviceInput;
  serviceInput = -1;
  if (input >= 0) close(input);
  const pid_t pid = servicePid;
  servicePid = 0;
  if (pid > 0) {
    kill(pid, SIGTERM);
    if (!reapWithin(pid, 15000)) {
      kill(pid, SIGKILL);
      reapWithin(pid, 5000);
    }
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (kStopSignals[i] == sig) sigaction(sig, &previousStopActions[i], nullptr);
  raise(sig);  // delivered with that handling once the handler returns
}

void blockStopSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

std::string hex4(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", c);
  return text;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\')
      out += std::string("\\") + ch;
    else if (c < 0x20 || c == 0x7f)
      out += hex4(c);
    else
      out += ch;
  }
  return out + "\"";
}

// The last `count` lines of the file open at `fd` (at most its last 64 kB are read), each cut to
// 1000 bytes; a last line without a line feed counts, empty lines do not.
std::vector<std::string> lastLinesOf(int fd, std::size_t count) {
  std::vector<std::string> lines;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return lines;
  const off_t size = info.st_size;
  const off_t from = size > 65536 ? size - 65536 : 0;
  std::string text(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = pread(fd, &text[0], text.size(), from);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, std::min<std::size_t>(end - start, 1000)));
    start = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

// The renderer process serving previews, with a pipe to its standard input and one from its
// standard output; its standard error goes to an unnamed temporary file, whose last lines tell why
// the service ended when it ends early.
class RendererService {
 public:
  RendererService(const std::string& renderer, const std::string& script, int slots)
      : renderer_(renderer), script_(script), slots_(std::to_string(slots)),
        command_(previewServiceCommand(renderer, script, slots)) {}
  RendererService(const RendererService&) = delete;
  RendererService& operator=(const RendererService&) = delete;
  ~RendererService() {
    stop();
    if (errors_ != nullptr) std::fclose(errors_);
  }

  const std::string& command() const { return command_; }

  void start() {
    errors_ = std::tmpfile();  // without one (no temporary folder), the errors are discarded
    if (errors_ != nullptr) fcntl(fileno(errors_), F_SETFD, FD_CLOEXEC);  // only the service gets it
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) fatalError("Error executing " + command_ + ": " + std::strerror(errno) + "\n");
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      const int e = errno;
      close(toChild[0]);
      close(toChild[1]);
      fatalError("Error executing " + command_ + ": " + std::strerror(e) + "\n");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    if (errors_ != nullptr)
      posix_spawn_file_actions_adddup2(&actions, fileno(errors_), STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with no signal blocked and the default action for the signals handled here;
    // a stop signal that this process ignores stays ignored by the child too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    for (int sig : kStopSignals)
      if (!ignored(sig)) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = {const_cast<char*>(renderer_.c_str()), const_cast<char*>(script_.c_str()),
                               const_cast<char*>("--serve"), const_cast<char*>(slots_.c_str()), nullptr};
    // The handlers are in place before the child exists, and see it as soon as it does.
    blockStopSignals(true);
    installHandlers();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, renderer_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(toChild[0]);
    close(fromChild[1]);
    if (failed != 0) {
      close(toChild[1]);
      close(fromChild[0]);
      restoreHandlers();
      blockStopSignals(false);
      fatalError("Error executing " + command_ + ": " + std::strerror(failed) + "\n");
    }
    pid_ = pid;
    in_ = toChild[1];
    out_ = fromChild[0];
    servicePid = pid;
    serviceInput = in_;
    blockStopSignals(false);
  }

  // Writes one request; false when the service no longer reads.
  bool send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(in_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads the next answer line; false at the end of the service's output.
  bool readLine(std::string& line) {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Ends the service's input, which makes it close its browser and end, and waits for it. Gives
  // its raw wait status (0 when it was stopped before).
  int stop() {
    if (pid_ <= 0) return 0;
    blockStopSignals(true);  // an interrupt now is handled once the service is gone
    if (in_ >= 0) close(in_);
    in_ = -1;
    serviceInput = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    servicePid = 0;
    pid_ = 0;
    close(out_);
    out_ = -1;
    restoreHandlers();
    blockStopSignals(false);
    return status;
  }

  // The last lines the service wrote on its standard error.
  std::vector<std::string> lastErrorLines() const {
    return errors_ != nullptr ? lastLinesOf(fileno(errors_), 5) : std::vector<std::string>();
  }

 private:
  // A stop signal that the process ignores is left ignored: it must not end the previews.
  void installHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = stopServiceAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < 3; ++i) {
      handled_[i] = !ignored(kStopSignals[i]);
      if (handled_[i]) sigaction(kStopSignals[i], &action, &previousStopActions[i]);
    }
    // A service that has died must not end this process when it writes the next request.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previousPipe_);
  }

  void restoreHandlers() {
    for (std::size_t i = 0; i < 3; ++i)
      if (handled_[i]) sigaction(kStopSignals[i], &previousStopActions[i], nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
  }

  std::string renderer_, script_, slots_, command_;
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::FILE* errors_ = nullptr;
  std::string pending_;
  struct sigaction previousPipe_;
  bool handled_[3] = {};
};

}  // namespace

void nameIgnoredStopSignalsForRenderers() {
  std::string names;
  for (int sig : kStopSignals)
    if (ignored(sig)) names += std::string(names.empty() ? "" : ",") + "SIG" + sigabbrev_np(sig);
  if (names.empty())
    unsetenv("TOVRIN_IGNORED_SIGNALS");
  else
    setenv("TOVRIN_IGNORED_SIGNALS", names.c_str(), 1);
}

bool isOwnRenderer(const std::string& renderer, const std::string& supportFolder) {
  boost::system::error_code error;
  return boost::filesystem::equivalent(renderer, supportFolder + "/phantomjs", error) && !error;
}

std::string previewServiceCommand(const std::string& renderer, const std::string& script, int slots) {
  return shellQuote(renderer) + " " + shellQuote(script) + " --serve " + std::to_string(slots);
}

std::string previewRequestLine(int id, const std::string& page, const std::string& png) {
  return "{\"id\":" + std::to_string(id) + ",\"page\":" + jsonString(page) + ",\"png\":" + jsonString(png) + "}\n";
}

PreviewAnswer parsePreviewAnswer(const std::string& line) {
  PreviewAnswer answer;
  const std::size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string::npos) return answer;
  const std::string id = line.substr(0, blank);
  if (id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) return answer;
  const std::string rest = line.substr(blank + 1);
  if (rest == "ok") {
    answer.ok = true;
  } else if (rest.compare(0, 5, "fail ") == 0) {
    answer.reason = rest.substr(5);
  } else {
    return answer;
  }
  answer.id = std::stoi(id);
  answer.valid = true;
  return answer;
}

bool previewWritten(const std::string& png) {
  struct stat info;
  return stat(png.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

std::string failedPreviewMessage(const std::string& command, const std::string& reason) {
  return "Error executing " + command + ". The page renderer failed: " +
         (reason.empty() ? std::string("it gave no reason") : reason) + "\nMessage: " + kServiceFix + "\n";
}

std::string missingPreviewMessage(const std::string& command, const std::string& png) {
  return "Error executing " + command + ". The renderer ended without writing the preview " + png +
         "; check the program given with -phantomjs-path, or leave the previews out with -no-preview.\n";
}

void renderPreviewsInOneBrowser(const std::string& renderer, const std::string& script,
                                const std::vector<PreviewJob>& jobs, int slots) {
  if (jobs.empty()) return;
  if (slots < 1) slots = 1;
  RendererService service(renderer, script, slots);
  service.start();
  const auto fail = [&service](const std::string& message) {
    service.stop();
    fatalError(message);
  };
  const auto lost = [&service] {
    const int status = service.stop();
    fatalError(commandFailureText(service.command(), status,
                                  "the page renderer stopped before every preview was rendered; " + kServiceFix,
                                  service.lastErrorLines()));
  };

  // A few requests more than slots wait in the service, so that no slot waits for the next page.
  const std::size_t window = 2 * static_cast<std::size_t>(slots);
  std::size_t sent = 0;
  const auto sendNext = [&] {
    if (!service.send(previewRequestLine(static_cast<int>(sent), jobs[sent].page, jobs[sent].png))) lost();
    ++sent;
  };
  while (sent < jobs.size() && sent < window) sendNext();

  std::vector<bool> answered(jobs.size(), false);
  std::string line;
  for (std::size_t done = 0; done < jobs.size(); ++done) {
    if (!service.readLine(line)) lost();
    const PreviewAnswer answer = parsePreviewAnswer(line);
    if (!answer.valid || static_cast<std::size_t>(answer.id) >= sent || answered[answer.id])
      fail("Error executing " + service.command() + ". Unexpected answer from the page renderer: " + line + "\n");
    answered[answer.id] = true;
    const PreviewJob& job = jobs[answer.id];
    const std::string command = previewCommand(renderer, script, job.page, job.png);
    if (!answer.ok) {
      const std::string noRoom = noRoomMessageFromWords(answer.reason, job.png);
      fail(noRoom.empty() ? failedPreviewMessage(command, answer.reason) : noRoom);
    }
    if (!previewWritten(job.png)) fail(missingPreviewMessage(command, job.png));
    if (sent < jobs.size()) sendNext();
  }
  const int status = service.stop();
  if (status != 0) fatalError(commandFailureText(service.command(), status, kServiceFix, service.lastErrorLines()));
}
