/*
 * Computes the figures and texts of the index page, builds the shell command for a preview image
 * and brings the annotation tables of the components to one common set of columns. For the joined
 * table, annotationTableExtraTags first reads the tags of a table from its header;
 * joinedAnnotationTableHeader and annotationRowForColumns then write header and rows for the union
 * of the tags. Tables that do not fit this layout raise std::invalid_argument.
 */
#include "step3/IndexPage.hpp"
#include <limits>
#include <locale>
#include <stdexcept>
#include "step3/ComponentPage.hpp"  // the annotations table header
#include "step3/ReportText.hpp"
#include "common/Utils.hpp"

ComponentSummary summariseComponent(const std::vector<int>& unitigIds,
                                    const std::vector<const PatternFromStats*>& unitigToPatternStats,
                                    const std::unordered_set<int>& significantUnitigs) {
  ComponentSummary summary;
  // Starting at the largest value lets any smaller one replace it; a component in which no unitig
  // has statistics keeps it in its summary. The two minima may come from different unitigs.
  summary.minP = summary.minQ = std::numeric_limits<long double>::max();
  summary.nbUnitigs = static_cast<int>(unitigIds.size());
  for (int id : unitigIds) {
    if (significantUnitigs.count(id) != 0) ++summary.nbSigUnitigs;
    // The unitig id is used unchecked as the position in this list. A null entry means no
    // statistics, yet such a unitig has already been counted.
    const PatternFromStats* stats = unitigToPatternStats[static_cast<std::size_t>(id)];
    if (stats == nullptr) continue;
    // A value that is not a number compares false and never becomes the minimum.
    if (stats->pValue < summary.minP) summary.minP = stats->pValue;
    if (stats->qValue < summary.minQ) summary.minQ = stats->qValue;
  }
  return summary;
}

