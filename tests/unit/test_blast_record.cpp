// Parsing of BLAST+ tabular hits and of the annotation tags in their subject ids.
#include <gtest/gtest.h>
#include <stdexcept>
#include "step3/Blast.hpp"

using Tags = std::map<std::string, std::string>;

TEST(BlastRecordTags, ExtractedFromHeaderWords) {
  struct Case {
    const char* text;
    Tags expected;
  };
  // Underscores at both ends of a name or value are trimmed and inner ones kept: "__y__" gives
  // "y", "_beta_lactamase_" gives "beta_lactamase". When a tag is repeated the later value wins,
  // as with a=1 then a=2. A value made of underscores alone stays in the map as an empty text,
  // which lets parseString tell an empty tag from a missing one.
  const Case cases[] = {
      {"seq1", {}},
      {"seq1_TOVRIN_general_tag=Beta-lactamase;TOVRIN_specific_tag=blaTEM-1;TOVRIN_family_tag=class_A",
       {{"general", "Beta-lactamase"}, {"specific", "blaTEM-1"}, {"family", "class_A"}}},
      // Blanks around '=' and in the value arrive as '_'.
      {"x_TOVRIN_general_tag_=_beta_lactamase_;", {{"general", "beta_lactamase"}}},
      {"TOVRIN_gene_family_tag=x", {{"gene_family", "x"}}},
      {"TOVRIN__x__tag__=__y__;", {{"x", "y"}}},
      // The name ends at the last "_tag" before '='.
      {"TOVRIN_my_tag_tag=v", {{"my_tag", "v"}}},
      {"TOVRIN_a_tag=1;TOVRIN_a_tag=2;", {{"a", "2"}}},
      // Without ';' the first value runs to the end of the word.
      {"TOVRIN_a_tag=1_TOVRIN_b_tag=2", {{"a", "1_TOVRIN_b_tag=2"}}},
      {"TOVRIN_a_tag=x=y;", {{"a", "x=y"}}},
      {"tovrin_general_tag=x;TOVRIN_general=y;TOVRIN_general_tagg=z", {}},
      {"TOVRIN_General_tag=x", {{"General", "x"}}},
      {"TOVRIN_general_tag=___;TOVRIN_note_tag=_;", {{"general", ""}, {"note", ""}}},
      // A value needs one character: an empty tag is skipped and the search goes on.
      {"TOVRIN_note_tag=;TOVRIN_x_tag=1", {{"x", "1"}}},
  };
  const boost::regex pattern(TAG_PATTERN);
  // This call returns just the tags it finds; the defaults for general and specific are added by
  // parseString.
  for (const Case& c : cases)
    EXPECT_EQ(BlastRecord::extractValuesWithRegex(c.text, pattern), c.expected) << c.text;
}

TEST(BlastRecordParse, ReadsTheSixColumns) {
  // Standard error is captured to show that a complete line gives no warning.
  testing::internal::CaptureStderr();
  const BlastRecord record = BlastRecord::parseString(
      "3\tseq1_TOVRIN_general_tag=G;TOVRIN_specific_tag=S;TOVRIN_family_tag=class_A\t100\t274\t"
      "98.765\t2e-150");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(record.qseqid, 3);
  EXPECT_EQ(record.tags, (Tags{{"general", "G"}, {"specific", "S"}, {"family", "class_A"}}));
  EXPECT_DOUBLE_EQ(record.qcovs, 100.0);
  EXPECT_DOUBLE_EQ(record.bitscore, 274.0);
  EXPECT_DOUBLE_EQ(record.pident, 98.765);
  // The comparison is exact and against a long double literal. Where long double is wider than
  // double, reading the text through a double would round it differently and fail here.
  EXPECT_EQ(record.evalue, 2e-150L);
}

