// Parsing of one BLAST+ tabular hit and of the annotation tags in its subject id.
#include <iostream>
#include <sstream>
#include <stdexcept>
#include "step3/Blast.hpp"

const char* const TAG_PATTERN = "TOVRIN_(\\w+)_tag_*=_*([^;]+)_*;?";

namespace {

std::string stripUnderscores(const std::string& text) {
  const std::string::size_type last = text.find_last_not_of('_');
  if (last == std::string::npos) return "";
  const std::string::size_type first = text.find_first_not_of('_');
  return text.substr(first, last - first + 1);
}

// A missing tag defaults to the whole subject id; an empty one is reported and set to "<EMPTY>".
void ensureTag(std::map<std::string, std::string>& tags, const std::string& name,
               const std::string& subjectId) {
  auto it = tags.find(name);
  if (it == tags.end()) it = tags.emplace(name, subjectId).first;
  if (it->second.empty()) {
    std::cerr << "[WARNING] TOVRIN_" << name << "_tag of " << subjectId
              << " is empty! Setting to <EMPTY>" << std::endl;
    it->second = "<EMPTY>";
  }
}

}  // namespace

std::map<std::string, std::string> BlastRecord::extractValuesWithRegex(std::string text,
                                                                      const boost::regex& pattern) {
  std::map<std::string, std::string> values;
  boost::smatch match;
  while (boost::regex_search(text, match, pattern)) {
    values[stripUnderscores(match[1].str())] = stripUnderscores(match[2].str());
    // Every match holds at least "TOVRIN_", so the remaining text always gets shorter.
    text = match.suffix().str();
  }
  return values;
}

BlastRecord BlastRecord::parseString(const std::string& line) {
  BlastRecord record;
  std::istringstream fields(line);
  std::string subjectId;
  if (!(fields >> record.qseqid >> subjectId >> record.qcovs >> record.bitscore >> record.pident >>
        record.evalue))
    throw std::invalid_argument("not a line of six BLAST+ tabular fields");

  record.tags = extractValuesWithRegex(subjectId, boost::regex(TAG_PATTERN));
  ensureTag(record.tags, "general", subjectId);
  ensureTag(record.tags, "specific", subjectId);
  return record;
}
