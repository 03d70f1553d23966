// The preview service: requests and answers, the renderer stand-ins that play the service, how
// failures end the run, and that the service is always waited for, also on an interrupt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "step3/IndexPage.hpp"
#include "step3/Previews.hpp"

namespace {

// Runs renderPreviewsInOneBrowser against a small Python script written to disk in place of the
// renderer, and checks the helpers for request, answer and command lines on plain strings. The
// fixture makes five jobs, and standIn writes the script, so it has to be called before the
// service is started. The script leaves files in the scratch folder (its arguments, its process
// id, a sign that it ended) which the tests read as evidence. Runs expected to fail or to be
// signalled happen in a child process, so that their exit status can be checked without ending the
// test program.
bool exists(const std::string& path) { return boost::filesystem::exists(path); }

class PreviewService : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  ScratchDir tmp;
  std::string renderer = tmp / "bin/phantomjs";
  std::string script = tmp / "lib/render_graph.js";
  std::string done = tmp / "service-ended";  // left by the stand-in once its input has ended
  std::vector<PreviewJob> jobs;

  void SetUp() override {
    boost::filesystem::create_directories(tmp / "bin");
    // Paths with a quote, a double quote, a backslash, a blank and a tab must reach the service intact.
    const std::string folder = tmp / "it's \"odd\" \\ \tdir";
    boost::filesystem::create_directories(folder);
    for (int i = 0; i < 5; ++i) {
      const std::string page = folder + "/comp_" + std::to_string(i) + ".html";
      writeText(page, "page");
      jobs.push_back({page, page + ".png"});
    }
  }

  // A stand-in service in Python: `answer` handles one request r (a dict) and writes its answer.
  void standIn(const std::string& answer, const std::string& before = "") {
    // `answer` becomes part of the loop body, so its lines need four blanks of indent; `before`
    // runs at top level. The pid file is written after `before`, so a test that has read a pid
    // knows that handlers set up there are in place. The pause after the end of input makes a run
    // that does not wait return before the service-ended file exists.
    writeText(renderer,
              "#!/usr/bin/env python3\n"
              "import json, os, signal, sys, time\n"
              "open(" + quoted(tmp / "args") + ", 'w').write(' '.join(sys.argv[1:]))\n"
              "def reply(text):\n"
              "    sys.stdout.write(text + '\\n')\n"
              "    sys.stdout.flush()\n"
              "def picture(r):\n"
              "    open(r['png'], 'w').write(r['page'])\n" +
              before +
              "open(" + quoted(tmp / "pid") + ", 'w').write(str(os.getpid()))\n"
              "for line in sys.stdin:\n"
              "    r = json.loads(line)\n" +
              answer +
              "time.sleep(0.3)\n"
              "open(" + quoted(done) + ", 'w').close()\n");
    chmod(renderer.c_str(), 0755);
  }

  // Makes a Python string literal without escaping anything, so it is for paths directly in the
  // scratch folder, not for the odd page paths, which reach the script as JSON.
  static std::string quoted(const std::string& path) { return "'" + path + "'"; }

  std::string fatal(const std::string& message) const { return "\n\n[FATAL ERROR] " + message + "\n\n"; }
};

TEST(PreviewTexts, RequestAndAnswerLines) {
  EXPECT_EQ(previewRequestLine(7, "/a/it's \"x\"\\y\tz\n.html", "/a/\x01\xc3\xa9.png"),
            "{\"id\":7,\"page\":\"/a/it's \\\"x\\\"\\\\y\\u0009z\\u000a.html\",\"png\":\"/a/\\u0001\xc3\xa9.png\"}\n");
  // Inside single quotes a shell has no escape, so a quote in the path is written as: end the
  // quotes, an escaped quote, open them again.
  EXPECT_EQ(previewServiceCommand("/opt/it's/phantomjs", "/opt/lib//render_graph.js", 8),
            "'/opt/it'\\''s/phantomjs' '/opt/lib//render_graph.js' --serve 8");

  struct Case {
    std::string line;
    bool valid, ok;
    int id;
    std::string reason;
  };
  // "0 fail " shows that an empty reason is still a valid answer. 99999999999 does not fit a
  // 32-bit int and has to be refused, not cut down to some other job's id.
  const Case cases[] = {
      {"3 ok", true, true, 3, ""},
      {"12 fail could not load file:///x/lib/a.js (net::ERR_FILE_NOT_FOUND)", true, false, 12,
       "could not load file:///x/lib/a.js (net::ERR_FILE_NOT_FOUND)"},
      {"0 fail ", true, false, 0, ""},
      {"ok", false, false, -1, ""},
      {" 3 ok", false, false, -1, ""},
      {"3 okay", false, false, -1, ""},
      {"-1 ok", false, false, -1, ""},
      {"? fail malformed request", false, false, -1, ""},
      {"99999999999 ok", false, false, -1, ""},
      {"", false, false, -1, ""},
  };
  for (const Case& c : cases) {
    const PreviewAnswer a = parsePreviewAnswer(c.line);
    EXPECT_EQ(a.valid, c.valid) << c.line;
    // The other fields have no agreed value for an invalid line, so the -1 in those rows is never
    // compared.
    if (!c.valid) continue;
    EXPECT_EQ(a.ok, c.ok) << c.line;
    EXPECT_EQ(a.id, c.id) << c.line;
    EXPECT_EQ(a.reason, c.reason) << c.line;
  }
}

