#pragma once
// Option names, the option table and the run-wide settings shared by all steps.
#include <string>
#include <vector>
#include <boost/variant.hpp>
#include <gatb/gatb_core.hpp>

struct Strain;
struct UnitigIdStrandPos;

// Option names.
extern const char* STR_STRAINS_FILE;
extern const char* STR_KSKMER_SIZE;
extern const char* STR_NEWICK_PATH;
extern const char* STR_NUCLEOTIDE_DB;
extern const char* STR_PROTEIN_DB;
extern const char* STR_OUTPUT;
extern const char* STR_SFF;
extern const char* STR_MAX_NEIGHBOURHOOD;
extern const char* STR_MAF_FILTER;
extern const char* STR_PHENOTYPE_THRESHOLD;
extern const char* STR_KEEP_NA;
extern const char* STR_SKIP1;
extern const char* STR_SKIP2;
extern const char* STR_GEMMA_PATH;
extern const char* STR_BLAST_PATH;
extern const char* STR_PHANTOMJS_PATH;
extern const char* STR_NO_PREVIEW;
extern const char* STR_RSCRIPT_PATH;
extern const char* STR_NBCORES;  // the library's own option, read through this name

// Adds the 18 shared options to the tool's option parser (help order, each pushed to the front).
void populateParser(gatb::core::tools::misc::impl::Tool* tool);

// Run-wide settings: written on the main thread before the step that reads them, then only read.
extern std::string TOVRIN_lib;  // support folder, always ends with '/'
extern bool skip1;
extern bool skip2;
extern bool keepNA;
extern bool hasNewickFile;
extern std::string gemmaPath;
extern std::string blastPath;
extern std::string phantomjsPath;
extern std::string RscriptPath;
extern std::string nucleotideDBPath;
extern std::string proteinDBPath;
extern bool thereIsNucleotideDB;
extern bool thereIsProteinDB;
extern bool noPreview;
extern double phenotypeThreshold;
extern char qOrPValue;
extern boost::variant<int, double> SFF;
extern std::vector<Strain>* strains;
extern gatb::core::debruijn::impl::Graph* graph;
extern std::vector<UnitigIdStrandPos>* nodeIdToUnitigId;
extern bool presenceAbsenceCountMode;
extern const int minSize;
extern const int maxSize;
