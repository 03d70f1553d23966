// The text forms of the association test step: the R script's command line, the MAF argument, the
// sort of the statistics and the statistics box; the R script's reading of phenotype texts.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include "step2/AssociationTest.hpp"
#include "ChildRun.hpp"
#include "common/Utils.hpp"

TEST(MafArgument, DefaultStreamFormatting) {
  const std::pair<double, const char*> cases[] = {
      {0.01, "0.01"}, {0.05, "0.05"}, {0.000012, "1.2e-05"}, {0.0, "0"}, {0.1234567, "0.123457"}, {0.5, "0.5"}};
  for (const auto& c : cases) EXPECT_EQ(mafArgument(c.first), c.second) << c.first;
}

TEST(RScriptCommandLine, PiecesInOrderEachQuoted) {
  RScriptCall call{"Rscript", "/opt/t/TOVRIN_lib/", "/data/out/step1", "/opt/t/TOVRIN_lib//gemma.0.93b", 0.01, ""};
  EXPECT_EQ(rScriptCommandLine(call),
            "'Rscript' --vanilla '/opt/t/TOVRIN_lib//TOVRIN.R' '/opt/t/TOVRIN_lib/' '/data/out/step1' "
            "'/data/out/step1/bugwas_input.id_phenotype' bugwas_out '/opt/t/TOVRIN_lib//gemma.0.93b' '0.01' 2>&1");

  call.treePath = "/data/tree.nwk";
  call.maf = 0.000012;
  EXPECT_EQ(rScriptCommandLine(call),
            "'Rscript' --vanilla '/opt/t/TOVRIN_lib//TOVRIN.R' '/opt/t/TOVRIN_lib/' '/data/out/step1' "
            "'/data/out/step1/bugwas_input.id_phenotype' bugwas_out '/opt/t/TOVRIN_lib//gemma.0.93b' '1.2e-05' "
            "'/data/tree.nwk' 2>&1");
}

TEST(RScriptCommandLine, ShellCharactersStayInsideOneWord) {
  RScriptCall call{"/my R/Rscript", "/a b/it's $(x)/", "/o;ut/`s`/step1", "/g&g", 0.05, "/t \"q\".nwk"};
  EXPECT_EQ(rScriptCommandLine(call),
            "'/my R/Rscript' --vanilla '/a b/it'\\''s $(x)//TOVRIN.R' '/a b/it'\\''s $(x)/' '/o;ut/`s`/step1' "
            "'/o;ut/`s`/step1/bugwas_input.id_phenotype' bugwas_out '/g&g' '0.05' '/t \"q\".nwk' 2>&1");
}

namespace {
PatternFromStats record(int pattern, long double p, long double q) {
  PatternFromStats r{};
  r.pattern = pattern;
  r.pValue = p;
  r.qValue = q;
  r.waldStatistic = "1";
  return r;
}

std::vector<int> order(const std::vector<PatternFromStats>& records) {
  std::vector<int> ids;
  for (const PatternFromStats& r : records) ids.push_back(r.pattern);
  return ids;
}
}  // namespace

// p and q orders disagree here, so each key must really be the one used.
TEST(SortPatternStatistics, ByPOrByQ) {
  const std::vector<PatternFromStats> records = {record(0, 0.3L, 0.1L), record(1, 0.1L, 0.3L), record(2, 0.2L, 0.2L),
                                                 record(3, 1e-300L, 0.9L)};
  std::vector<PatternFromStats> byP = records;
  sortPatternStatistics(byP, 'p');
  EXPECT_EQ(order(byP), (std::vector<int>{3, 1, 2, 0}));
  std::vector<PatternFromStats> byQ = records;
  sortPatternStatistics(byQ, 'q');
  EXPECT_EQ(order(byQ), (std::vector<int>{0, 2, 1, 3}));
}

TEST(StatisticsBox, Literal) {
  const std::string rule(80, '#');
  for (std::size_t n : {std::size_t(0), std::size_t(20001)}) {
    std::ostringstream out;
    writeStatisticsBox(out, n);
    EXPECT_EQ(out.str(), rule + "\nStats: \nTotal number of patterns: " + std::to_string(n) + "\n" + rule + "\n");
  }
}

