#pragma once
// The BLAST+ operations: building the annotation databases and searching them; one hit with the
// tags of its subject header (BlastRecord); the hits of one component (AnnotationRecord).
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <boost/regex.hpp>

// One line of BLAST+ tabular output ("6 qseqid stitle qcovs bitscore pident evalue"), with the
// annotation tags found in the subject's title (its whole header) instead of the title itself.
class BlastRecord {
 public:
  int qseqid = 0;                             // the component-local index of the query unitig
  std::map<std::string, std::string> tags;  // always holds "general" and "specific" once parsed
  double qcovs = 0.0;
  double bitscore = 0.0;
  double pident = 0.0;
  long double evalue = 0.0L;

  // Parses one output line. Tag names and values are kept as the subject's title gives them. A
  // missing "general" or "specific" tag defaults to the whole title; an empty one becomes "<EMPTY>"
  // with a warning on standard error. Throws std::invalid_argument for a line without the six fields.
  static BlastRecord parseString(const std::string& line);

  // Every tag "TOVRIN_<name>_tag=<value>;" matched by `pattern` in `text`, the name and the value
  // stripped of surrounding '_'; a later tag of the same name replaces an earlier one.
  static std::map<std::string, std::string> extractValuesWithRegex(std::string text,
                                                                   const boost::regex& pattern);
};

// The pattern of an annotation tag inside a (blank-free) FASTA header.
extern const char* const TAG_PATTERN;

class Blast {
 public:
  // Joins the comma-separated FASTA list into folder/<type>_db, turns blanks into '_' and runs
  // makeblastdb on it; returns the database path to give to the searches as -db. Any failing
  // command ends the run: on a full disk with the full-disk message, at the file-size limit with
  // the file it could not write, when makeblastdb refuses the input with its reason, the option
  // (-nc-db for "nucl", -pt-db for "prot") and the listed file (refusedDatabaseMessage).
  static std::string makeblastdb(const std::string& dbtype, const std::string& list,
                                 const std::string& outputFolder);

  // Runs `program` ("blastn" or "blastx") from blastPath on the query FASTA against `db` with
  // `nbCores` threads, writing query + "." + program + "Out"; returns one record per non-empty
  // output line, in file order. A failing search ends the run (a full disk or the file-size limit
  // told as such).
  static std::vector<BlastRecord> blast(const std::string& program, const std::string& query,
                                        const std::string& db, int nbCores);

  // The four shell command lines of makeblastdb (newline file, join, blank replacement, database
  // build), every inserted value quoted for the shell. The build runs inside `outputFolder` with
  // the database's bare name, since BLAST+ cuts database names at blanks; so `outputFolder` and
  // the `makeblastdbProgram` path must be absolute.
  static std::vector<std::string> makeblastdbCommands(const std::string& dbtype,
                                                      const std::string& list,
                                                      const std::string& outputFolder,
                                                      const std::string& makeblastdbProgram);

  // The shell command line of one search of `program` ("blastn" or "blastx") at `programPath`,
  // writing query + "." + program + "Out"; every inserted value quoted for the shell. It runs
  // inside the database's folder and names the database by its bare name, so the three paths
  // must be absolute.
  static std::string blastCommand(const std::string& program, const std::string& programPath,
                                  const std::string& query, const std::string& db, int nbCores);
};

// The BLAST+ hits of one component, gathered by annotation name and by node (unitig id), with the
// texts that the component page, the component tables and the index page embed. Names, tag names
// and values are kept as the database headers give them: the texts that the pages place inside
// their scripts escape them (escapeForScriptText), the table texts write them unchanged.
class AnnotationRecord {
 public:
  // What is known of one annotation.
  class AnnotationInfoGraphPage {
   public:
    std::set<int> nodes;
    long double evalue = std::numeric_limits<long double>::max();  // smallest e-value seen
    BlastRecord blastRecord;  // the last record given, whatever its e-value

    void addNode(int nodeId, long double evalue, const BlastRecord* record);
    // "['n<id>', ...]"
    std::string getNodesAsJSArray() const;
    // "<node count>, <evalue>, '<tag value>', ..." for every extra tag name.
    std::string getHTMLRepresentationForGraphPage(const std::set<std::string>& extraTags) const;
    // "<node count>\t<evalue>\t<tag value>..." for every extra tag name.
    std::string getTextualRepresentationForGraphPage(const std::set<std::string>& extraTags) const;
  };

  // The annotations found on one node.
  class AnnotationsAndEvalue {
   public:
    std::map<int, long double> annotId2Evalue;  // annotation id -> smallest e-value on the node

    void addAnnotation(int annotId, long double evalue);
  };

  std::vector<std::string> annotationIndex;  // id of a name = its position (order of first sight)
  std::map<int, AnnotationInfoGraphPage> annotId2AnnotInfoGraphPage;
  std::set<std::string> extraTags;  // tag names other than "general"/"specific" of every record
  std::map<int, AnnotationsAndEvalue> nodeId2AnnotationsEvalue;

  // Records one hit; `record` may be null (the index-page records are filled without one).
  void addAnnotation(const std::string& name, int nodeId, long double evalue,
                     const BlastRecord* record);

  // Index page.
  std::string getSQLRepresentationForIndexPage() const;
  std::string getAnnotationsForHOTForIndexPage() const;
  std::set<std::string> getAnnotationIndexAsSet() const;

  // Component page.
  std::string getAnnotationIndexAsJSVector() const;
  std::string getJSRepresentationAnnotIdAnnotInfoGraphPage() const;
  std::string getJSRepresentationNodeId2AnnotationsEvalueForGraphPage() const;
  std::string getJSRepresentationAnnotation2NodesForGraphPage() const;
  std::string getExtraTagsAsJSVector() const;

  // Component annotations table: header end and rows.
  std::string getExtraTagsAsText() const;
  std::string getTextualRepresentationAnnotationInfoGraphPage(int componentId) const;

  // Per-node queries; both register a node without annotations with an empty list.
  std::string getAllAnnotationsIDsFromANodeAsJSVector(int nodeId);
  std::string getAllAnnotationsNamesFromANodeAsText(int nodeId);
};
