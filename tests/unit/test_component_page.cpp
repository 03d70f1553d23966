// The component page and tables: literal node and edge elements, colours, sizes, table rows, the
// page placeholders, and one whole component written with and without annotation.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "ChildRun.hpp"
#include "step3/ComponentPage.hpp"
#include "step3/ReportText.hpp"
#include "common/Utils.hpp"
#include "step3/generate_output.hpp"
#include "common/global.hpp"
#include "report_test_support.hpp"

using report_test::counter;
using report_test::setStats;

namespace {

VertexInfo vertex(int id, const std::string& seq, PhenoCounter pheno) {
  VertexInfo v;
  v.id = id;
  v.name = seq;
  v.phenoCounter = std::move(pheno);
  return v;
}

NodeContext context(bool significant, const VertexInfo& v, const PhenoCounter& all, double size) {
  NodeContext c;
  c.significant = significant;
  c.node = splitPhenotypes(v.phenoCounter, 0.0);
  c.allStrains = splitPhenotypes(all, 0.0);
  c.size = size;
  return c;
}

const PhenoCounter kAllStrains = counter({0.0, 0.0, 1.0, 1.0, 2.0}, 2);

}  // namespace

TEST(NodeElement, SignificantNodeWithStatistics) {
  VertexInfo v = vertex(5, "ACGT", counter({0.0, 1.0, 2.0}, 1));
  setStats(v, 1.23456e-05L, 0.5L, -0.8L, 0.25L, "3.2");
  EXPECT_EQ(nodeElement(v, context(true, v, kAllStrains, 400), "[0, 1, ]"),
            "{data: {id: 'n5', name: 'ACGT', sequenceLength: '4', info: '5', total: '4', annotations: [0, 1, ], "
            "pheno0: '1/2', pheno1: '2/3', NA: '1/2', significant: 'Yes', pValue: '1.234560e-05', "
            "qValue: '5.000000e-01', weight: '-8.000000e-01', waldStatistic: '3.2', "
            "background_color: rgbToHex(63,0,191), width: 4.000000e+02, height: 4.000000e+02, transparency: 255}, "
            "style: {'background-color': rgbToHex(63,0,191), 'width': 4.000000e+02, 'height': 4.000000e+02}}, ");
}

TEST(NodeElement, NodeWithoutStatisticsThatIsNotSignificant) {
  const VertexInfo v = vertex(7, "GG", counter({std::nan(""), 0.0}, 0));
  EXPECT_EQ(nodeElement(v, context(false, v, kAllStrains, 225), "[]"),
            "{data: {id: 'n7', name: 'GG', sequenceLength: '2', info: '7', total: '2', annotations: [], "
            "pheno0: '1/2', pheno1: '1/3', NA: '0/2', significant: 'No', pValue: 'NA', qValue: 'NA', "
            "weight: 'NA', waldStatistic: 'NA', background_color: rgbToHex(128,128,128), width: 2.250000e+02, "
            "height: 2.250000e+02, transparency: 76}, style: {'background-color': rgbToHex(128,128,128), "
            "'width': 2.250000e+02, 'height': 2.250000e+02, 'background-opacity': 0.3}}, ");
}

TEST(NodeElement, EdgeElementsIncludingALoop) {
  EXPECT_EQ(edgeElement(3, 9, 2), "{data: {id: 'e3', source: 'n9', target: 'n2'}}, ");
  EXPECT_EQ(edgeElement(0, 4, 4), "{data: {id: 'e0', source: 'n4', target: 'n4'}}, ");
}

TEST(NodeElement, EdgesOfInterleavedComponentsKeepTheSubgraphOrder) {
  // Components {0, 3, 5} and {1, 2, 6} (2 with a loop); unitig 4 lies outside the neighbourhoods.
  report_test::TestGraphs graphs{7, {{3, 0}, {1, 2}, {5, 3}, {2, 2}, {0, 5}, {4, 5}, {6, 1}}, {0, 1, 2, 3, 5, 6}};
  const graph_t& g = *graphs.neighbourhood;
  const auto edges = edgesOfComponents(g, {{0, 3, 4}, {1, 2, 5}});
  std::vector<std::string> texts;
  for (const auto& component : edges) {
    std::string text;
    for (const auto& e : component) text += edgeElement(g[e].id, g[boost::source(e, g)].id, g[boost::target(e, g)].id);
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "{data: {id: 'e0', source: 'n3', target: 'n0'}}, "
                       "{data: {id: 'e4', source: 'n5', target: 'n0'}}, "
                       "{data: {id: 'e2', source: 'n5', target: 'n3'}}, ",
                       "{data: {id: 'e1', source: 'n2', target: 'n1'}}, "
                       "{data: {id: 'e3', source: 'n2', target: 'n2'}}, "
                       "{data: {id: 'e6', source: 'n6', target: 'n1'}}, "}));
  // A vertex list that is only part of a component keeps the edges inside it.
  EXPECT_EQ(edgesOfComponents(g, {{1, 2}}).front().size(), 2u);
}

