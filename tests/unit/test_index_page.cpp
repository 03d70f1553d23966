// The index page: table rows, the previews and annotation-name texts, the command line, the preview
// renderer's command and its parallel runs, the lineage figures and the joined tables.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "ChildRun.hpp"
#include "step3/IndexPage.hpp"
#include "step3/generate_output.hpp"
#include "common/global.hpp"
#include "report_test_support.hpp"
#include "common/version.hpp"

namespace rt = report_test;

namespace {

// Statistics of one pattern with the given p and q. The other fields get fixed values, since the
// expectations here rest on p and q only.
PatternFromStats stats(int pattern, long double p, long double q) { return {pattern, p, q, 1, 0.5, "1"}; }

}  // namespace

// The template lines are joined without a separator, so the two leading spaces of the second line
// stay in the row. The id occurs twice and both places must be filled; p and q come out in
// scientific form with six decimals, as 1.5e-8 gives 1.500000e-08.
TEST(IndexRow, FillsEveryPlaceholderOfTheJoinedTemplate) {
  const std::string rowTemplate = joinRowTemplate(
      {"<tr onclick=\"show(<id>)\">", "  <td><nb_unitigs></td><td><nb_sig_unitigs></td>",
       "<td><p-value></td><td><q-value></td><td>comp_<id></td></tr>"});
  ComponentSummary summary;
  summary.nbUnitigs = 10;
  summary.nbSigUnitigs = 3;
  summary.minP = 1.5e-8L;
  summary.minQ = 0.25L;
  EXPECT_EQ(fillRowTemplate(rowTemplate, 7, summary),
            "<tr onclick=\"show(7)\">  <td>10</td><td>3</td><td>1.500000e-08</td><td>2.500000e-01</td>"
            "<td>comp_7</td></tr>");
}

// The table is indexed by unitig id, and a null entry means no statistics. NaN compares false with
// everything, so a NaN has to be passed over or it could hide the real minimum.
TEST(IndexRow, SummaryCountsSignificantUnitigsAndSkipsMissingOrNaNStatistics) {
  const PatternFromStats a = stats(0, 1.5e-8L, std::numeric_limits<long double>::quiet_NaN());
  const PatternFromStats b = stats(1, std::numeric_limits<long double>::quiet_NaN(), 0.3L);
  const PatternFromStats c = stats(2, 0.5L, 0.9L);
  std::vector<const PatternFromStats*> unitigToPatternStats(12, nullptr);
  unitigToPatternStats[2] = &a;
  unitigToPatternStats[3] = &b;
  unitigToPatternStats[11] = &c;
  // Unitig 9 is significant but not in the component, so 2, 5 and 11 give 3. Unitig 5 counts
  // although it has no statistics. The smallest p comes from a (1.5e-8 against 0.5) and the
  // smallest q from b (0.3 against 0.9).
  const ComponentSummary summary =
      summariseComponent({0, 1, 2, 3, 4, 5, 6, 7, 8, 11}, unitigToPatternStats, {2, 5, 11, 9});
  EXPECT_EQ(summary.nbUnitigs, 10);
  EXPECT_EQ(summary.nbSigUnitigs, 3);
  EXPECT_EQ(summary.minP, 1.5e-8L);
  EXPECT_EQ(summary.minQ, 0.3L);
  // Neither unitig has statistics, so both minima keep their starting value, the largest long
  // double; only the one for p is checked.
  const ComponentSummary none = summariseComponent({0, 1}, unitigToPatternStats, {});
  EXPECT_EQ(none.minP, std::numeric_limits<long double>::max());
  EXPECT_EQ(none.nbSigUnitigs, 0);
}

