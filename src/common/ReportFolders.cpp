// The new report is built beside the earlier one and moved in once complete.
#include "common/ReportFolders.hpp"
#include <iostream>
#include <boost/filesystem.hpp>
#include "common/RemoveOnFailure.hpp"
#include "common/Utils.hpp"

namespace fs = boost::filesystem;

namespace {

// The folders of a report, each with the reason its "[WARNING] Removing" line gives.
struct ReportPart {
  const char* name;
  const char* reason;
};
const ReportPart kParts[] = {{"visualisations", "maybe previous visualisations?"},
                             {"textualOutput", "maybe previous textual output?"}};

// A file, a folder or a link, also one that points nowhere.
bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

}  // namespace

std::string newReportFolder(const std::string& outputFolder) { return outputFolder + "/.TOVRIN_new_report"; }

std::string previousReportFolder(const std::string& outputFolder) {
  return outputFolder + "/.TOVRIN_previous_report";
}

void finishInterruptedReplacement(const std::string& outputFolder) {
  const std::string building = newReportFolder(outputFolder);
  const std::string previous = previousReportFolder(outputFolder);
  try {
    if (!present(previous)) return;
    std::cerr << "[WARNING] Completing the replacement of the report in " << outputFolder
              << ", which an interrupted run left unfinished." << std::endl;
    for (const ReportPart& part : kParts) {
      const std::string target = outputFolder + "/" + part.name;
      const std::string fresh = building + "/" + part.name;
      const std::string replaced = previous + "/" + part.name;
      if (present(fresh)) {
        // The new part is whole; what stands at its place is the part it replaces.
        if (present(target)) fs::remove_all(target);
        fs::rename(fresh, target);
      } else if (!present(target) && present(replaced)) {
        fs::rename(replaced, target);
      }
    }
    fs::remove_all(previous);
    fs::remove_all(building);
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
}

void startNewReport(const std::string& outputFolder) {
  const std::string building = newReportFolder(outputFolder);
  {
    // Armed once made, so that only the folder this run made is removed; an interrupt meanwhile
    // waits until it is armed.
    const InterruptsHeld held;
    removeOldAndCreateFolder(building, "left by an interrupted run?");
    removeFolderIfRunFails(building);
  }
  for (const ReportPart& part : kParts) createFolder(building + "/" + part.name + "/components");
}

void replaceReport(const std::string& outputFolder) {
  const std::string building = newReportFolder(outputFolder);
  const std::string previous = previousReportFolder(outputFolder);
  const InterruptsHeld held;
  try {
    for (const ReportPart& part : kParts) {
      const std::string target = outputFolder + "/" + part.name;
      if (present(target))
        std::cerr << "[WARNING] Removing " << target << " because path already exists (" << part.reason << "). "
                  << std::endl;
    }
    fs::remove_all(previous);
    fs::create_directory(previous);
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }

  // From the first move on, a later run finishes what this one leaves undone.
  keepFolderFromNowOn();
  try {
    for (const ReportPart& part : kParts) {
      const std::string target = outputFolder + "/" + part.name;
      if (present(target)) fs::rename(target, previous + "/" + part.name);
    }
    for (const ReportPart& part : kParts) fs::rename(building + "/" + part.name, outputFolder + "/" + part.name);
  } catch (const fs::filesystem_error& e) {
    fatalError(std::string("Could not put the new report in place: ") + e.what() + ". The new report is in " +
               building + "; run TOVRIN with -skip2 on " + outputFolder + " again to finish the replacement.");
  }
  try {
    fs::remove_all(previous);
    fs::remove(building);
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
}