TEST(NodeColour, RunsFromBlueToRedByNormalisedWeight) {
  const struct {
    long double normalizedWeight;
    const char* colour;
  } cases[] = {
      {0.5L, "127,0,127"}, {0.25L, "63,0,191"}, {1.0L, "255,0,0"}, {0.0L, "0,0,255"},
      // All patterns with one weight leave 0/0: the middle of the scale.
      {std::numeric_limits<long double>::quiet_NaN(), "127,0,127"},
  };
  for (const auto& c : cases) {
    VertexInfo v;
    setStats(v, 0, 0, 0, c.normalizedWeight, "0");
    EXPECT_EQ(nodeColour(v), c.colour) << "normalised weight " << c.normalizedWeight;
  }
  VertexInfo withoutStats;
  withoutStats.normalizedWeight = 1;
  EXPECT_EQ(nodeColour(withoutStats), "128,128,128");
}

TEST(NodeSize, ScalesTotalsToTheComponentsLargest) {
  EXPECT_EQ(formatScientific(nodeSize(4, 4, 50, 400)), "4.000000e+02");
  EXPECT_EQ(formatScientific(nodeSize(2, 4, 50, 400)), "2.250000e+02");
  EXPECT_EQ(formatScientific(nodeSize(1, 4, 50, 400)), "1.375000e+02");
  EXPECT_EQ(nodeSize(3, 3, 50, 400), 400.0);  // relative to the component, not to the run
  EXPECT_EQ(nodeSize(0, 0, 50, 400), 400.0);  // no strain anywhere: still a finite, drawable size
}

TEST(PhenotypeSplit, ThresholdValueIsPhenotypeZeroAndNaNIsPhenotypeOne) {
  const PhenotypeSplit split = splitPhenotypes(counter({-1.5, -1.0, std::nan(""), -2.0}, 3), -1.5);
  EXPECT_EQ(split.pheno0, 2);
  EXPECT_EQ(split.pheno1, 2);
  EXPECT_EQ(split.na, 3);
  EXPECT_EQ(totalStrains(counter({-1.5, -1.0}, 3)), 5);
}

TEST(NodesTable, HeaderAndRowsWithAndWithoutStatistics) {
  EXPECT_STREQ(NODES_TABLE_HEADER,
               "CompId\tNodeId\tAlleleFreq\tPheno0Count\tPheno0TotalCount\tPheno1Count\tPheno1TotalCount\t"
               "NACount\tNATotalCount\tSignificant?\tp-value\tq-Value\tEstEffect\tWaldStat\tSequence\t"
               "SequenceLength\tAnnotations(sep=~~~)\n");
  VertexInfo withStats = vertex(12, "ACGTA", counter({1.0, 1.0, 0.0}, 2));
  setStats(withStats, 1.5e-8L, 3e-6L, 2.5L, 1.0L, "5.1");
  EXPECT_EQ(nodesTableRow(4, withStats, context(true, withStats, kAllStrains, 400), "A~~~B"),
            "4\tn12\t5\t1\t2\t2\t3\t2\t2\tYes\t1.500000e-08\t3.000000e-06\t2.500000e+00\t5.1\tACGTA\t5\tA~~~B\t\n");
  const VertexInfo without = vertex(3, "CC", counter({}, 1));
  EXPECT_EQ(nodesTableRow(0, without, context(false, without, kAllStrains, 50), ""),
            "0\tn3\t1\t0\t2\t0\t3\t1\t2\tNo\tNA\tNA\tNA\tNA\tCC\t2\t\t\n");
}

