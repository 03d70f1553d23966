// The component annotation record: how hits are gathered and every text form the report embeds.
#include <gtest/gtest.h>
#include "step3/Blast.hpp"

namespace {

// Fills in the tags alone. The tests hand the annotation name, node and e-value to addAnnotation
// as separate arguments, so no other field of the hit needs a value here.
BlastRecord hitWithTags(std::map<std::string, std::string> tags) {
  BlastRecord record;
  record.tags = std::move(tags);
  return record;
}

// Three hits on nodes 5 and 9 of component 3: A twice (the later hit with the larger e-value and
// another family), B once without an extra tag.
AnnotationRecord threeHitRecord() {
  // The three hits are locals that are gone once the record is returned, yet the tests still read
  // their tag values from it. addAnnotation therefore has to copy what it needs from a hit and
  // must not keep the pointer.
  AnnotationRecord record;
  const BlastRecord a5 = hitWithTags({{"general", "g"}, {"specific", "A"}, {"family", "x"}});
  const BlastRecord b9 = hitWithTags({{"general", "g"}, {"specific", "B"}});
  const BlastRecord a9 = hitWithTags({{"general", "g"}, {"specific", "A"}, {"family", "y"}});
  record.addAnnotation("A", 5, 1e-60L, &a5);
  record.addAnnotation("B", 9, 0.002L, &b9);
  record.addAnnotation("A", 9, 1e-50L, &a9);
  return record;
}

}  // namespace

TEST(AnnotationRecord, ThreeHitsGiveTheseTexts) {
  AnnotationRecord record = threeHitRecord();

  // The position in this index is the annotation's id in the texts below: A came first and is 0, B
  // is 1.
  EXPECT_EQ(record.annotationIndex, (std::vector<std::string>{"A", "B"}));
  // "general" and "specific" are on each hit but are not extra tags; "family" is the one left
  // over.
  EXPECT_EQ(record.extraTags, (std::set<std::string>{"family"}));
  EXPECT_EQ(record.getSQLRepresentationForIndexPage(), "#@#-322A#@#-322 #@#-322B#@#-322 ");
  // The number after the name counts nodes and the last value is the smallest e-value over them: A
  // sits on nodes 5 and 9 with 1e-60 and 1e-50, which gives 2 and 1e-60.
  EXPECT_EQ(record.getAnnotationsForHOTForIndexPage(),
            "[['A', 2, 1.000000e-60], ['B', 1, 2.000000e-03], ]");
  EXPECT_EQ(record.getAnnotationIndexAsSet(), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(record.getAnnotationIndexAsJSVector(), "['A', 'B', ]");
  // A keeps the smallest e-value but the tag values of its last hit.
  EXPECT_EQ(record.getJSRepresentationAnnotIdAnnotInfoGraphPage(),
            "[[0, 2, 1.000000e-60, 'y', ], [1, 1, 2.000000e-03, '', ], ]");
  // Here the e-value belongs to the pair of node and annotation, so A shows 1e-50 on node 9
  // although its overall minimum is 1e-60.
  EXPECT_EQ(record.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage(),
            "{'n5': [[0, 1.000000e-60], ], 'n9': [[0, 1.000000e-50], [1, 2.000000e-03], ], }");
  // The outer position is the annotation id, so the first list holds the nodes of A and the second
  // those of B.
  EXPECT_EQ(record.getJSRepresentationAnnotation2NodesForGraphPage(),
            "[['n5', 'n9', ], ['n9', ], ]");
  EXPECT_EQ(record.getExtraTagsAsJSVector(), "['family', ]");
  EXPECT_EQ(record.getExtraTagsAsText(), "\tfamily");
  // The argument becomes the first column. B has no family but its row still ends with the tab,
  // which keeps its columns in line with the header from getExtraTagsAsText.
  EXPECT_EQ(record.getTextualRepresentationAnnotationInfoGraphPage(3),
            "3\tA\t2\t1.000000e-60\ty\n"
            "3\tB\t1\t2.000000e-03\t\n");
  // Names are joined with "~~~" between them and none at the end, unlike the JavaScript lists,
  // which keep a comma and a blank after the last item.
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(9), "A~~~B");
  EXPECT_EQ(record.getAllAnnotationsIDsFromANodeAsJSVector(9), "[0, 1, ]");
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(5), "A");
}

