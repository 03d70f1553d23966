// The end of the report: component previews, the index page and the joined tables.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <sstream>
#include <unordered_set>
#include <boost/filesystem.hpp>
#include "step3/IndexPage.hpp"
#include "step3/Previews.hpp"
#include "step3/WriteFailures.hpp"
#include "common/Utils.hpp"
#include "step3/generate_output.hpp"
#include "common/global.hpp"
#include "common/version.hpp"

namespace fs = boost::filesystem;

namespace {

// The library's Exception cuts a printf-style message at 256 characters; file-system messages
// name two paths and need the whole text.
class PreviewError : public gatb::core::system::Exception {
 public:
  explicit PreviewError(const std::string& message) { _message = message; }
};

std::string pageOfComponent(int i, const std::string& visualisationsFolder) {
  return fs::canonical(visualisationsFolder + "/components/comp_" + std::to_string(i) + ".html", fs::current_path())
      .string();
}

// Renders the preview of component i next to its page with one run of the renderer. Runs on a
// dispatcher unit: only the library's Exception may leave it, so file-system and other errors are
// handed on as one.
void renderPreview(int i, const std::string& visualisationsFolder) {
  try {
    const std::string page = pageOfComponent(i, visualisationsFolder);
    const std::string preview = page + ".png";
    if (noPreview) {
      try {
        copyFile(TOVRIN_lib + "/lib/resources/nopreview.png", preview, true);
      } catch (const fs::filesystem_error& e) {
        stopIfWriteFoundNoRoom(e);
        throw;
      }
    } else {
      const std::string command = previewCommand(phantomjsPath, TOVRIN_lib + "/render_graph.js", page, preview);
      // The renderer's last lines on standard error tell why it failed.
      executeCommand(command, false, kRendererFix, 5,
                     [&preview] { stopIfChildFoundNoRoom(diskFolderOf(preview), preview, 0); });
      // A renderer that ends well without a picture would leave the index page linking to nothing.
      if (!previewWritten(preview)) fatalError(missingPreviewMessage(command, preview));
    }
  } catch (const std::exception& e) {
    throw PreviewError(e.what());
  }
}

// Renders every preview, up to nbCores at once; a file-system failure in any of them ends the run.
// The support folder's own renderer serves all pages from one browser; any other renderer given
// with -phantomjs-path runs once per page.
void renderPreviews(int numberOfComponents, const std::string& visualisationsFolder, int nbCores) {
  if (!noPreview && numberOfComponents > 0 && isOwnRenderer(phantomjsPath, TOVRIN_lib)) {
    std::vector<PreviewJob> jobs;
    try {
      for (int i = 0; i < numberOfComponents; ++i) {
        const std::string page = pageOfComponent(i, visualisationsFolder);
        jobs.push_back({page, page + ".png"});
      }
    } catch (const fs::filesystem_error& e) {
      fatalError(e.what());
    }
    renderPreviewsInOneBrowser(phantomjsPath, TOVRIN_lib + "/render_graph.js", jobs, nbCores);
    return;
  }
  gatb::core::tools::dp::impl::Dispatcher dispatcher(static_cast<std::size_t>(nbCores), 1);
  try {
    dispatcher.iterate(new gatb::core::tools::misc::Range<int>::Iterator(0, numberOfComponents - 1),
                       [&visualisationsFolder](int i) { renderPreview(i, visualisationsFolder); }, 1);
  } catch (const gatb::core::system::Exception& e) {
    // The dispatcher joins the messages of the failed units, each ended by a line feed.
    std::string message = e.getMessage();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    fatalError(message);
  }
}

// The three lineage figures that Step 2 leaves with a tree, copied beside the component pages.
void copyStatsFigures(const std::string& step2Folder, const std::string& visualisationsFolder) {
  const std::string stats = visualisationsFolder + "/components/stats/";
  try {
    fs::create_directories(stats);
    for (const char* figure : {"bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
                               "bugwas_out_tree_branchescolouredbyPC.png"})
      copyFile(step2Folder + "/" + figure, stats + figure);
  } catch (const fs::filesystem_error& e) {
    stopIfWriteFoundNoRoom(e);
    fatalError(e.what());
  }
}

}  // namespace