TEST(AnnotationsTable, HeaderEndsWithTheExtraTags) {
  EXPECT_EQ(annotationsTableHeader(""), "CompId\tAnnotation\tNumberOfNodes\tEValue\n");
  EXPECT_EQ(annotationsTableHeader("\tfamily\tgene"), "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\tgene\n");
}

TEST(EstimatedEffect, SmallestAndLargestWeightOfNodesWithStatistics) {
  VertexInfo a, b, none;
  setStats(a, 0, 0, -0.123L, 0, "0");
  setStats(b, 0, 0, 2.5L, 0, "0");
  none.weight = 99;  // no statistics: never counted
  EXPECT_EQ(estimatedEffectRange({&none}), std::make_pair(std::string("NA"), std::string("NA")));
  EXPECT_EQ(estimatedEffectRange({&none, &b}), std::make_pair(std::string("2.50"), std::string("2.50")));
  EXPECT_EQ(estimatedEffectRange({&b, &none, &a}), std::make_pair(std::string("-0.12"), std::string("2.50")));
}

TEST(ComponentPageTemplate, FillsEveryPlaceholderEverywhereInOrder) {
  ComponentPageTexts texts;
  texts.elements = "E";
  texts.allAnnotations = "['a', ]";
  texts.componentAnnotation = "C";
  texts.node2AnnotationEvalue = "N";
  texts.annotation2Nodes = "P";
  texts.extraTags = "X <phenotypeThreshold>";  // later placeholders are also found in earlier insertions
  texts.phenotypeThreshold = -1.5;
  texts.minEstimatedEffect = "NA";
  texts.maxEstimatedEffect = "2.50";
  EXPECT_EQ(fillComponentPage("var e = [<elementsTag>]; <allAnnotationsTag> <componentAnnotationTag> "
                              "<node2AnnotationEvalueTag> <annotation2NodesParTag> <extraTagsPar> "
                              "t=<phenotypeThreshold> <minEstimatedEffect>..<maxEstimatedEffect> [<elementsTag>]",
                              texts),
            "var e = [E]; ['a', ] C N P X -1.50 t=-1.50 NA..2.50 [E]");
  texts.phenotypeThreshold = 0.0;
  EXPECT_EQ(fillComponentPage("<phenotypeThreshold><unknownTag>", texts), "0.00<unknownTag>");
  // An inserted text is not searched again for its own placeholder.
  texts.elements = "(<elementsTag>)";
  EXPECT_EQ(fillComponentPage("<elementsTag><elementsTag>", texts), "(<elementsTag>)(<elementsTag>)");
}

// ---------------------------------------------------------------------------------------------------
// One whole component: files, messages and the annotation records.

class ComponentOutput : public testing::Test {
 protected:
  // Unitigs 0-1-2 (with a loop on 2) and 4-5 are kept; unitig 3 lies outside the neighbourhoods.
  report_test::TestGraphs graphs{6, {{0, 1}, {1, 2}, {2, 2}, {3, 4}, {4, 5}}, {0, 1, 2, 4, 5}};
  report_test::TempFolder tmp;
  std::string lib, tmpFolder, vis, text;
  generate_output tool;
  std::map<int, AnnotationRecord> idComponentToAnnotations;
  const PhenoCounter allStrains = counter({0.0, 1.0, 1.0, -1.0}, 2);

  void SetUp() override {
    lib = tmp.path() + "/support/";
    tmpFolder = tmp.path() + "/out/step3/tmp";
    vis = tmp.path() + "/out/visualisations";
    text = tmp.path() + "/out/textualOutput";
    boost::filesystem::create_directories(tmpFolder);
    boost::filesystem::create_directories(vis + "/components");
    boost::filesystem::create_directories(text + "/components");
    report_test::writeText(lib + "cytoscape_template.html",
              "elements=[<elementsTag>]\nall=<allAnnotationsTag>\ncomp=<componentAnnotationTag>\n"
              "n2a=<node2AnnotationEvalueTag>\na2n=<annotation2NodesParTag>\nextra=<extraTagsPar>\n"
              "threshold=<phenotypeThreshold> effect=<minEstimatedEffect>..<maxEstimatedEffect> "
              "again=<phenotypeThreshold>");
    report_test::writeText(lib + "lib/resources/nopreview.png", "png");
    TOVRIN_lib = lib;
    phenotypeThreshold = 0.0;
    thereIsNucleotideDB = thereIsProteinDB = false;

    graphs.unitig(0) = {"ACGTA", 0, 'F', counter({1.0, 1.0}, 2)};
    setStats(graphs.unitig(0), 1.5e-8L, 3e-6L, 2.5L, 1.0L, "5.1");
    graphs.unitig(1) = {"CC", 1, 'F', counter({0.0}, 1)};
    graphs.unitig(2) = {"GTT", 2, 'F', counter({-1.0}, 0)};
    setStats(graphs.unitig(2), 0.2L, 0.4L, -0.123L, 0.0L, "-1.3");
    graphs.unitig(4) = {"TTTT", 4, 'F', counter({1.0}, 0)};
    graphs.unitig(5) = {"GGGG", 5, 'F', counter({1.0, 0.0}, 0)};
    setStats(graphs.unitig(5), 1e-3L, 2e-3L, 0.7L, 0.5L, "2");
  }