// Default stream form keeps six significant digits: 1.23456789e-5 becomes 1.23457e-05 and 2e-3
// becomes 0.002. The separator also follows the last object, and JavaScript accepts that trailing
// comma in an array.
TEST(PreviewsText, ObjectsInDefaultNumberFormEachFollowedByASeparator) {
  EXPECT_EQ(previewsText({}), "[]");
  EXPECT_EQ(previewsText({{0, 1.5e-8, 0.5, "#@#-322A#@#-322 ", "<tr>0</tr>", "[['A', 2, 1.000000e-60], ]"},
                          {3, 1.23456789e-5, 2e-3, "#@#-322No annotations found#@#-322 ", "<tr>3</tr>", "[]"}}),
            "[{id: 0,\npvalue: 1.5e-08,\nqvalue: 0.5,\nannCat: '#@#-322A#@#-322 ',\npreview: '<tr>0</tr>',\n"
            "annHOT: [['A', 2, 1.000000e-60], ]}\n, "
            "{id: 3,\npvalue: 1.23457e-05,\nqvalue: 0.002,\nannCat: '#@#-322No annotations found#@#-322 ',\n"
            "preview: '<tr>3</tr>',\nannHOT: []}\n, ]");
}

// Byte order puts capitals before small letters, so the fixed entry sorts between Alpha and beta.
// An apostrophe is escaped in both the key and the value, because either would otherwise end its
// quoted text.
TEST(AnnotationNamesText, OneEntryPerNameInByteOrderWithTheNoAnnotationEntry) {
  EXPECT_EQ(annotationNamesText({}), "{'#@#-322No annotations found#@#-322' : 'No annotations found', }");
  EXPECT_EQ(annotationNamesText({"beta", "Alpha", "bla'X"}),
            "{'#@#-322Alpha#@#-322' : 'Alpha', '#@#-322No annotations found#@#-322' : 'No annotations found', "
            "'#@#-322beta#@#-322' : 'beta', '#@#-322bla\\'X#@#-322' : 'bla\\'X', }");
}

// An HTML parser ends an inline script at its closing tag in any letter case, even inside a
// JavaScript string, so < is written as \x3C. A backslash is doubled, or the one ending a name
// would escape the closing quote. Sorting uses the raw names: < comes before N, while the
// backslash of the escaped form would come after it.
TEST(AnnotationNamesText, NamesCannotEndTheirTextOrTheInlineScript) {
  EXPECT_EQ(annotationNamesText({"</SCRIPT>x", "a\\"}),
            "{'#@#-322\\x3C/SCRIPT>x#@#-322' : '\\x3C/SCRIPT>x', "
            "'#@#-322No annotations found#@#-322' : 'No annotations found', '#@#-322a\\\\#@#-322' : 'a\\\\', }");
}

// Nothing can be escaped inside single quotes in a shell, so an apostrophe closes the quotes,
// stands escaped on its own and opens them again: it's becomes 'it'\''s'.
TEST(PreviewCommand, EveryWordIsQuotedForTheShell) {
  EXPECT_EQ(previewCommand("/opt/lib/phantomjs", "/opt/lib//render_graph.js", "/data/it's mine/comp_0.html",
                           "/data/it's mine/comp_0.html.png"),
            "'/opt/lib/phantomjs' '/opt/lib//render_graph.js' '/data/it'\\''s mine/comp_0.html' "
            "'/data/it'\\''s mine/comp_0.html.png'");
}

TEST(CommandLineText, OneLinePerPropertyWithTheValueWhenItHasOne) {
  gatb::core::tools::misc::impl::Properties properties;
  properties.add(0, "-strains", "%s", "my strains.txt");
  // An empty value stands for a switch, which is printed by its name alone without an equals sign.
  properties.add(0, "-keepNA", "");
  properties.add(0, "-nb-cores", "%s", "4");
  std::ostringstream out;
  PrintCommandLine printer(out);
  properties.accept(&printer);
  EXPECT_EQ(out.str(), "-strains = my strains.txt\n-keepNA\n-nb-cores = 4\n");

  std::ostringstream withoutUnused;
  // The second argument lists the properties to leave out. A listed name that is not among the
  // properties, here -k, changes nothing.
  PrintCommandLine leavingOut(withoutUnused, {"-keepNA", "-k"});
  properties.accept(&leavingOut);
  EXPECT_EQ(withoutUnused.str(), "-strains = my strains.txt\n-nb-cores = 4\n");
}