// The R script runs inside step2: program paths relative to the run's folder must still name the
// same programs there, while bare names keep going through the search path.
TEST(ProgramPathFrom, RelativePathsWithASlashBecomeAbsolute) {
  struct Case { const char* program; const char* expected; };
  const Case cases[] = {
      {"Rscript", "Rscript"},
      {"/usr/bin/Rscript", "/usr/bin/Rscript"},
      {"tools/gemma", "/work/run/tools/gemma"},
      {"./gemma", "/work/run/./gemma"},
      {"../bin/gemma x", "/work/run/../bin/gemma x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(programPathFrom(c.program, "/work/run"), c.expected) << c.program;
}

// A program that ends with status 0 may still have left no file or a cut one (a stub, a full disk).
TEST(WrittenFileState, MissingWholeOrCut) {
  ScratchDir dir;
  struct Case { const char* content; WrittenFile expected; };
  const Case cases[] = {
      {"", WrittenFile::Whole},
      {"0 0.5 0.5 1 1\n", WrittenFile::Whole},
      {"0 0.5 0.5 1 1\n1 0.2 0.3 2 4\n", WrittenFile::Whole},
      {"0 0.5 0.5 1 1\n1 0.2", WrittenFile::Cut},
      {"\n\nx", WrittenFile::Cut},
  };
  for (const Case& c : cases) {
    writeText(dir / "result", c.content);
    EXPECT_EQ(writtenFileState(dir / "result"), c.expected) << "'" << c.content << "'";
  }
  EXPECT_EQ(writtenFileState(dir / "absent"), WrittenFile::Missing);
  EXPECT_EQ(writtenFileState(dir.path()), WrittenFile::Missing);
}

TEST(Step2FailureTexts, NameTheFileTheProgramAndTheFix) {
  EXPECT_EQ(scriptResultMissingText("out/step2/bugwas_out_TOVRIN_patterns.txt", "/bin/true"),
            "The R script ended with status 0 but did not write out/step2/bugwas_out_TOVRIN_patterns.txt. Check the "
            "script's output above and give -Rscript-path a working Rscript (/bin/true was run), then run TOVRIN "
            "again with -skip1.");
  EXPECT_EQ(scriptResultCutText("out/step2/bugwas_out_TOVRIN_patterns.txt", "/opt/R/bin/Rscript"),
            "Error reading out/step2/bugwas_out_TOVRIN_patterns.txt: its last line has no line end, the file is cut, "
            "though the R script ended with status 0. Check the script's output above and give -Rscript-path a "
            "working Rscript (/opt/R/bin/Rscript was run), then run TOVRIN again with -skip1.");
  EXPECT_EQ(step2DiskFullText("The disk holding out/step2 is full (12.0 KB free)."),
            "The disk holding out/step2 is full (12.0 KB free). The R script and GEMMA could not write the files of "
            "Step 2 there. Free some space on that disk, then run TOVRIN again with -skip1.");
}

// The R script must read every phenotype text as the same double that Step 1's is_number gives,
// or the counters of the report and the association test describe different phenotypes.
namespace {
const char* const kReadPhenotypes = R"(args <- commandArgs(trailingOnly = TRUE)
source(args[1])
hex <- readLines(args[2])
texts <- vapply(hex, function(h) if (!nzchar(h)) "" else
  rawToChar(as.raw(strtoi(substring(h, seq(1, nchar(h), 2), seq(2, nchar(h), 2)), 16L))), "", USE.NAMES = FALSE)
r <- readNumberPrefix(texts)
v <- r$value
writeLines(ifelse(!r$isNumber, "-", ifelse(is.nan(v), "nan", ifelse(is.infinite(v), ifelse(v > 0, "inf", "-inf"),
                                                                     sprintf("%a", v)))), args[3])
)";

// A reading as one word: the value as printf's %a writes it, inf, -inf, nan, or "-" for no number.
std::string readingOf(double value, bool isNumber) {
  if (!isNumber) return "-";
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// The R script's readings of `texts`, which travel hex-encoded so that blanks and any byte survive.
std::vector<std::string> readByRScript(const std::vector<std::string>& texts) {
  ScratchDir dir;
  std::string hexLines;
  for (const std::string& t : texts) {
    for (unsigned char c : t) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", c);
      hexLines += byte;
    }
    hexLines += '\n';
  }
  writeText(dir / "texts", hexLines);
  writeText(dir / "read.R", kReadPhenotypes);
  const std::string command = "Rscript --vanilla " + shellQuote(dir / "read.R") + " " +
                              shellQuote(std::string(TOVRIN_SOURCE_DIR) + "/TOVRIN_lib/TOVRIN.R") + " " +
                              shellQuote(dir / "texts") + " " + shellQuote(dir / "readings") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> readings;
  std::istringstream lines(readText(dir / "readings"));
  for (std::string line; std::getline(lines, line);) readings.push_back(line);
  return readings;
}

// Decimal and hexadecimal texts from the exact midpoint between two neighbouring doubles (where
// rounding decides), from just above and just below it, and from random digits and exponents over
// the whole range, subnormal and overflowing values included.
std::vector<std::string> generatedPhenotypes() {
  std::mt19937_64 rng(20261219);
  auto uniform = [&rng](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  auto digits = [&](int n, const char* alphabet, int size) {
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[uniform(0, size - 1)];
    return s;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    double low;
    do {
      const std::uint64_t bits = rng() & 0x7fffffffffffffffULL;
      std::memcpy(&low, &bits, sizeof low);
    } while (!std::isfinite(low) || !std::isfinite(std::nextafter(low, INFINITY)));
    const long double middle = (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
    char exact[1200];
    std::snprintf(exact, sizeof exact, "%.800Le", middle);
    std::string mantissa(exact, std::strchr(exact, 'e'));
    const std::string exponent(std::strchr(exact, 'e'));
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    texts.push_back(mantissa + exponent);
    texts.push_back(mantissa + "1" + exponent);
    texts.push_back(mantissa.substr(0, 19) + exponent);
    char hex[64];
    std::snprintf(hex, sizeof hex, "%La", middle);
    texts.push_back(hex);
  }
  for (int i = 0; i < 150; ++i) {
    const std::string whole = digits(static_cast<int>(uniform(0, 12)), "0123456789", 10);
    const std::string fraction = digits(static_cast<int>(uniform(0, 14)), "0123456789", 10);
    texts.push_back((uniform(0, 1) ? "-" : "") + whole + "." + fraction + "1e" + std::to_string(uniform(-345, 330)));
    const std::string hexWhole = digits(static_cast<int>(uniform(0, 8)), "0123456789abcdefABCDEF", 22);
    const std::string hexFraction = digits(static_cast<int>(uniform(0, 16)), "0123456789abcdef", 16);
    texts.push_back("0x" + hexWhole + "." + hexFraction + "1p" + std::to_string(uniform(-1140, 1040)));
  }
  return texts;
}
}  // namespace

TEST(RScriptPhenotypes, ReadEveryTextAsStep1Does) {
  std::vector<std::string> texts = {
      // A leading number with text after it, hexadecimal numbers and their fractions, blanks.
      "1x", "0x10", "0x1.8", "0x10.5", "-0x1p-2", "0x1.8p1", "0X.8P+1x", " 2", "\t-1.5e+2abc", "0,7", "1e-3",
      // An exponent without digits, a point without digits after it, a hexadecimal prefix alone.
      "+.5e", "1e+", "5.", ".5", "0x", "0x.p1", "0x1p", "-0", "0e-400",
      // Decimals that R's own conversion reads one unit off in the last place.
      "6.389740933295345e-264", "7.92628203681989059081e193", "5.8764352625885187693e110",
      // Ties between two doubles, and texts just beside them (round half to even).
      "9007199254740993", "9007199254740993.000000000000000001", "9007199254740995",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250001", "0x1.00000000000008p0",
      "0x1.000000000000080000000000001p0", "0x1.00000000000018p0", "0x1.00000000000007ffffp0",
      // Around the smallest normal and subnormal doubles and the largest double: exact values are
      // numbers, inexact tiny ones and overflowing ones are not.
      "0x1p-1074", "0x1.8p-1074", "4.9406564584124654e-324", "1e-310", "2.2250738585072014e-308",
      "2.2250738585072011e-308", "0x0.FFFFFFFFFFFFFCp-1022", "0x0.FFFFFFFFFFFFFBFFp-1022", "1e-400",
      "1.7976931348623157e308", "1.7976931348623159e308", "0x1.fffffffffffff7ffp1023", "0x1.fffffffffffff8p1023",
      "1e309", "1e99999999999999999999", "-1e-99999999999999999999", "0.0e-99999999999",
      // Long runs of digits.
      "0." + std::string(400, '0') + "1e400", std::string(330, '9'), "123456789012345678901234567890e-50",
      // Words, and bytes that are not ASCII (or not UTF-8) after a number or alone.
      "inf", "-Infinity", "nan", "NAN(12)", "x1", "", "NA", "na", ".e1", "+-1", "e5", "3\xc2\xb5", "2\xb5", "\xb5",
  };
  const std::vector<std::string> generated = generatedPhenotypes();
  texts.insert(texts.end(), generated.begin(), generated.end());

  const std::vector<std::string> readings = readByRScript(texts);
  ASSERT_EQ(readings.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::pair<double, bool> step1 = is_number(texts[i]);
    EXPECT_EQ(readings[i], readingOf(step1.first, step1.second)) << "'" << texts[i] << "'";
  }
}
