// Building the annotation databases and running the BLAST+ searches through the shell.
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <boost/filesystem.hpp>
#include "step3/Blast.hpp"
#include "step3/RefusedDatabase.hpp"
#include "step3/WriteFailures.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

namespace {

// The words that `cat` joins: the list's items in order, each ',' adding the newline file between
// its neighbours; empty items add nothing. An empty list still gives `cat` one (empty) word, so
// that it fails on it instead of reading this process's standard input.
std::string catWords(const std::string& list, const std::string& newlinePath) {
  std::string words;
  const std::vector<std::string> items = splitAt(list, ',');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) words += " " + shellQuote(newlinePath);
    if (!items[i].empty()) words += " " + shellQuote(items[i]);
  }
  if (words.empty()) words = " " + shellQuote("");
  return words;
}

// The path made absolute against the current folder, so that it still holds after a command's cd.
std::string absolutePath(const std::string& path) { return boost::filesystem::absolute(path).string(); }

// The size of a file; 0 when it cannot be read.
long long fileSize(const std::string& path) {
  boost::system::error_code error;
  const boost::uintmax_t size = boost::filesystem::file_size(path, error);
  return error ? 0 : static_cast<long long>(size);
}

// What the join writes: every listed file and a line feed between two items.
long long joinedSize(const std::string& list) {
  const std::vector<std::string> items = splitAt(list, ',');
  long long size = static_cast<long long>(items.size()) - 1;
  for (const std::string& item : items)
    if (!item.empty()) size += fileSize(item);
  return size;
}

// The line feeds of each listed file as the join puts them together; a file that cannot be read
// counts as empty.
std::vector<JoinedPiece> joinedPieces(const std::string& list) {
  std::vector<JoinedPiece> pieces;
  for (const std::string& item : splitAt(list, ',')) {
    JoinedPiece piece;
    piece.path = item;
    char last = '\n';
    if (!item.empty()) {
      std::ifstream in(item, std::ios::binary);
      std::vector<char> buffer(1 << 16);
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        piece.lineFeeds += std::count(buffer.data(), buffer.data() + got, '\n');
        last = buffer[static_cast<std::size_t>(got) - 1];
      }
    }
    piece.openLastLine = last != '\n';
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

std::vector<std::string> Blast::makeblastdbCommands(const std::string& dbtype,
                                                    const std::string& list,
                                                    const std::string& outputFolder,
                                                    const std::string& makeblastdbProgram) {
  const std::string newlinePath = outputFolder + "/newline";
  const std::string joinedPath = outputFolder + "/" + dbtype + "_db";
  const std::string dbInputPath = joinedPath + "_fixed";
  const std::string dbName = shellQuote(dbtype + "_db_fixed");
  return {
      "echo > " + shellQuote(newlinePath),
      "cat" + catWords(list, newlinePath) + " > " + shellQuote(joinedPath),
      // A tab in a header is a blank too: makeblastdb would turn it into blanks, which end the id.
      "tr ' \\t' '__' <" + shellQuote(joinedPath) + " >" + shellQuote(dbInputPath),
      // makeblastdb guesses the format of a file named by -in from its first bytes and refuses a
      // FASTA file that starts with a long tagged header; read from standard input it takes FASTA
      // as given. It cuts a database name at blanks, so it runs inside the folder and gets the
      // bare name. The database keeps the input's name, which the searches use as -db. exec: a
      // signal that ends it is reported as such.
      "cd " + shellQuote(outputFolder) + " && exec " + shellQuote(makeblastdbProgram) + " -dbtype " +
          shellQuote(dbtype) + " -in - -out " + dbName + " -title " + dbName + " < " + dbName,
  };
}

std::string Blast::makeblastdb(const std::string& dbtype, const std::string& list,
                               const std::string& outputFolder) {
  const std::vector<std::string> commands = makeblastdbCommands(
      dbtype, list, absolutePath(outputFolder), absolutePath(blastPath + "/makeblastdb"));
  const std::string newlinePath = outputFolder + "/newline";
  const std::string joinedPath = outputFolder + "/" + dbtype + "_db";
  const std::string dbInputPath = joinedPath + "_fixed";
  // A command that fails on a full disk (or at the file-size limit) is told as such; each knows
  // what it had to write.
  executeCommand(commands[0], false, "", 0, [&] { stopIfChildFoundNoRoom(outputFolder, newlinePath, 1); });
  executeCommand(commands[1], false, "", 0,
                 [&] { stopIfChildFoundNoRoom(outputFolder, joinedPath, joinedSize(list)); });
  executeCommand(commands[2], false, "", 0,
                 [&] { stopIfChildFoundNoRoom(outputFolder, dbInputPath, fileSize(joinedPath)); });
  // makeblastdb's reason for refusing the input is its last line; warnings on the input come before.
  executeCommand(commands[3], true, "", 20, [&] {
    const std::string reason = makeblastdbReason(failingCommandEnd().errorLines);
    if (!reason.empty() && writeFaultInWords(reason) == WriteFault::None)
      fatalError(refusedDatabaseMessage(dbtype, dbtype == "prot" ? STR_PROTEIN_DB : STR_NUCLEOTIDE_DB,
                                        joinedPieces(list), reason));
    // The database holds every header and sequence of its input.
    stopIfChildFoundNoRoom(outputFolder, dbInputPath, fileSize(dbInputPath));
  });
  return dbInputPath;
}

std::string Blast::blastCommand(const std::string& program, const std::string& programPath,
                                const std::string& query, const std::string& db, int nbCores) {
  // BLAST+ cuts the -db value at blanks (it takes a list of databases): the search runs inside
  // the database's folder and names the database by its bare name. The query and output paths
  // are taken whole.
  const std::string::size_type slash = db.rfind('/');
  const std::string dbFolder = slash == std::string::npos ? "." : (slash == 0 ? "/" : db.substr(0, slash));
  const std::string dbName = slash == std::string::npos ? db : db.substr(slash + 1);
  // exec: the program takes the shell's place, so that a signal that ends it is reported as such.
  return "cd " + shellQuote(dbFolder) + " && exec " + shellQuote(programPath) + " -query " + shellQuote(query) +
         " -db " + shellQuote(dbName) + " -out " + shellQuote(query + "." + program + "Out") +
         " -num_threads " + std::to_string(nbCores) +
         // The subject's title is its whole (blank-free) header as given; its id would come with
         // character entities such as "&amp;" decoded and a last ';' dropped.
         " -outfmt '6 qseqid stitle qcovs bitscore pident evalue'";
}

std::vector<BlastRecord> Blast::blast(const std::string& program, const std::string& query,
                                      const std::string& db, int nbCores) {
  const std::string out = query + "." + program + "Out";
  // BLAST+ tells why it failed on its standard error: its last lines head the message.
  executeCommand(blastCommand(program, absolutePath(blastPath + "/" + program), absolutePath(query),
                              absolutePath(db), nbCores),
                 false, "check the BLAST+ programs given with -Blast-path and the databases given with -nc-db and -pt-db",
                 5, [&out] { stopIfChildFoundNoRoom(diskFolderOf(out), out, 0); });

  std::vector<BlastRecord> records;
  for (const std::string& line : getVectorStringFromFile(out)) {
    try {
      records.push_back(BlastRecord::parseString(line));
    } catch (const std::invalid_argument&) {
      fatalError("Could not read the " + program + " output line \"" + line + "\" of " + out +
                 ": expected the six tab-separated columns qseqid stitle qcovs bitscore pident "
                 "evalue\n");
    }
  }
  return records;
}