// The output folder is chosen by the user and may itself contain %d, so a plain replacement of the
// first match would point to another folder.
TEST(ComponentFileName, ReplacesThePlaceholderOfTheFileNameOnly) {
  EXPECT_EQ(componentFileName("/out/run%d/components/comp_%d_nodes_info.tsv", 12),
            "/out/run%d/components/comp_12_nodes_info.tsv");
}

// ---------------------------------------------------------------------------------------------------

namespace {

// The tool with a parsed command line of our choosing.
class ToolWithInput : public generate_output {
 public:
  // Public so that a test can add properties directly. getInput returns its address, which stays
  // valid as long as the tool lives.
  gatb::core::tools::misc::impl::Properties input;
  gatb::core::tools::misc::IProperties* getInput() override { return &input; }
};

// Text expected where the lineage figures would be when no tree was given.
const char* const kRerun =
    "Re-run TOVRIN with a newick tree file (-newick parameter) to view figures on lineage effect.";

}  // namespace

// A small finished run on disk: support templates, two component pages and their tables. SetUp
// writes a state in which the index can be made, and each test changes one part of it before
// calling the tool. Runs expected to succeed go through run, those expected to end the process go
// through call in a child.
class IndexFile : public testing::Test {
 protected:
  // Components: unitigs {0, 1} and {4, 5}.
  rt::TestGraphs graphs{6, {{0, 1}, {4, 5}}, {0, 1, 4, 5}};
  rt::TempFolder tmp;
  // The three output folders lie under "it's out", whose space and apostrophe make any path passed
  // unquoted to a shell break.
  std::string lib, vis, text, step2;
  ToolWithInput tool;
  std::map<int, AnnotationRecord> annotations;
  // Pattern 1 has no usable q and is shared by unitigs 1 and 5, so each component holds one unitig
  // whose q must be passed over.
  std::vector<PatternFromStats> patterns = {stats(0, 1.5e-8L, 2e-3L),
                                            stats(1, 0.5L, std::numeric_limits<long double>::quiet_NaN()),
                                            stats(2, 0.25L, 0.3L)};
  // Six null entries: 6 is not a pointer, so the braces select the constructor taking a count and
  // a value. The entries set later point into patterns, which must not be resized after that.
  std::vector<const PatternFromStats*> unitigToPatternStats{6, nullptr};
  // These are graph nodes, not unitigs: nodes 2 and 3 stand for unitigs 4 and 5. Looking up
  // statistics by node number would find none for the second component.
  std::vector<std::vector<unsigned long>> nodesInComponent = {{0, 1}, {2, 3}};

