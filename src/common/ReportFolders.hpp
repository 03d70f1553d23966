#pragma once
// Step 3 builds its report (visualisations and textualOutput) in a folder beside the report of an
// earlier run and replaces that report only once the new one is complete, so that a run that
// fails or is interrupted leaves the earlier report as it was.
#include <string>

// The folder the new report is built in, holding its visualisations and textualOutput:
// <output>/.TOVRIN_new_report.
std::string newReportFolder(const std::string& outputFolder);

// Where the replaced report waits while the new one is moved in: <output>/.TOVRIN_previous_report.
std::string previousReportFolder(const std::string& outputFolder);

// Puts one whole report in place after a run was ended (killed, the machine stopped) while it
// replaced the report: the new report, complete once its replacement began, is moved in where it
// has not been yet; a replaced folder is moved back where nothing took its place. Then both
// folders above are removed. Does nothing when no replacement was under way; an unfinished new
// report is left to startNewReport.
void finishInterruptedReplacement(const std::string& outputFolder);

// Makes the empty folders of the new report (removing what a killed run left there) and has them
// removed should the run fail or be interrupted before replaceReport.
void startNewReport(const std::string& outputFolder);

// Replaces the report in the output folder by the new one: the earlier visualisations and
// textualOutput (announced by the "[WARNING] Removing ..." lines) are moved aside, the new ones
// moved in, then the earlier ones removed. Interrupts wait until the replacement is done.
void replaceReport(const std::string& outputFolder);