  std::string run(const std::vector<unsigned long>& nodes, int componentId) {
    testing::internal::CaptureStderr();
    tool.generateCytoscapeOutput(*graphs.neighbourhood, nodes, "comp", componentId, tmpFolder, vis, text, {0, 5},
                                 allStrains, idComponentToAnnotations, 2);
    return testing::internal::GetCapturedStderr();
  }

  // A stand-in for a BLAST+ program that writes the given result lines to its -out file.
  void fakeBlastProgram(const std::string& program, const std::string& hits) {
    const std::string path = tmp.path() + "/blast/" + program;
    report_test::writeText(tmp.path() + "/blast/" + program + ".hits", hits);
    report_test::writeText(path,
              "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -out ] && out=\"$2\"; shift; done\n"
              "cp \"$0.hits\" \"$out\"\n");
    boost::filesystem::permissions(path, boost::filesystem::owner_all);
  }
};

TEST_F(ComponentOutput, ComponentWithoutDatabase) {
  EXPECT_EQ(run({0, 1, 2}, 0),
            "Rendering comp_0...\nSkipping annotation step - no DB provided\n"
            "Building Cytoscape graph and textual output...\nBuilding Cytoscape graph and textual output... - Done!\n"
            "Rendering comp_0... - Done!\n");
  EXPECT_EQ(report_test::readText(vis + "/components/comp_0.html"),
            "elements=[{data: {id: 'n0', name: 'ACGTA', sequenceLength: '5', info: '0', total: '4', annotations: [], "
            "pheno0: '0/2', pheno1: '2/2', NA: '2/2', significant: 'Yes', pValue: '1.500000e-08', "
            "qValue: '3.000000e-06', weight: '2.500000e+00', waldStatistic: '5.1', "
            "background_color: rgbToHex(255,0,0), width: 4.000000e+02, height: 4.000000e+02, transparency: 255}, "
            "style: {'background-color': rgbToHex(255,0,0), 'width': 4.000000e+02, 'height': 4.000000e+02}}, "
            "{data: {id: 'n1', name: 'CC', sequenceLength: '2', info: '1', total: '2', annotations: [], "
            "pheno0: '1/2', pheno1: '0/2', NA: '1/2', significant: 'No', pValue: 'NA', qValue: 'NA', weight: 'NA', "
            "waldStatistic: 'NA', background_color: rgbToHex(128,128,128), width: 2.250000e+02, "
            "height: 2.250000e+02, transparency: 76}, style: {'background-color': rgbToHex(128,128,128), "
            "'width': 2.250000e+02, 'height': 2.250000e+02, 'background-opacity': 0.3}}, "
            "{data: {id: 'n2', name: 'GTT', sequenceLength: '3', info: '2', total: '1', annotations: [], "
            "pheno0: '1/2', pheno1: '0/2', NA: '0/2', significant: 'No', pValue: '2.000000e-01', "
            "qValue: '4.000000e-01', weight: '-1.230000e-01', waldStatistic: '-1.3', "
            "background_color: rgbToHex(0,0,255), width: 1.375000e+02, height: 1.375000e+02, transparency: 76}, "
            "style: {'background-color': rgbToHex(0,0,255), 'width': 1.375000e+02, 'height': 1.375000e+02, "
            "'background-opacity': 0.3}}, "
            "{data: {id: 'e0', source: 'n1', target: 'n0'}}, {data: {id: 'e1', source: 'n2', target: 'n1'}}, "
            "{data: {id: 'e2', source: 'n2', target: 'n2'}}, ]\n"
            "all=[]\ncomp=[]\nn2a={'n0': [], 'n1': [], 'n2': [], }\na2n=[]\nextra=[]\n"
            "threshold=0.00 effect=-0.12..2.50 again=0.00");
  EXPECT_EQ(report_test::readText(text + "/components/comp_0_nodes_info.tsv"),
            std::string(NODES_TABLE_HEADER) +
                "0\tn0\t4\t0\t2\t2\t2\t2\t2\tYes\t1.500000e-08\t3.000000e-06\t2.500000e+00\t5.1\tACGTA\t5\t\t\n"
                "0\tn1\t2\t1\t2\t0\t2\t1\t2\tNo\tNA\tNA\tNA\tNA\tCC\t2\t\t\n"
                "0\tn2\t1\t1\t2\t0\t2\t0\t2\tNo\t2.000000e-01\t4.000000e-01\t-1.230000e-01\t-1.3\tGTT\t3\t\t\n");
  EXPECT_EQ(report_test::readText(text + "/components/comp_0_annotations_info.tsv"),
            "CompId\tAnnotation\tNumberOfNodes\tEValue\n");
  EXPECT_FALSE(report_test::exists(tmpFolder + "/nodes_comp_0.fasta"));
  EXPECT_TRUE(idComponentToAnnotations.empty());
  EXPECT_EQ(report_test::readText(vis + "/components/lib/resources/nopreview.png"), "png");
}