  void SetUp() override {
    lib = tmp.path() + "/support/";
    vis = tmp.path() + "/it's out/visualisations";
    text = tmp.path() + "/it's out/textualOutput";
    step2 = tmp.path() + "/it's out/step2";
    // The version placeholder occurs twice to check that every occurrence is replaced, and the
    // labels between the bars show which part of the page is wrong.
    rt::writeText(lib + "index_template.html",
                  "cmd=<command_line>|previews=<previews>|tags=<all_tags_in_all_components>|v=<version>|"
                  "stats=<stats_images_html>|again=<version>");
    // The line breaks must vanish when the row is joined, because it ends up inside a
    // single-quoted JavaScript string, which cannot span lines.
    rt::writeText(lib + "index_table_template.html", "<tr>\n\n<td><id></td><td><nb_unitigs></td>\n"
                                                     "<td><nb_sig_unitigs></td><td><p-value></td><td><q-value></td></tr>\n");
    rt::writeText(lib + "lib/resources/nopreview.png", "PNG");
    // These settings are globals, so they are set again before each test; a value changed by one
    // test would otherwise carry over to the next.
    TOVRIN_lib = lib;
    noPreview = true;
    hasNewickFile = false;
    tool.input.add(0, "-strains", "%s", "s.txt");
    tool.input.add(0, "-keepNA", "");

    unitigToPatternStats[0] = &patterns[0];
    unitigToPatternStats[1] = &patterns[1];
    unitigToPatternStats[4] = &patterns[2];
    unitigToPatternStats[5] = &patterns[1];
    // beta is added before Alpha and has the smaller e-value. The preview of the component keeps
    // beta first, while the list of names for the whole page is sorted by bytes.
    annotations[0].addAnnotation("beta", 0, 1e-5L, nullptr);
    annotations[0].addAnnotation("Alpha", 1, 2e-5L, nullptr);
    for (int c = 0; c < 2; ++c) writePage(c);
    // The empty line here and the missing final newline in the next table are there for the joined
    // table, which must have neither flaw.
    rt::writeText(text + "/components/comp_0_nodes_info.tsv", "H\nr0a\n\nr0b\n");
    rt::writeText(text + "/components/comp_1_nodes_info.tsv", "H\n\nr1a\nr1b");
    // The first component has no extra tag, the second one.
    rt::writeText(text + "/components/comp_0_annotations_info.tsv", "CompId\tAnnotation\tNumberOfNodes\tEValue\n");
    rt::writeText(text + "/components/comp_1_annotations_info.tsv",
                  "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\n1\ta\t1\t1.000000e-05\tf\n");
  }

  void writePage(int c) { rt::writeText(vis + "/components/comp_" + std::to_string(c) + ".html", "page"); }

  // Unitig 5 is listed twice among the significant ones and must count once: each component is
  // expected to report one significant unitig.
  void call(int numberOfComponents, int nbCores) {
    tool.createIndexFile(numberOfComponents, vis, text, step2, nodesInComponent, *graphs.neighbourhood, annotations,
                         unitigToPatternStats, {0, 5, 5}, nbCores);
  }

  // Runs in this process and returns what went to standard error. It suits only runs that succeed,
  // since a fatal error would end the test program as well.
  std::string run(int numberOfComponents, int nbCores = 2) {
    testing::internal::CaptureStderr();
    call(numberOfComponents, nbCores);
    return testing::internal::GetCapturedStderr();
  }

  // A stand-in renderer that writes its arguments into the image it is asked for.
  void fakeRenderer(const std::string& body) {
    // The path is a global read by the tool, so setting it makes the tool start this script in
    // place of the real renderer.
    phantomjsPath = tmp.path() + "/bin/phantomjs";
    rt::writeText(phantomjsPath, "#!/bin/sh\n" + body);
    // A freshly written file is not executable, and the shell could not start it without this.
    boost::filesystem::permissions(phantomjsPath, boost::filesystem::owner_all);
  }

  // The absolute path with links resolved, as the renderer is expected to receive it. canonical
  // throws when the page does not exist, so the page has to be written first.
  std::string page(int c) const {
    return boost::filesystem::canonical(vis + "/components/comp_" + std::to_string(c) + ".html").string();
  }
};

