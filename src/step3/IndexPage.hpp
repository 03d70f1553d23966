#pragma once
// The texts of the index page: one table row and one JavaScript object per component, the list of
// all annotation names, the command line, the figures block; and the preview command line.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <gatb/tools/misc/api/IProperty.hpp>
#include "common/PatternFromStats.hpp"

// What the index page shows of one component.
struct ObjectPreview {
  int id;
  double pvalue;  // smallest p-value among the component's unitigs with statistics
  double qvalue;  // smallest q-value among them
  std::string annCat;   // marked annotation names, for filtering
  std::string preview;  // the filled table row
  std::string annHOT;   // rows of annotation name, node count, e-value
};

// Counts and smallest statistics of one component's unitigs.
struct ComponentSummary {
  int nbUnitigs = 0;
  int nbSigUnitigs = 0;
  long double minP = 0;  // the largest long double when no unitig has statistics
  long double minQ = 0;
};

ComponentSummary summariseComponent(const std::vector<int>& unitigIds,
                                    const std::vector<const PatternFromStats*>& unitigToPatternStats,
                                    const std::unordered_set<int>& significantUnitigs);

// The row template: the template's non-empty lines joined with nothing between them.
std::string joinRowTemplate(const std::vector<std::string>& lines);

// The row template with "<nb_unitigs>", "<nb_sig_unitigs>", "<id>", "<p-value>" and "<q-value>" filled.
std::string fillRowTemplate(std::string rowTemplate, int componentId, const ComponentSummary& summary);

// "[", each object followed by ", ", then "]".
std::string previewsText(const std::vector<ObjectPreview>& previews);

// "{'#@#-322<name>#@#-322' : '<name>', ...}" over "No annotations found" and the given names, in
// byte order; each name written for the page's inline script (escapeForScriptText).
std::string annotationNamesText(std::set<std::string> names);

// The "<stats_images_html>" text: the three lineage figures, or the re-run sentence without a tree.
std::string statsImagesText(bool hasNewickFile);

// The index page template with its five placeholders replaced, in their fixed order.
std::string fillIndexPage(std::string pageTemplate, const std::string& commandLine, const std::string& previews,
                          const std::string& allTags, const std::string& version,
                          const std::string& statsImages);

// The renderer's command line: program, script, page and image, each quoted for the shell.
std::string previewCommand(const std::string& phantomjs, const std::string& script, const std::string& page,
                           const std::string& image);

// The extra tag names of an annotations table: the fields of its header line after the four fixed
// ones. Throws std::invalid_argument when the line does not start with the fixed header.
std::vector<std::string> annotationTableExtraTags(const std::string& header);

// The header line (without line end) of a joined annotations table with the columns `allTags`.
std::string joinedAnnotationTableHeader(const std::set<std::string>& allTags);

// One row of an annotations table whose header names `rowTags`, rewritten for the columns `allTags`
// (which hold every name of `rowTags`): the four fixed fields, then per name of `allTags` the row's
// value of that tag or an empty cell. Throws std::invalid_argument when the row does not have one
// field per column of its header.
std::string annotationRowForColumns(const std::string& row, const std::vector<std::string>& rowTags,
                                    const std::set<std::string>& allTags);

// The file name for component i: `pattern` with its "%d" replaced by i.
std::string componentFileName(const std::string& pattern, int i);

// Writes one line per visited property: the key, or the key, " = " and the value when it has one.
// The keys of `unused` (options that did not apply to the run) are left out.
class PrintCommandLine : public gatb::core::tools::misc::IPropertiesVisitor {
 public:
  explicit PrintCommandLine(std::ostringstream& out, std::set<std::string> unused = {})
      : out_(out), unused_(std::move(unused)) {}
  void visitBegin() override {}
  void visitProperty(gatb::core::tools::misc::IProperty* property) override;
  void visitEnd() override {}

 private:
  std::ostringstream& out_;
  std::set<std::string> unused_;
};