TEST_F(ComponentOutput, AnnotatedComponentKeepsSpecificTagsOnThePageAndGeneralTagsForTheIndex) {
  run({0, 1, 2}, 0);  // the first component copies lib
  report_test::writeText(lib + "lib/late.js", "");
  // Query ids are local indices: 3 and 4 stand for unitigs 4 and 5. blastn hits come first.
  fakeBlastProgram("blastn",
                   "4\tsA_TOVRIN_general_tag=Beta;TOVRIN_specific_tag=blaTEM;TOVRIN_family_tag=classA\t100\t200\t99\t1e-50\n");
  fakeBlastProgram("blastx",
                   "3\tsB_TOVRIN_general_tag=Pump;TOVRIN_specific_tag=acrB\t90\t150\t80\t2e-10\n"
                   "4\tsC_TOVRIN_general_tag=Beta;TOVRIN_specific_tag=blaTEM\t90\t150\t80\t3e-60\n");
  blastPath = tmp.path() + "/blast";
  thereIsNucleotideDB = thereIsProteinDB = true;
  nucleotideDBPath = tmp.path() + "/nc_db";
  proteinDBPath = tmp.path() + "/pt_db";

  EXPECT_EQ(run({3, 4}, 1),
            "Rendering comp_1...\nAnnotating...\nAnnotating... - Done!\n"
            "Building Cytoscape graph and textual output...\nBuilding Cytoscape graph and textual output... - Done!\n"
            "Rendering comp_1... - Done!\n");
  EXPECT_EQ(report_test::readText(tmpFolder + "/nodes_comp_1.fasta"), ">3\nTTTT\n>4\nGGGG\n");
  EXPECT_EQ(report_test::readText(vis + "/components/comp_1.html"),
            "elements=[{data: {id: 'n4', name: 'TTTT', sequenceLength: '4', info: '4', total: '1', annotations: [1, ], "
            "pheno0: '0/2', pheno1: '1/2', NA: '0/2', significant: 'No', pValue: 'NA', qValue: 'NA', weight: 'NA', "
            "waldStatistic: 'NA', background_color: rgbToHex(128,128,128), width: 2.250000e+02, "
            "height: 2.250000e+02, transparency: 76}, style: {'background-color': rgbToHex(128,128,128), "
            "'width': 2.250000e+02, 'height': 2.250000e+02, 'background-opacity': 0.3}}, "
            "{data: {id: 'n5', name: 'GGGG', sequenceLength: '4', info: '5', total: '2', annotations: [0, ], "
            "pheno0: '1/2', pheno1: '1/2', NA: '0/2', significant: 'Yes', pValue: '1.000000e-03', "
            "qValue: '2.000000e-03', weight: '7.000000e-01', waldStatistic: '2', "
            "background_color: rgbToHex(127,0,127), width: 4.000000e+02, height: 4.000000e+02, transparency: 255}, "
            "style: {'background-color': rgbToHex(127,0,127), 'width': 4.000000e+02, 'height': 4.000000e+02}}, "
            "{data: {id: 'e4', source: 'n5', target: 'n4'}}, ]\n"
            "all=['blaTEM', 'acrB', ]\n"
            "comp=[[0, 1, 3.000000e-60, '', ], [1, 1, 2.000000e-10, '', ], ]\n"
            "n2a={'n4': [[1, 2.000000e-10], ], 'n5': [[0, 3.000000e-60], ], }\n"
            "a2n=[['n5', ], ['n4', ], ]\nextra=['family', ]\n"
            "threshold=0.00 effect=0.70..0.70 again=0.00");
  EXPECT_EQ(report_test::readText(text + "/components/comp_1_nodes_info.tsv"),
            std::string(NODES_TABLE_HEADER) +
                "1\tn4\t1\t0\t2\t1\t2\t0\t2\tNo\tNA\tNA\tNA\tNA\tTTTT\t4\tacrB\t\n"
                "1\tn5\t2\t1\t2\t1\t2\t0\t2\tYes\t1.000000e-03\t2.000000e-03\t7.000000e-01\t2\tGGGG\t4\tblaTEM\t\n");
  EXPECT_EQ(report_test::readText(text + "/components/comp_1_annotations_info.tsv"),
            "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\n"
            "1\tblaTEM\t1\t3.000000e-60\t\n"
            "1\tacrB\t1\t2.000000e-10\t\n");
  ASSERT_EQ(idComponentToAnnotations.count(0), 0u);
  AnnotationRecord& general = idComponentToAnnotations.at(1);
  EXPECT_EQ(general.getSQLRepresentationForIndexPage(), "#@#-322Beta#@#-322 #@#-322Pump#@#-322 ");
  EXPECT_EQ(general.getAnnotationsForHOTForIndexPage(), "[['Beta', 1, 3.000000e-60], ['Pump', 1, 2.000000e-10], ]");
  EXPECT_TRUE(general.extraTags.empty());
  // lib is copied by the first component only.
  EXPECT_FALSE(report_test::exists(vis + "/components/lib/late.js"));
}