TEST(PreviewTexts, OwnRendererIsTheSupportFoldersWhereverItIsNamedFrom) {
  ScratchDir tmp;
  boost::filesystem::create_directories(tmp / "lib");
  writeText(tmp / "lib/phantomjs", "#!/bin/sh\n");
  writeText(tmp / "other", "#!/bin/sh\n");
  boost::filesystem::create_symlink(tmp / "lib/phantomjs", tmp / "link");
  // Ends with a slash, so the first check below passes a path with a double slash: the spelling of
  // a path must not decide, nor must a link on the way to the file.
  const std::string lib = tmp / "lib/";
  EXPECT_TRUE(isOwnRenderer(lib + "/phantomjs", lib));
  EXPECT_TRUE(isOwnRenderer(tmp / "link", lib));
  EXPECT_FALSE(isOwnRenderer(tmp / "other", lib));
  EXPECT_FALSE(isOwnRenderer(tmp / "missing", lib));
  EXPECT_FALSE(isOwnRenderer(tmp / "lib/phantomjs", tmp / "elsewhere/"));
}

TEST_F(PreviewService, EveryPageIsRenderedOnceAndTheServiceIsWaitedFor) {
  // The first two answers come in the other order: answers are matched by their id.
  standIn("    picture(r)\n"
          "    reply('%d ok' % r['id'])\n",
          "first = [json.loads(sys.stdin.readline()) for _ in range(2)]\n"
          "for r in reversed(first):\n"
          "    picture(r)\n"
          "    reply('%d ok' % r['id'])\n");
  renderPreviewsInOneBrowser(renderer, script, jobs, 2);
  EXPECT_EQ(readText(tmp / "args"), script + " --serve 2");
  // The picture holds the page path as the service decoded it, so equality shows that the odd
  // characters survived and that each page went with its own PNG.
  for (const PreviewJob& job : jobs) EXPECT_EQ(readText(job.png), job.page);
  EXPECT_TRUE(exists(done)) << "returned before the service ended";

  // No page, no service.
  boost::filesystem::remove(tmp / "args");
  renderPreviewsInOneBrowser(renderer, script, {}, 2);
  EXPECT_FALSE(exists(tmp / "args"));
}