std::string joinRowTemplate(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

std::string fillRowTemplate(std::string rowTemplate, int componentId, const ComponentSummary& summary) {
  fillPlaceholders(rowTemplate, {
                                    {"<nb_unitigs>", std::to_string(summary.nbUnitigs)},
                                    {"<nb_sig_unitigs>", std::to_string(summary.nbSigUnitigs)},
                                    {"<id>", std::to_string(componentId)},
                                    {"<p-value>", formatScientific(summary.minP)},
                                    {"<q-value>", formatScientific(summary.minQ)},
                                });
  return rowTemplate;
}

std::string previewsText(const std::vector<ObjectPreview>& previews) {
  std::ostringstream out;
  // A new stream takes the global locale, whose digit grouping could turn 1234 into "1,234" and
  // change what the script reads.
  out.imbue(std::locale::classic());
  out << "[";
  for (const ObjectPreview& p : previews) {
    out << "{id: " << p.id << ",\npvalue: " << p.pvalue << ",\nqvalue: " << p.qvalue << ",\nannCat: '" << p.annCat
        << "',\npreview: '" << p.preview << "',\nannHOT: " << p.annHOT << "}\n"
        << ", ";
  }
  out << "]";
  return out.str();
}

std::string annotationNamesText(std::set<std::string> names) {
  // The set keeps this entry single even if the given names already hold it, and the text comes
  // out in sorted order.
  names.insert("No annotations found");
  std::string text = "{";
  for (const std::string& name : names) {
    const std::string scriptName = escapeForScriptText(name);
    text += "'#@#-322" + scriptName + "#@#-322' : '" + scriptName + "', ";
  }
  return text + "}";
}

std::string statsImagesText(bool hasNewickFile) {
  if (!hasNewickFile)
    return "Re-run TOVRIN with a newick tree file (-newick parameter) to view figures on lineage effect.";
  return "    p-values of tested unitigs sorted by principal component (each unitig is associated with the "
         "closest PC):<br/>\n"
         "    <img class=\"statImage\" src=\"components/stats/bugwas_out_SNPs_PC_manhattan.png\" /><br/><br/><br/>\n"
         "    p-value of each principal component, whose association with the phenotype is tested using a "
         "Bayesian Wald test:<br/>\n"
         "    <img class=\"statImage\" src=\"components/stats/bugwas_out_barplot_BayesianWald_PCs.png\" />"
         "<br/><br/><br/>\n"
         "    Phylogenetic tree annotated with the principal components which were found significantly "
         "associated with the phenotype using a Bayesian Wald test:<br/>\n"
         "    <img class=\"statImage\" src=\"components/stats/bugwas_out_tree_branchescolouredbyPC.png\" />";
}

std::string fillIndexPage(std::string pageTemplate, const std::string& commandLine, const std::string& previews,
                          const std::string& allTags, const std::string& version,
                          const std::string& statsImages) {
  fillPlaceholders(pageTemplate, {
                                     {"<command_line>", commandLine},
                                     {"<previews>", previews},
                                     {"<all_tags_in_all_components>", allTags},
                                     {"<version>", version},
                                     {"<stats_images_html>", statsImages},
                                 });
  return pageTemplate;
}

std::string previewCommand(const std::string& phantomjs, const std::string& script, const std::string& page,
                           const std::string& image) {
  // Each path is quoted on its own, so a blank in one does not split it into two arguments.
  return shellQuote(phantomjs) + " " + shellQuote(script) + " " + shellQuote(page) + " " + shellQuote(image);
}

namespace {

// Number of columns in ANNOTATIONS_TABLE_FIXED_HEADER; the two must change together, or the field
// count check in annotationRowForColumns refuses well-formed rows.
constexpr std::size_t kFixedAnnotationColumns = 4;

// The tab-separated fields of a line; empty fields are kept, also at the end.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type from = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', from);
    // The part after the last tab is stored before the loop ends, so "a\t\tb\t" gives "a", "", "b"
    // and "", and an empty line gives one empty field.
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

}  // namespace

std::vector<std::string> annotationTableExtraTags(const std::string& header) {
  const std::string fixed = ANNOTATIONS_TABLE_FIXED_HEADER;
  // The second test refuses a header whose last fixed name merely goes on, such as "EValue2"; its
  // size check comes first so that the index is valid.
  if (header.compare(0, fixed.size(), fixed) != 0 || (header.size() > fixed.size() && header[fixed.size()] != '\t'))
    throw std::invalid_argument("its first line is not the header of an annotations table (\"" + fixed +
                                "\" and the extra tags)");
  // Must come before the substr below, which would start beyond the end of the header and throw
  // std::out_of_range.
  if (header.size() == fixed.size()) return {};
  return splitFields(header.substr(fixed.size() + 1));
}

std::string joinedAnnotationTableHeader(const std::set<std::string>& allTags) {
  std::string header = ANNOTATIONS_TABLE_FIXED_HEADER;
  // The set's sorted order fixes the columns; annotationRowForColumns walks its set the same way,
  // so both need the same allTags. No line feed is added.
  for (const std::string& tag : allTags) header += "\t" + tag;
  return header;
}

std::string annotationRowForColumns(const std::string& row, const std::vector<std::string>& rowTags,
                                    const std::set<std::string>& allTags) {
  const std::vector<std::string> fields = splitFields(row);
  if (fields.size() != kFixedAnnotationColumns + rowTags.size())
    throw std::invalid_argument("the row \"" + row + "\" has " + std::to_string(fields.size()) +
                                " fields where its header names " +
                                std::to_string(kFixedAnnotationColumns + rowTags.size()) + " columns");
  // Holds pointers into fields, which therefore must stay unchanged until the row is built.
  std::map<std::string, const std::string*> valueOf;
  for (std::size_t t = 0; t < rowTags.size(); ++t) valueOf[rowTags[t]] = &fields[kFixedAnnotationColumns + t];
  std::string joined = fields[0];
  for (std::size_t f = 1; f < kFixedAnnotationColumns; ++f) joined += "\t" + fields[f];
  // A tag the row lacks still gets its tab, which keeps the columns aligned: with rowTags {"b"}
  // and allTags {"a", "b", "c"}, a last field "x" becomes an empty field, "x" and another empty
  // field.
  for (const std::string& tag : allTags) {
    joined += '\t';
    const auto value = valueOf.find(tag);
    if (value != valueOf.end()) joined += *value->second;
  }
  return joined;
}

std::string componentFileName(const std::string& pattern, int i) {
  // The placeholder sits in the file name, so an output folder whose name holds "%d" is left alone.
  std::string name = pattern;
  // "out%d/comp_%d.html" with i = 7 becomes "out%d/comp_7.html"; a pattern without "%d" comes back
  // unchanged.
  const std::size_t at = name.rfind("%d");
  if (at != std::string::npos) name.replace(at, 2, std::to_string(i));
  return name;
}

// Writes one line per property, "key = value" or the bare key when the value is empty; keys in
// unused_ are left out.
void PrintCommandLine::visitProperty(gatb::core::tools::misc::IProperty* property) {
  if (unused_.count(property->key) != 0) return;
  out_ << property->key;
  if (!property->value.empty()) out_ << " = " << property->value;
  out_ << "\n";
}