TEST_F(ComponentOutput, HitOnAQueryOutsideTheComponentEndsTheRun) {
  fakeBlastProgram("blastn", "0\tsA_TOVRIN_general_tag=Beta;TOVRIN_specific_tag=blaTEM\t100\t200\t99\t1e-50\n");
  blastPath = tmp.path() + "/blast";
  thereIsNucleotideDB = true;
  nucleotideDBPath = tmp.path() + "/nc_db";
  EXPECT_EXIT(tool.generateCytoscapeOutput(*graphs.neighbourhood, {3, 4}, "comp", 1, tmpFolder, vis, text, {5},
                                           allStrains, idComponentToAnnotations, 1),
              testing::ExitedWithCode(1),
              "BLAST\\+ reported the query 0, which is no unitig of component 1");
}

TEST_F(ComponentOutput, AFileThatCannotBeWrittenEndsTheRunWithItsName) {
  fakeBlastProgram("blastn", "");
  blastPath = tmp.path() + "/blast";
  thereIsNucleotideDB = true;
  nucleotideDBPath = tmp.path() + "/nc_db";
  // Each file in turn lies on a full device: opening works, writing does not, while the disk has room.
  for (const std::string& path : {tmpFolder + "/nodes_comp_1.fasta", text + "/components/comp_1_nodes_info.tsv",
                                  vis + "/components/comp_1.html", text + "/components/comp_1_annotations_info.tsv"}) {
    boost::filesystem::create_symlink("/dev/full", path);
    const ChildResult r = runInChild([&] {
      tool.generateCytoscapeOutput(*graphs.neighbourhood, {3, 4}, "comp", 1, tmpFolder, vis, text, {5}, allStrains,
                                   idComponentToAnnotations, 1);
    });
    EXPECT_EQ(r.exitCode, 1) << path;
    const std::string message = "\n\n[FATAL ERROR] Error writing file " + path + ": No space left on device\n\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), message.size())), message) << r.err;
    EXPECT_EQ(r.err.find("Rendering comp_1... - Done!"), std::string::npos) << r.err;
    boost::filesystem::remove(path);
  }
}
