#pragma once
// The previews of the component pages, rendered by one renderer process that keeps its browser
// running for all pages (the support folder's own renderer), and the checks and texts that the
// per-page renderer runs share with it.
#include <string>
#include <vector>

// One preview to render: the absolute page path and the image path.
struct PreviewJob {
  std::string page;
  std::string png;
};

// Names the stop signals (SIGINT, SIGTERM, SIGHUP) that this process ignores in the variable
// TOVRIN_IGNORED_SIGNALS of its environment (comma-separated; unset when there is none), so that the
// support folder's renderer, which Node.js starts with every signal at its default action, ignores
// them too. Called once at the start of the process, before any thread.
void nameIgnoredStopSignalsForRenderers();

// Whether `renderer` is the support folder's own renderer, which can serve many pages from one
// browser; any other renderer is run once per page.
bool isOwnRenderer(const std::string& renderer, const std::string& supportFolder);

// The command line of the renderer service: program, script, "--serve" and the number of pages
// rendered at once, the two paths quoted for the shell.
std::string previewServiceCommand(const std::string& renderer, const std::string& script, int slots);

// One request line of the service: {"id":<id>,"page":"<page>","png":"<png>"} and a line feed, the
// paths as JSON strings (quotes, backslashes and control characters escaped, other bytes as they are).
std::string previewRequestLine(int id, const std::string& page, const std::string& png);

// One answer of the service: "<id> ok" or "<id> fail <reason>".
struct PreviewAnswer {
  bool valid = false;  // the line has one of the two forms
  int id = -1;
  bool ok = false;
  std::string reason;
};
PreviewAnswer parsePreviewAnswer(const std::string& line);

// Whether the renderer left a picture: a non-empty regular file at `png`.
bool previewWritten(const std::string& png);

// What to do when a renderer given with -phantomjs-path fails: the failure message of its runs.
extern const std::string kRendererFix;

// The failure of a page that the renderer service answered with "fail <reason>": "Error executing
// <command>. The page renderer failed: <reason>" ("it gave no reason" for an empty one), then the
// line "Message: leave the previews out with -no-preview".
std::string failedPreviewMessage(const std::string& command, const std::string& reason);

// The failure of a renderer that ended well but left no picture at `png`.
std::string missingPreviewMessage(const std::string& command, const std::string& png);

// Renders every job with one service process of `renderer`, `slots` pages at once. Ends the run
// through fatalError when a page fails (failedPreviewMessage, naming the page's own command line)
// or leaves no picture, and with the service's own command, how it ended and its last lines on
// standard error when the service cannot start or ends early. The service is stopped and waited for before this
// returns or ends the run, and also when the process is interrupted (SIGINT, SIGTERM, SIGHUP)
// meanwhile; should this process die otherwise, the service stops at the end of its input.
void renderPreviewsInOneBrowser(const std::string& renderer, const std::string& script,
                                const std::vector<PreviewJob>& jobs, int slots);
