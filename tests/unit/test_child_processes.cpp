// The children of the run in process groups of their own, and their stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/ChildProcesses.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/Utils.hpp"

namespace {

// Whether the process exists and is not a zombie (a zombie writes nothing).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && text.size() > end + 2 && text[end + 2] != 'Z';
}

// Waits (up to a minute) for the file that a test's command writes once its processes run.
std::vector<pid_t> waitForPids(const std::string& path) {
  for (int i = 0; i < 6000 && !boost::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream in(readText(path));
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Kills what a faulty stop left running, so that it does no harm after the test.
void killLeftovers(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
}

// A command for /bin/sh that starts a background process (a grandchild of the run), writes its own
// pid and the grandchild's to `pids`, then waits; `prefix` comes first.
std::string groupScript(const std::string& prefix, const std::string& background, const std::string& pids) {
  return prefix + " " + background + " & echo $$ $! > '" + pids + ".part' && mv '" + pids + ".part' '" + pids +
         "'; exec sleep 300";
}

}  // namespace

TEST(ChildProcesses, ACommandLeadsAProcessGroupOfItsOwnAndStartsWithNoSignalHeld) {
  const ChildResult child = runInChild([] {
    executeCommand("echo $$ $(cut -d' ' -f5 /proc/$$/stat)", true);
    // The program takes the shell's place: it shows the mask that the child started with.
    executeCommand("'grep' '^SigBlk' /proc/self/status", true);
  });
  ASSERT_EQ(child.exitCode, 0) << child.err;
  std::istringstream out(child.out);
  std::string pid, group, mask;
  out >> pid >> group;
  std::getline(out, mask);
  std::getline(out, mask);
  EXPECT_EQ(pid, group) << child.out;
  EXPECT_EQ(mask, "SigBlk:\t0000000000000000") << child.out;
}

TEST(ChildProcesses, StopChildrenNowEndsEachGroupWithItsGrandchildrenBeforeItReturns) {
  ScratchDir scratch;
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"a group that ends on SIGTERM", ""},
               {"a group that ignores SIGTERM (killed after the grace period)", "trap '' TERM;"}};
  for (const auto& c : cases) {
    const std::string pidsPath = scratch / "pids";
    std::remove(pidsPath.c_str());
    const ChildResult child = runInChild([&] {
      TrackedChild tracked;
      const pid_t pid = fork();
      if (pid == 0) {
        setpgid(0, 0);
        const std::string script = groupScript(c.prefix, "sleep 300", pidsPath);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      tracked.started(pid);
      waitForPids(pidsPath);
      stopChildrenNow();
      std::cout << "stopped" << std::endl;
    });
    const std::vector<pid_t> pids = waitForPids(pidsPath);
    EXPECT_EQ(child.out, "stopped\n") << c.name << "\n" << child.err;
    ASSERT_EQ(pids.size(), 2u) << c.name;
    for (pid_t pid : pids) EXPECT_FALSE(running(pid)) << c.name << ": " << pid;
    killLeftovers(pids);
  }
}

TEST(ChildProcesses, AFailedEndStopsTheChildrenOfOtherThreadsBeforeItRemovesTheArmedFolder) {
  ScratchDir scratch;
  const std::string out = scratch / "out";
  const std::string pidsPath = scratch / "pids";
  // The grandchild keeps writing into the armed folder, making it again when it is gone.
  const std::string writer = "( while :; do mkdir -p '" + out + "' && date >> '" + out + "/writes'; sleep 0.05; done )";
  const ChildResult child = runInChild([&] {
    boost::filesystem::create_directory(out);
    removeFolderIfRunFails(out);
    std::thread worker([&] { executeCommand(groupScript("", writer, pidsPath), false); });
    waitForPids(pidsPath);
    fatalError("stop");
  });
  const std::vector<pid_t> pids = waitForPids(pidsPath);
  EXPECT_EQ(child.exitCode, 1);
  // The command that the stop ended on the other thread adds no message of its own.
  EXPECT_EQ(child.err, "\n\n[FATAL ERROR] stop\n\n");
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_FALSE(running(pid)) << pid;
  killLeftovers(pids);
  EXPECT_FALSE(boost::filesystem::exists(out));
}