TEST_F(IndexFile, IndexPageJoinedTablesAndCopiedPreviews) {
  EXPECT_EQ(run(2),
            "[Creating index file...]\n[Rendering thumbnails...]\n[Rendering thumbnails...] - Done!\n"
            "[Creating index file...] - Done!\n");
  // Component 0 takes its p and q from unitig 0 (1.5e-8 and 0.002), component 1 from unitig 4
  // (0.25 and 0.3), as the other unitig of each has a larger p and a NaN q. The first preview is
  // written with short numbers, its table row with six decimals.
  EXPECT_EQ(rt::readText(vis + "/index.html"),
            "cmd=-strains = s.txt\n-keepNA\n"
            "|previews=[{id: 0,\npvalue: 1.5e-08,\nqvalue: 0.002,\nannCat: '#@#-322beta#@#-322 #@#-322Alpha#@#-322 ',\n"
            "preview: '<tr><td>0</td><td>2</td><td>1</td><td>1.500000e-08</td><td>2.000000e-03</td></tr>',\n"
            "annHOT: [['beta', 1, 1.000000e-05], ['Alpha', 1, 2.000000e-05], ]}\n, "
            "{id: 1,\npvalue: 0.25,\nqvalue: 0.3,\nannCat: '#@#-322No annotations found#@#-322 ',\n"
            "preview: '<tr><td>1</td><td>2</td><td>1</td><td>2.500000e-01</td><td>3.000000e-01</td></tr>',\n"
            "annHOT: []}\n, ]"
            "|tags={'#@#-322Alpha#@#-322' : 'Alpha', '#@#-322No annotations found#@#-322' : 'No annotations found', "
            "'#@#-322beta#@#-322' : 'beta', }"
            "|v=" + std::string(TOVRIN_VERSION) + "|stats=" + kRerun + "|again=" + TOVRIN_VERSION);
  // With previews switched off, every page gets a copy of the placeholder image under its own
  // name.
  EXPECT_EQ(rt::readText(vis + "/components/comp_0.html.png"), "PNG");
  EXPECT_EQ(rt::readText(vis + "/components/comp_1.html.png"), "PNG");
  EXPECT_EQ(annotations.size(), 2u);  // the component without hits got an empty record
  // The folder for the figures is made only when there is a tree.
  EXPECT_FALSE(rt::exists(vis + "/components/stats"));
  // One header for both tables, no empty lines, and a newline after the last row although its
  // source had none.
  EXPECT_EQ(rt::readText(text + "/all_comps_nodes_info.tsv"), "H\nr0a\nr0b\nr1a\nr1b\n");
  // The first table has no rows and lacks the family column, yet the joined header must name it
  // for the row of the second.
  EXPECT_EQ(rt::readText(text + "/all_comps_annotations_info.tsv"),
            "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\n1\ta\t1\t1.000000e-05\tf\n");
}

TEST_F(IndexFile, NoComponent) {
  annotations.clear();
  // Content from an earlier run must not survive a run without components: the table is emptied,
  // not left alone.
  rt::writeText(text + "/all_comps_nodes_info.tsv", "left over");
  run(0);
  EXPECT_EQ(rt::readText(vis + "/index.html"),
            "cmd=-strains = s.txt\n-keepNA\n|previews=[]"
            "|tags={'#@#-322No annotations found#@#-322' : 'No annotations found', }"
            "|v=" + std::string(TOVRIN_VERSION) + "|stats=" + kRerun + "|again=" + TOVRIN_VERSION);
  EXPECT_EQ(rt::readText(text + "/all_comps_nodes_info.tsv"), "");
  // The annotations table is written even when there is nothing to put in it.
  EXPECT_TRUE(rt::exists(text + "/all_comps_annotations_info.tsv"));
  EXPECT_EQ(rt::readText(text + "/all_comps_annotations_info.tsv"), "");
}

TEST_F(IndexFile, LineageFiguresWithATree) {
  hasNewickFile = true;
  const char* figures[] = {"bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
                           "bugwas_out_tree_branchescolouredbyPC.png"};
  // Each figure holds its own name as content, so the comparison after copying also shows if two
  // of them were swapped.
  for (const char* f : figures) rt::writeText(step2 + "/" + f, f);
  run(2);
  const std::string index = rt::readText(vis + "/index.html");
  const std::string block =
      "    p-values of tested unitigs sorted by principal component (each unitig is associated with the closest "
      "PC):<br/>\n"
      "    <img class=\"statImage\" src=\"components/stats/bugwas_out_SNPs_PC_manhattan.png\" /><br/><br/><br/>\n"
      "    p-value of each principal component, whose association with the phenotype is tested using a Bayesian "
      "Wald test:<br/>\n"
      "    <img class=\"statImage\" src=\"components/stats/bugwas_out_barplot_BayesianWald_PCs.png\" />"
      "<br/><br/><br/>\n"
      "    Phylogenetic tree annotated with the principal components which were found significantly associated "
      "with the phenotype using a Bayesian Wald test:<br/>\n"
      "    <img class=\"statImage\" src=\"components/stats/bugwas_out_tree_branchescolouredbyPC.png\" />";
  // Searching with the labels on both sides proves that the block fills the whole placeholder,
  // with nothing before or after it.
  EXPECT_NE(index.find("|stats=" + block + "|again="), std::string::npos) << index;
  for (const char* f : figures) EXPECT_EQ(rt::readText(vis + "/components/stats/" + f), f);
}