TEST(AnnotationRecord, EmptyRecordGivesEmptyTexts) {
  AnnotationRecord record;
  // With no annotation the text still holds one entry, a placeholder wrapped in the same markers
  // as a real name.
  EXPECT_EQ(record.getSQLRepresentationForIndexPage(), "#@#-322No annotations found#@#-322 ");
  EXPECT_EQ(record.getAnnotationsForHOTForIndexPage(), "[]");
  EXPECT_TRUE(record.getAnnotationIndexAsSet().empty());
  EXPECT_EQ(record.getAnnotationIndexAsJSVector(), "[]");
  EXPECT_EQ(record.getJSRepresentationAnnotIdAnnotInfoGraphPage(), "[]");
  EXPECT_EQ(record.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage(), "{}");
  EXPECT_EQ(record.getJSRepresentationAnnotation2NodesForGraphPage(), "[]");
  EXPECT_EQ(record.getExtraTagsAsJSVector(), "[]");
  EXPECT_EQ(record.getExtraTagsAsText(), "");
  EXPECT_EQ(record.getTextualRepresentationAnnotationInfoGraphPage(0), "");
  // The per-node queries come last because asking for node 4 adds it to the record, after which
  // the node map would no longer print as "{}".
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(4), "");
  EXPECT_EQ(record.getAllAnnotationsIDsFromANodeAsJSVector(4), "[]");
}

TEST(AnnotationRecord, PerNodeQueriesRegisterNodesWithoutAnnotations) {
  AnnotationRecord record = threeHitRecord();
  // Nodes 7 and 2 carry no hit. They are asked for in descending order, but the map below lists
  // its nodes in ascending order: 2, 5, 7, 9.
  EXPECT_EQ(record.getAllAnnotationsIDsFromANodeAsJSVector(7), "[]");
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(2), "");
  EXPECT_EQ(record.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage(),
            "{'n2': [], 'n5': [[0, 1.000000e-60], ], 'n7': [], "
            "'n9': [[0, 1.000000e-50], [1, 2.000000e-03], ], }");
  // Registering a node adds no annotation.
  EXPECT_EQ(record.getJSRepresentationAnnotation2NodesForGraphPage(),
            "[['n5', 'n9', ], ['n9', ], ]");
}

TEST(AnnotationRecord, RepeatedHitsKeepTheSmallestEvalue) {
  AnnotationRecord record;
  // The smallest of the three values on node 1 is the middle one, so keeping the first or the last
  // hit would both fail. A null hit is accepted and adds no tags.
  record.addAnnotation("A", 1, 1e-5L, nullptr);
  record.addAnnotation("A", 1, 1e-9L, nullptr);
  record.addAnnotation("A", 1, 1e-7L, nullptr);
  record.addAnnotation("A", 2, 1e-3L, nullptr);
  EXPECT_EQ(record.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage(),
            "{'n1': [[0, 1.000000e-09], ], 'n2': [[0, 1.000000e-03], ], }");
  // Four hits fall on two distinct nodes, so the count is 2.
  EXPECT_EQ(record.getAnnotationsForHOTForIndexPage(), "[['A', 2, 1.000000e-09], ]");
}

TEST(AnnotationRecord, NamesAreNumberedByFirstSightAndCompared) {
  AnnotationRecord record;
  // Five calls give four annotations: the second "beta" reuses id 0, while a different case or a
  // trailing underscore makes a new name. The e-value 0 is a real value and must be printed, not
  // taken as missing.
  for (const char* name : {"beta", "Beta", "alpha", "beta", "beta_"})
    record.addAnnotation(name, 0, 0.0L, nullptr);
  EXPECT_EQ(record.getAnnotationIndexAsJSVector(), "['beta', 'Beta', 'alpha', 'beta_', ]");
  // The set is in byte order, with the capital first; the index keeps the order of arrival.
  EXPECT_EQ(record.getAnnotationIndexAsSet(),
            (std::set<std::string>{"Beta", "alpha", "beta", "beta_"}));
  // A node's names follow the annotation ids, not the alphabet.
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(0), "beta~~~Beta~~~alpha~~~beta_");
  EXPECT_EQ(record.getAnnotationsForHOTForIndexPage(),
            "[['beta', 1, 0.000000e+00], ['Beta', 1, 0.000000e+00], ['alpha', 1, 0.000000e+00], "
            "['beta_', 1, 0.000000e+00], ]");
}

