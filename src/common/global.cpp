// Option names, the one option table shared by the four step tools, and the run-wide settings.
#include "common/global.hpp"
#include <iterator>
#include "common/Utils.hpp"

using gatb::core::tools::misc::IOptionsParser;
using gatb::core::tools::misc::impl::Option;
using gatb::core::tools::misc::impl::OptionNoParam;
using gatb::core::tools::misc::impl::OptionOneParam;
using gatb::core::tools::misc::impl::Tool;

const char* STR_STRAINS_FILE = "-strains";
const char* STR_KSKMER_SIZE = "-k";
const char* STR_NEWICK_PATH = "-newick";
const char* STR_NUCLEOTIDE_DB = "-nc-db";
const char* STR_PROTEIN_DB = "-pt-db";
const char* STR_OUTPUT = "-output";
const char* STR_SFF = "-SFF";
const char* STR_MAX_NEIGHBOURHOOD = "-nh";
const char* STR_MAF_FILTER = "-maf";
const char* STR_PHENOTYPE_THRESHOLD = "-phenoThreshold";
const char* STR_KEEP_NA = "-keepNA";
const char* STR_SKIP1 = "-skip1";
const char* STR_SKIP2 = "-skip2";
const char* STR_GEMMA_PATH = "-GEMMA-path";
const char* STR_BLAST_PATH = "-Blast-path";
const char* STR_PHANTOMJS_PATH = "-phantomjs-path";
const char* STR_NO_PREVIEW = "-no-preview";
const char* STR_RSCRIPT_PATH = "-Rscript-path";
// Has no row in kOptionTable because the library registers this option itself. populateParser
// looks it up by this exact text, so a spelling the library does not know ends the run in
// fatalError.
const char* STR_NBCORES = "-nb-cores";

// Empty until main sets it, before the first step tool is made. Its value ends in a slash, so a
// path built as TOVRIN_lib + "/lib" holds a double slash, which the file system reads as one.
std::string TOVRIN_lib;
bool skip1 = false;
bool skip2 = false;
bool keepNA = false;
bool hasNewickFile = false;
std::string gemmaPath;
std::string blastPath;
std::string phantomjsPath;
std::string RscriptPath;
std::string nucleotideDBPath;
std::string proteinDBPath;
// This flag and the next decide which searches generateCytoscapeOutput runs: blastn for the
// nucleotide files, blastx for the protein files, and no annotation at all when both are false.
bool thereIsNucleotideDB = false;
bool thereIsProteinDB = false;
bool noPreview = false;
double phenotypeThreshold = 0.0;
char qOrPValue = '?';
// The stored type carries the meaning given in the help of -SFF: an int is a number of features to
// keep, a double is a cutoff on the q- or p-value. So 1 and 1.0 are different settings. The
// literal 0 makes it start as an int.
boost::variant<int, double> SFF = 0;
// Null until it is assigned, so nothing may dereference it earlier. Being a pointer, it lets the
// header manage with a forward declaration of Strain.
std::vector<Strain>* strains = nullptr;
gatb::core::debruijn::impl::Graph* graph = nullptr;
std::vector<UnitigIdStrandPos>* nodeIdToUnitigId = nullptr;
bool presenceAbsenceCountMode = false;
// Size bounds that generateCytoscapeOutput hands to nodeSize. A const at namespace scope is local
// to its file unless an extern declaration comes first; the header supplies that, so its include
// must stay above this line.
const int minSize = 50;
const int maxSize = 400;