void generate_output::createIndexFile(int numberOfComponents, const std::string& visualisationsFolder,
                                      const std::string& textualOutputFolder, const std::string& step2Folder,
                                      const std::vector<std::vector<unsigned long>>& nodesInComponent,
                                      const graph_t& graph, std::map<int, AnnotationRecord>& idComponentToAnnotations,
                                      const std::vector<const PatternFromStats*>& unitigToPatternStats,
                                      const std::vector<int>& significantUnitigs, int nbCores) {
  std::cerr << "[Creating index file...]" << std::endl;
  if (numberOfComponents == 0) copyWebResourcesOnce(visualisationsFolder);
  std::cerr << "[Rendering thumbnails...]" << std::endl;
  renderPreviews(numberOfComponents, visualisationsFolder, nbCores);
  std::cerr << "[Rendering thumbnails...] - Done!" << std::endl;

  const std::string rowTemplate =
      joinRowTemplate(getVectorStringFromFile(TOVRIN_lib + "/index_table_template.html"));
  const std::unordered_set<int> significant(significantUnitigs.begin(), significantUnitigs.end());
  std::vector<ObjectPreview> previews;
  for (int i = 0; i < numberOfComponents; ++i) {
    AnnotationRecord& annotations = idComponentToAnnotations[i];
    std::vector<int> unitigIds;
    for (unsigned long local : nodesInComponent[static_cast<std::size_t>(i)])
      unitigIds.push_back(graph[static_cast<graph_t::vertex_descriptor>(local)].id);
    const ComponentSummary summary = summariseComponent(unitigIds, unitigToPatternStats, significant);
    previews.push_back({i, static_cast<double>(summary.minP), static_cast<double>(summary.minQ),
                        annotations.getSQLRepresentationForIndexPage(), fillRowTemplate(rowTemplate, i, summary),
                        annotations.getAnnotationsForHOTForIndexPage()});
  }

  std::ostringstream commandLine;
  // A run that skips Step 1 uses the graph of an earlier Step 1, whatever -k says; no Step-1 file
  // records the k-mer size that graph was built with, so none is listed.
  PrintCommandLine printer(commandLine, skip1 ? std::set<std::string>{STR_KSKMER_SIZE} : std::set<std::string>{});
  if (getInput() != nullptr) getInput()->accept(&printer);

  std::set<std::string> allNames;
  for (const auto& entry : idComponentToAnnotations) {
    const std::set<std::string> names = entry.second.getAnnotationIndexAsSet();
    allNames.insert(names.begin(), names.end());
  }

  const std::string page = fillIndexPage(readFileAsString((TOVRIN_lib + "/index_template.html").c_str()),
                                         commandLine.str(), previewsText(previews), annotationNamesText(allNames),
                                         TOVRIN_VERSION, statsImagesText(hasNewickFile));
  if (hasNewickFile) copyStatsFigures(step2Folder, visualisationsFolder);
  writeTextFile(visualisationsFolder + "/index.html", page);

  concatenateAllFiles(textualOutputFolder + "/components/comp_%d_nodes_info.tsv", numberOfComponents,
                      textualOutputFolder + "/all_comps_nodes_info.tsv");
  joinAnnotationTables(textualOutputFolder + "/components/comp_%d_annotations_info.tsv", numberOfComponents,
                       textualOutputFolder + "/all_comps_annotations_info.tsv");
  std::cerr << "[Creating index file...] - Done!" << std::endl;
}

void generate_output::concatenateAllFiles(const std::string& filePattern, int n, const std::string& outputFile) {
  std::ofstream out;
  openStep3File(outputFile, out);
  int writeError = 0;
  for (int i = 0; i < n && out; ++i) {
    const std::vector<std::string> lines = getVectorStringFromFile(componentFileName(filePattern, i));
    // Every table starts with the same header: keep the first one only.
    for (std::size_t l = (i == 0 ? 0 : 1); l < lines.size() && out; ++l)
      if (!(out << lines[l] << "\n")) writeError = errno;
  }
  closeStep3File(outputFile, out, writeError);
}

void generate_output::joinAnnotationTables(const std::string& filePattern, int n, const std::string& outputFile) {
  // Every table is read first: the columns of the joined table are known only after the last one.
  std::vector<std::vector<std::string>> tables;
  std::vector<std::vector<std::string>> tagsOfTable;
  std::set<std::string> allTags;
  for (int i = 0; i < n; ++i) {
    const std::string path = componentFileName(filePattern, i);
    tables.push_back(getVectorStringFromFile(path));
    tagsOfTable.emplace_back();
    if (tables.back().empty()) continue;
    try {
      tagsOfTable.back() = annotationTableExtraTags(tables.back().front());
    } catch (const std::invalid_argument& e) {
      fatalError("Error reading " + path + ": " + e.what());
    }
    allTags.insert(tagsOfTable.back().begin(), tagsOfTable.back().end());
  }

  std::ofstream out;
  openStep3File(outputFile, out);
  const bool anyHeader = std::any_of(tables.begin(), tables.end(), [](const auto& t) { return !t.empty(); });
  int writeError = 0;
  if (anyHeader && !(out << joinedAnnotationTableHeader(allTags) << "\n")) writeError = errno;
  const std::vector<std::string> allTagsInOrder(allTags.begin(), allTags.end());
  for (std::size_t i = 0; i < tables.size() && out; ++i) {
    const bool sameColumns = tagsOfTable[i] == allTagsInOrder;
    try {
      for (std::size_t l = 1; l < tables[i].size() && out; ++l)
        if (!(out << (sameColumns ? tables[i][l] : annotationRowForColumns(tables[i][l], tagsOfTable[i], allTags))
                  << "\n"))
          writeError = errno;
    } catch (const std::invalid_argument& e) {
      fatalError("Error reading " + componentFileName(filePattern, static_cast<int>(i)) + ": " + e.what());
    }
  }
  closeStep3File(outputFile, out, writeError);
}