TEST(BlastRecordParse, MissingGeneralOrSpecificDefaultsToTheSubjectId) {
  struct Case {
    const char* subject;
    Tags expected;
  };
  // The default is the whole subject id, tag text included, not the part before the first tag. Tag
  // names are case-sensitive: "General" is kept as a tag of its own and does not fill "general".
  const Case cases[] = {
      {"seq1", {{"general", "seq1"}, {"specific", "seq1"}}},
      {"s_TOVRIN_general_tag=G", {{"general", "G"}, {"specific", "s_TOVRIN_general_tag=G"}}},
      {"s_TOVRIN_specific_tag=S", {{"general", "s_TOVRIN_specific_tag=S"}, {"specific", "S"}}},
      {"s_TOVRIN_General_tag=G",
       {{"General", "G"}, {"general", "s_TOVRIN_General_tag=G"}, {"specific", "s_TOVRIN_General_tag=G"}}},
  };
  for (const Case& c : cases) {
    // The fields are separated by blanks here and by tabs in other tests; both must be split
    // alike.
    const std::string line = std::string("0 ") + c.subject + " 100 50 100 1e-10";
    EXPECT_EQ(BlastRecord::parseString(line).tags, c.expected) << line;
  }
}

TEST(BlastRecordParse, EmptyGeneralAndSpecificAreWarnedInThatOrder) {
  testing::internal::CaptureStderr();
  // The subject names specific before general, so the expected warnings show that the order is
  // fixed by the parser and not by the header.
  const BlastRecord record = BlastRecord::parseString(
      "1\ts_TOVRIN_specific_tag=_;TOVRIN_general_tag=__;TOVRIN_note_tag=_\t90\t40\t99\t0.001");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARNING] TOVRIN_general_tag of s_TOVRIN_specific_tag=_;TOVRIN_general_tag=__;"
            "TOVRIN_note_tag=_ is empty! Setting to <EMPTY>\n"
            "[WARNING] TOVRIN_specific_tag of s_TOVRIN_specific_tag=_;TOVRIN_general_tag=__;"
            "TOVRIN_note_tag=_ is empty! Setting to <EMPTY>\n");
  // An empty extra tag such as note stays empty and gives no warning; the replacement text is for
  // general and specific.
  EXPECT_EQ(record.tags, (Tags{{"general", "<EMPTY>"}, {"specific", "<EMPTY>"}, {"note", ""}}));
}

// Tags, defaults and warnings keep the subject id as the header gives it; only the page texts escape.
TEST(BlastRecordParse, ApostrophesAndBackslashesAreKept) {
  BlastRecord record =
      BlastRecord::parseString("0 it's_TOVRIN_general_tag=5'_nuclease;TOVRIN_x_tag=a\\b\"c 1 1 1 1");
  // No specific tag is present, so the full subject id is used, with its apostrophe and backslash
  // unescaped.
  EXPECT_EQ(record.tags, (Tags{{"general", "5'_nuclease"},
                               {"specific", "it's_TOVRIN_general_tag=5'_nuclease;TOVRIN_x_tag=a\\b\"c"},
                               {"x", "a\\b\"c"}}));

  testing::internal::CaptureStderr();
  // Specific is present but empty and is warned about; general is absent and takes the subject id
  // silently, so one warning is expected.
  record = BlastRecord::parseString("0 o'k\\'_TOVRIN_specific_tag=_ 1 1 1 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARNING] TOVRIN_specific_tag of o'k\\'_TOVRIN_specific_tag=_ is empty! Setting to <EMPTY>\n");
  EXPECT_EQ(record.tags.at("general"), "o'k\\'_TOVRIN_specific_tag=_");
}

TEST(BlastRecordParse, LinesWithoutSixFieldsAreRejected) {
  // The lines are empty, one field short, and non-numeric in the query id and in the bit score.
  // Failed number conversions must surface as the same exception type as missing fields.
  for (const char* line : {"", "0 s 100 50 100", "x s 100 50 100 1e-5", "0 s 100 fifty 100 1e-5"})
    EXPECT_THROW(BlastRecord::parseString(line), std::invalid_argument) << line;
}