namespace {

// One row of the shared option table; `flag` options take no value.
struct OptionRow {
  const char* name;
  bool flag;
  // Matters only for options that take a value: populateParser passes neither this nor
  // defaultValue to OptionNoParam, so both are without effect in a flag row.
  bool mandatory;
  const char* defaultValue;
  const char* help;
};

// The shared options in the order of the help listing.
const OptionRow kOptionTable[] = {
    {STR_STRAINS_FILE, false, true, "",
     "A text file describing the strains containing 3 columns: 1) ID of the strain; 2) Phenotype (a real number or "
     "NA); 3) Path to a multi-fasta file containing the sequences of the strain. This file needs a header. Check the "
     "sample_example folder for an example."},
    {STR_KSKMER_SIZE, false, false, "31", "K-mer size."},
    {STR_NEWICK_PATH, false, false, "",
     "Optional path to a newick tree file. If (and only if) a newick tree file is provided, the lineage effect "
     "analysis is computed and PCs figures are generated."},
    {STR_NUCLEOTIDE_DB, false, false, "",
     "A list of Fasta files separated by comma containing annotations in a nucleotide alphabet format (e.g.: -nc-db "
     "path/to/file_1.fa,path/to/file_2.fa,etc). You can customize these files to work better with TOVRIN."},
    {STR_PROTEIN_DB, false, false, "",
     "A list of Fasta files separated by comma containing annotations in a protein alphabet format (e.g.: -pt-db "
     "path/to/file_1.fa,path/to/file_2.fa,etc). You can customize these files to work better with TOVRIN."},
    {STR_OUTPUT, false, false, "output", "Path to the folder where the final and temporary files will be stored."},
    {STR_SFF, false, false, "q100",
     "Denotes the Significant Features Filter - the features (or patterns) selected to create a visualisation around "
     "them. Two arguments must be given to this parameter. The first (q or p) indicates whether q- or p-values are "
     "used to control the number of retained patterns. The second argument is a number. If it is a float number n, "
     "then only the features with q/p-value <=n are selected. If it is an integer n, then only the n first features "
     "are selected. Note that there is no space between these parameters, e.g. q100. Take a look at the "
     "output/step2/patterns.txt file to get a list of features ordered by q/p-value to better choose this parameter "
     "(re-run the tool with -skip2 in order to directly produce the visualisation of the features selected by your "
     "parameter)."},
    {STR_MAX_NEIGHBOURHOOD, false, false, "5",
     "Denotes the neighbourhood to be considered around the significant unitigs."},
    {STR_MAF_FILTER, false, false, "0.01", "Minor Allele Frequency Filter."},
    {STR_PHENOTYPE_THRESHOLD, false, false, "0.0",
     "Phenotype threshold. Values <= than this are considered Phenotype 0, and > than this are considered Phenotype "
     "1. Used only on the visualisation."},
    {STR_KEEP_NA, true, false, "", "Keep strains with phenotype NA."},
    {STR_SKIP1, true, false, "",
     "Skips Step 1, running only Steps 2 and 3. Assumes that Step 1 was correctly run and folder \"step1\" is present "
     "in the output folder."},
    {STR_SKIP2, true, false, "",
     "Skips Steps 1 and 2, running only Step 3. Assumes that Steps 1 and 2 were correctly run and folders \"step1\" "
     "and \"step2\" are present in the output folder."},
    {STR_GEMMA_PATH, false, false, "<TOVRIN_lib>/gemma.0.93b", "Path to the GEMMA executable."},
    {STR_BLAST_PATH, false, false, "<TOVRIN_lib>/",
     "Path to the directory containing the Blast suite (should contain at least blastn, blastx, and makeblastdb)."},
    {STR_PHANTOMJS_PATH, false, false, "<TOVRIN_lib>/phantomjs",
     "Path to phantomjs executable (TOVRIN was tested only with version 2.1.1)."},
    {STR_NO_PREVIEW, true, false, "", "Do not produce the components preview in the summary output page."},
    {STR_RSCRIPT_PATH, false, false, "Rscript", "Path to Rscript."},
};

}  // namespace

// Runs from a tool's constructor, as in map_reads. The library's own options must already be in
// the parser by then, since the last part changes the default of one of them.
void populateParser(Tool* tool) {
  IOptionsParser* parser = tool->getParser();
  // Each option goes to the front, so the table is registered backwards; the library's own options,
  // added by the Tool constructor, stay behind the shared ones.
  for (auto row = std::rbegin(kOptionTable); row != std::rend(kOptionTable); ++row) {
    // The cast gives both branches of the conditional the same pointer type, which the two option
    // classes do not offer by themselves.
    IOptionsParser* option = row->flag ? static_cast<IOptionsParser*>(new OptionNoParam(row->name, row->help))
                                       : new OptionOneParam(row->name, row->help, row->mandatory, row->defaultValue);
    // The last row, -Rscript-path, is pushed first and -strains last, so -strains ends up at the
    // head of the help listing.
    parser->push_front(option, 0, true);
  }
  // The library defaults to "0" cores (all of them); a run uses one core unless asked for more.
  Option* nbCores = dynamic_cast<Option*>(parser->getParser(STR_NBCORES));
  // One test covers two failures: no option of that name, and an entry that is not an Option, for
  // which dynamic_cast also gives null.
  if (nbCores == nullptr) fatalError("The option parser has no " + std::string(STR_NBCORES) + " option");
  nbCores->setDefaultValue("1");
}