TEST_F(PreviewService, FailuresEndTheRunAfterTheServiceHasEnded) {
  const std::string page0 = previewCommand(renderer, script, jobs[0].page, jobs[0].png);
  const std::string service = previewServiceCommand(renderer, script, 3);
  struct Case {
    std::string name, answer, message;
    bool waited;  // the service saw the end of its input and ended before the run did
  };
  const std::string fix = "Message: leave the previews out with -no-preview\n";
  const Case cases[] = {
      {"a page fails", "    reply('%d fail script error on the page: x is not defined' % r['id'])\n",
       "Error executing " + page0 + ". The page renderer failed: script error on the page: x is not defined\n" + fix,
       true},
      {"a page fails without a reason", "    reply('%d fail ' % r['id'])\n",
       "Error executing " + page0 + ". The page renderer failed: it gave no reason\n" + fix, true},
      {"ok without a picture", "    reply('%d ok' % r['id'])\n",
       missingPreviewMessage(page0, jobs[0].png), true},
      {"the service dies", "    sys.stderr.write('starting\\nno browser here\\n')\n    sys.exit(3)\n",
       "Error executing " + service + ". Exit status: 3\nIts last lines on standard error:\nstarting\nno browser here\n"
       "Message: the page renderer stopped before every preview was rendered; leave the previews out with -no-preview\n",
       false},
      {"the service is killed", "    os.kill(os.getpid(), signal.SIGKILL)\n",
       "Error executing " + service + ". Ended by signal 9 (Killed)\n"
       "Message: the page renderer stopped before every preview was rendered; leave the previews out with -no-preview\n",
       false},
      {"an answer of another form", "    reply('done')\n",
       "Error executing " + service + ". Unexpected answer from the page renderer: done\n", true},
  };
  for (const Case& c : cases) {
    // A sign left by the previous case would hide that this service was not waited for.
    boost::filesystem::remove(done);
    standIn(c.answer);
    const ChildResult r = runInChild([&] { renderPreviewsInOneBrowser(renderer, script, jobs, 3); });
    EXPECT_EQ(r.exitCode, 1) << c.name;
    // Compares all of standard error: although every page would fail, just one message may appear.
    EXPECT_EQ(r.err, fatal(c.message)) << c.name;
    EXPECT_EQ(exists(done), c.waited) << c.name;
  }

  standIn("    reply('%d ok' % r['id'])\n");
  // Without the execute bit the service cannot start at all, so the message gives the system's
  // error text and no exit status.
  chmod(renderer.c_str(), 0644);
  const ChildResult r = runInChild([&] { renderPreviewsInOneBrowser(renderer, script, jobs, 3); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, fatal("Error executing " + service + ": Permission denied\n"));
}

TEST_F(PreviewService, AnInterruptStopsTheServiceBeforeTheRunEnds) {
  // The stand-in never answers and leaves a sign when it is told to stop.
  standIn("    time.sleep(60)\n",
          "def stop(sig, frame):\n"
          "    open(" + quoted(tmp / "stopped") + ", 'w').close()\n"
          "    sys.exit(0)\n"
          "signal.signal(signal.SIGTERM, stop)\n");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Otherwise the loop below would pick up the pid of the previous signal's service.
    boost::filesystem::remove(tmp / "pid");
    boost::filesystem::remove(tmp / "stopped");
    const pid_t child = fork();
    if (child == 0) {
      renderPreviewsInOneBrowser(renderer, script, jobs, 2);
      _exit(0);
    }
    std::string pid;
    // Waits at most 500 times 10 ms, about 5 seconds, for the service to write its pid.
    for (int i = 0; i < 500 && (pid = readText(tmp / "pid")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(pid.empty()) << "the service did not start";  // and has its own handler in place
    kill(child, sig);
    int status = 0;
    waitpid(child, &status, 0);
    // The run has to end by the same signal, not with an exit code, so that its caller can see
    // that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_TRUE(exists(tmp / "stopped")) << "signal " << sig;
    // Signal 0 is not delivered and only asks whether the process exists. One that has ended but
    // was not yet waited for still counts as existing.
    EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the service outlived the run, signal " << sig;
  }
}

TEST_F(PreviewService, AStopSignalThatTheRunIgnoresLeavesThePreviewsAlone) {
  // A run started with nohup (or in the background of a script) ignores the signal; a hangup reaches
  // the run and its renderer alike. The stand-in notes what it was told and what it inherited.
  standIn("    time.sleep(0.2)\n"
          "    picture(r)\n"
          "    reply('%d ok' % r['id'])\n",
          "open(" + quoted(tmp / "ignored") + ", 'w').write(os.environ.get('TOVRIN_IGNORED_SIGNALS', '') + ' ' +\n"
          "    str(signal.getsignal(signal.SIGHUP) == signal.SIG_IGN))\n");
  for (int sig : {SIGHUP, SIGINT}) {
    boost::filesystem::remove(tmp / "pid");
    for (const PreviewJob& job : jobs) boost::filesystem::remove(job.png);
    const pid_t child = fork();
    if (child == 0) {
      // Set before the next call, so that the signal is ignored by the time the ignored ones are
      // named for the renderer, which finds them in TOVRIN_IGNORED_SIGNALS.
      signal(sig, SIG_IGN);
      nameIgnoredStopSignalsForRenderers();
      // Five pages at 0.2 seconds each take about a second, so the signals below arrive while
      // pages are still to be rendered.
      renderPreviewsInOneBrowser(renderer, script, jobs, 1);
      _exit(0);
    }
    std::string pid;
    for (int i = 0; i < 500 && (pid = readText(tmp / "pid")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(pid.empty()) << "the service did not start";
    kill(child, sig);
    kill(std::stoi(pid), sig);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ", status " << status;
    for (const PreviewJob& job : jobs) EXPECT_EQ(readText(job.png), job.page) << "signal " << sig;
    EXPECT_EQ(readText(tmp / "ignored"), sig == SIGHUP ? "SIGHUP True" : "SIGINT False") << "signal " << sig;
  }
}

}  // namespace