TEST(AnnotationRecord, ExtraTagsAreColumnsOfEveryAnnotation) {
  // Records filled without hits (the index-page records) have no extra tags at all.
  AnnotationRecord general;
  general.addAnnotation("G", 1, 2e-150L, nullptr);
  // Without extra tags the row stops after the e-value.
  EXPECT_EQ(general.getJSRepresentationAnnotIdAnnotInfoGraphPage(), "[[0, 1, 2.000000e-150, ], ]");
  EXPECT_EQ(general.getTextualRepresentationAnnotationInfoGraphPage(0), "0\tG\t1\t2.000000e-150\n");

  // A tag seen on one annotation's hit is a column of all of them, empty where missing.
  AnnotationRecord specific;
  const BlastRecord withGene = hitWithTags({{"general", "g"}, {"specific", "S"}, {"gene", "bla"}});
  const BlastRecord withNote = hitWithTags({{"general", "g"}, {"specific", "T"}, {"note", "class_A"}});
  specific.addAnnotation("S", 1, 1e-10L, &withGene);
  specific.addAnnotation("T", 2, 1e-20L, &withNote);
  // Each tag is preceded by a tab, so the text can be appended directly to a header line. The tags
  // are in sorted order, which fixes the column order of the rows below.
  EXPECT_EQ(specific.getExtraTagsAsText(), "\tgene\tnote");
  EXPECT_EQ(specific.getExtraTagsAsJSVector(), "['gene', 'note', ]");
  // S has no note and T has no gene, so each row has an empty text in that place; dropping it
  // would shift "class_A" into the gene column.
  EXPECT_EQ(specific.getJSRepresentationAnnotIdAnnotInfoGraphPage(),
            "[[0, 1, 1.000000e-10, 'bla', '', ], [1, 1, 1.000000e-20, '', 'class_A', ], ]");
  EXPECT_EQ(specific.getTextualRepresentationAnnotationInfoGraphPage(8),
            "8\tS\t1\t1.000000e-10\tbla\t\n"
            "8\tT\t1\t1.000000e-20\t\tclass_A\n");
}

TEST(AnnotationRecord, PageTextsAreEscapedForTheirScriptsButTablesKeepTheName) {
  // A database header is outside input: an apostrophe or a backslash must not end a single-quoted
  // text early, "</script>" must not close the page's script. JavaScript reads "\'", "\\" and "\x3C"
  // back as the characters; the tables show the names as they came.
  AnnotationRecord record;
  // The tag values need escaping as much as the names do: one holds an apostrophe, the other the
  // start of an HTML comment.
  const BlastRecord hit =
      hitWithTags({{"general", "g"}, {"specific", "</script><b>"}, {"note", "a<!--b"}, {"gene", "res'X"}});
  record.addAnnotation("</script><b>", 4, 1e-9L, &hit);
  record.addAnnotation("a\\b\"c'", 4, 1e-3L, nullptr);
  // Replacing "<" is enough to break up both "</script" and "<!--", so ">" stays as it is. The
  // double quote also stays, because the texts are enclosed in single quotes.
  EXPECT_EQ(record.getSQLRepresentationForIndexPage(), "#@#-322\\x3C/script>\\x3Cb>#@#-322 #@#-322a\\\\b\"c\\'#@#-322 ");
  EXPECT_EQ(record.getAnnotationsForHOTForIndexPage(),
            "[['\\x3C/script>\\x3Cb>', 1, 1.000000e-09], ['a\\\\b\"c\\'', 1, 1.000000e-03], ]");
  EXPECT_EQ(record.getAnnotationIndexAsJSVector(), "['\\x3C/script>\\x3Cb>', 'a\\\\b\"c\\'', ]");
  EXPECT_EQ(record.getJSRepresentationAnnotIdAnnotInfoGraphPage(),
            "[[0, 1, 1.000000e-09, 'res\\'X', 'a\\x3C!--b', ], [1, 1, 1.000000e-03, '', '', ], ]");
  // The set holds the raw names; code that puts them into a page script has to escape them itself.
  EXPECT_EQ(record.getAnnotationIndexAsSet(), (std::set<std::string>{"</script><b>", "a\\b\"c'"}));
  EXPECT_EQ(record.getTextualRepresentationAnnotationInfoGraphPage(2),
            "2\t</script><b>\t1\t1.000000e-09\tres'X\ta<!--b\n"
            "2\ta\\b\"c'\t1\t1.000000e-03\t\t\n");
  // The plain text form is raw too, although it comes from the same record as the escaped lists.
  EXPECT_EQ(record.getAllAnnotationsNamesFromANodeAsText(4), "</script><b>~~~a\\b\"c'");
}