TEST_F(IndexFile, MissingLineageFigureEndsTheRun) {
  hasNewickFile = true;
  // Only the first of the three figures exists, so the error has to name the second one, the first
  // that cannot be copied.
  rt::writeText(step2 + "/bugwas_out_SNPs_PC_manhattan.png", "x");
  const ChildResult r = runInChild([&] { call(2, 2); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\n\n[FATAL ERROR] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bugwas_out_barplot_BayesianWald_PCs.png"), std::string::npos) << r.err;
  // The child works on the same folder, so a page it had written before ending would be visible
  // here.
  EXPECT_FALSE(rt::exists(vis + "/index.html"));
}

TEST_F(IndexFile, RendererRunsOncePerComponentWithQuotedAbsolutePaths) {
  noPreview = false;
  // The script writes its arguments one per line into its third argument, the picture. A path
  // split at the space of "it's out" would shift the arguments and put the text elsewhere.
  fakeRenderer("printf '%s\\n' \"$@\" > \"$3\"\n");
  // Five components for three cores, so at least one worker has to handle more than one page. The
  // last component reuses node 0, since the graph has only four nodes.
  nodesInComponent = {{0}, {1}, {2}, {3}, {0}};
  for (int c = 0; c < 5; ++c) {
    writePage(c);
    rt::writeText(text + "/components/comp_" + std::to_string(c) + "_nodes_info.tsv", "H\n");
    rt::writeText(text + "/components/comp_" + std::to_string(c) + "_annotations_info.tsv",
                  "CompId\tAnnotation\tNumberOfNodes\tEValue\n");
  }
  run(5, 3);
  // Each picture must name its own page, which shows that parallel runs do not mix up their paths.
  // The support folder already ends in a slash, hence the double slash before the script name.
  for (int c = 0; c < 5; ++c)
    EXPECT_EQ(rt::readText(vis + "/components/comp_" + std::to_string(c) + ".html.png"),
              lib + "/render_graph.js\n" + page(c) + "\n" + page(c) + ".png\n");
}

TEST_F(IndexFile, FailingRendererEndsTheRunWithItsCommandAndItsReason) {
  noPreview = false;
  const std::string fix =
      "Message: check the program given with -phantomjs-path, or leave the previews out with -no-preview\n";
  struct Case {
    // The body is the script the renderer runs, the report what must follow the command in the
    // message. A renderer that prints nothing gets no section for its last lines, as with exit 1;
    // one killed by signal 9 is reported as 128 + 9 = 137.
    std::string body, report;
  } cases[] = {
      {"echo loading >&2; echo 'render: cannot open the page' >&2; exit 3\n",
       "Exit status: 3\nIts last lines on standard error:\nloading\nrender: cannot open the page\n" + fix},
      {"exit 1\n", "Exit status: 1\n" + fix},
      // The shell that ran the renderer tells of the signal and ends with 128 + its number.
      {"kill -9 $$\n", "Exit status: 137\nIts last lines on standard error:\nKilled\n" + fix},
  };
  for (const Case& c : cases) {
    fakeRenderer(c.body);
    // One component on one core keeps the order of the output fixed, so the whole text can be
    // compared and not just parts of it.
    const ChildResult r = runInChild([&] { call(1, 1); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "[Creating index file...]\n[Rendering thumbnails...]\n\n\n[FATAL ERROR] Error executing " +
                         previewCommand(phantomjsPath, lib + "/render_graph.js", page(0), page(0) + ".png") + ". " +
                         c.report + "\n\n")
        << c.body;
  }
}

TEST_F(IndexFile, RendererThatWritesNoPictureEndsTheRun) {
  noPreview = false;
  // Ends well but leaves nothing, or an empty file, where the picture should be.
  for (const std::string body : {"exit 0\n", ": > \"$3\"\n"}) {
    // A zero exit status is not enough: the picture must exist and have content. The first script
    // creates no file, the second an empty one.
    fakeRenderer(body);
    const ChildResult r = runInChild([&] { call(1, 1); });
    EXPECT_EQ(r.exitCode, 1);
    const std::string command = previewCommand(phantomjsPath, lib + "/render_graph.js", page(0), page(0) + ".png");
    EXPECT_EQ(r.err, "[Creating index file...]\n[Rendering thumbnails...]\n\n\n[FATAL ERROR] Error executing " + command +
                         ". The renderer ended without writing the preview " + page(0) +
                         ".png; check the program given with -phantomjs-path, or leave the previews out with "
                         "-no-preview.\n\n\n")
        << body;
    // The previews come before the index page, so a failed one must leave no page behind.
    EXPECT_FALSE(rt::exists(vis + "/index.html"));
  }
}

TEST_F(IndexFile, MissingPageOrPlaceholderImageEndsTheRunFromAWorker) {
  // A long support-folder path: the whole file-system message reaches the user.
  TOVRIN_lib = tmp.path() + "/" + std::string(200, 'x') + "/";
  // The folder name of 200 letters stays under the usual limit of 255 bytes, so the copy fails
  // because the image is missing and not because the name is too long.
  ChildResult r = runInChild([&] { call(2, 2); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[FATAL ERROR] "), std::string::npos) << r.err;
  // Both the source and the target of the copy must appear whole, which a message cut to a short
  // fixed length would not allow.
  EXPECT_NE(r.err.find("\"" + TOVRIN_lib + "/lib/resources/nopreview.png\", \"" + page(1) + ".png\""), std::string::npos) << r.err;

  // The support folder is put back so that the removed page is the only cause left for the second
  // failure.
  TOVRIN_lib = lib;
  boost::filesystem::remove(vis + "/components/comp_1.html");
  r = runInChild([&] { call(2, 2); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("comp_1.html"), std::string::npos) << r.err;
}

TEST_F(IndexFile, AFileThatCannotBeWrittenEndsTheRunWithItsName) {
  // Each file in turn lies on a full device: opening works, writing does not, while the disk has room.
  for (const std::string& path :
       {vis + "/index.html", text + "/all_comps_nodes_info.tsv", text + "/all_comps_annotations_info.tsv"}) {
    // create_symlink throws if the path exists, and all rounds share one output folder. The order
    // of the list therefore matters: a file must not have been written by an earlier round when
    // its turn comes.
    boost::filesystem::create_symlink("/dev/full", path);
    const ChildResult r = runInChild([&] { call(2, 2); });
    EXPECT_EQ(r.exitCode, 1) << path;
    const std::string message = "\n\n[FATAL ERROR] Error writing file " + path + ": No space left on device\n\n";
    // Progress lines come first, so only the end of the output is compared; the min avoids a start
    // position below zero when the output is short.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), message.size())), message) << r.err;
    // This removes the link, not the device, and lets the next round write the file normally.
    boost::filesystem::remove(path);
  }
}

// The header is the first line that is not empty, as the third table shows with two empty lines
// before it; it adds no row. The last row of the second table has no newline and must get one.
TEST_F(IndexFile, ConcatenationKeepsTheFirstHeaderAndDropsEmptyLines) {
  rt::writeText(text + "/c_0.tsv", "head\n\nrow 0.1\nrow 0.2\n");
  rt::writeText(text + "/c_1.tsv", "head\nrow 1.1\n\n\nrow 1.2");
  rt::writeText(text + "/c_2.tsv", "\n\nhead\n");
  tool.concatenateAllFiles(text + "/c_%d.tsv", 3, text + "/all.tsv");
  EXPECT_EQ(rt::readText(text + "/all.tsv"), "head\nrow 0.1\nrow 0.2\nrow 1.1\nrow 1.2\n");
  // With no tables the target is still opened and emptied, so the rows of the previous join are
  // gone.
  tool.concatenateAllFiles(text + "/c_%d.tsv", 0, text + "/all.tsv");
  EXPECT_EQ(rt::readText(text + "/all.tsv"), "");
}

// The joined header is the fixed columns plus the union of the extra tags, family before product
// although product is met first. Each value moves under its own tag: pump, the first extra field
// of its table, becomes the second, and a tag its table lacks gives an empty field.
TEST_F(IndexFile, JoinedAnnotationTableHasAColumnForEveryExtraTagOfTheRun) {
  const std::string fixed = "CompId\tAnnotation\tNumberOfNodes\tEValue";
  rt::writeText(text + "/a_0.tsv", fixed + "\n0\ta\t1\t1e-05\n");
  rt::writeText(text + "/a_1.tsv", fixed + "\tproduct\n\n1\tb\t2\t2e-05\tpump\n");
  // The second row has both tags empty. Its trailing tabs must be kept as fields, or the row would
  // look shorter than its header.
  rt::writeText(text + "/a_2.tsv", fixed + "\tfamily\tproduct\n2\tc\t1\t3e-05\tclass_A\tbla\n2\td\t1\t4e-05\t\t\n");
  rt::writeText(text + "/a_3.tsv", fixed + "\n");
  tool.joinAnnotationTables(text + "/a_%d.tsv", 4, text + "/all.tsv");
  EXPECT_EQ(rt::readText(text + "/all.tsv"), fixed + "\tfamily\tproduct\n"
                                                     "0\ta\t1\t1e-05\t\t\n"
                                                     "1\tb\t2\t2e-05\t\tpump\n"
                                                     "2\tc\t1\t3e-05\tclass_A\tbla\n"
                                                     "2\td\t1\t4e-05\t\t\n");
  // Tables that all have the same columns join unchanged.
  tool.joinAnnotationTables(text + "/a_%d.tsv", 1, text + "/all.tsv");
  // Only the table that was joined decides the columns; the extra tags of the other tables in the
  // folder are not picked up.
  EXPECT_EQ(rt::readText(text + "/all.tsv"), fixed + "\n0\ta\t1\t1e-05\n");
  tool.joinAnnotationTables(text + "/a_%d.tsv", 0, text + "/all.tsv");
  EXPECT_EQ(rt::readText(text + "/all.tsv"), "");
}

TEST_F(IndexFile, DamagedAnnotationTableEndsTheJoin) {
  const struct {
    // The first table has a row with fewer fields than its header, the second a header whose third
    // fixed column has another name. Either would put values under the wrong column in the joined
    // table.
    const char* table;
    const char* message;
  } cases[] = {
      {"CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\n0\ta\t1\t1e-05\n",
       "the row \"0\ta\t1\t1e-05\" has 4 fields where its header names 5 columns"},
      {"CompId\tAnnotation\tNodes\tEValue\n",
       "its first line is not the header of an annotations table (\"CompId\tAnnotation\tNumberOfNodes\tEValue\" and the "
       "extra tags)"},
  };
  // The first table is sound, so the error must name the second one, which is rewritten for each
  // case.
  rt::writeText(text + "/a_0.tsv", "CompId\tAnnotation\tNumberOfNodes\tEValue\tproduct\n");
  for (const auto& c : cases) {
    rt::writeText(text + "/a_1.tsv", c.table);
    const ChildResult r = runInChild([&] { tool.joinAnnotationTables(text + "/a_%d.tsv", 2, text + "/all.tsv"); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error reading " + text + "/a_1.tsv: " + c.message + "\n\n");
  }
}
