// The hits of one component gathered by annotation and by node, and the texts the report embeds.
#include <cstdio>
#include "step3/Blast.hpp"
#include "step3/ReportText.hpp"

namespace {

// Scientific notation with six digits after the point (2.000000e-03).
std::string formatEvalue(long double evalue) {
  // The longest result, with sign and exponent, stays far below 64 characters, so nothing is
  // truncated.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6Le", evalue);
  return buffer;
}

// The value of a tag in a record, empty when the record lacks the tag.
std::string tagValue(const BlastRecord& record, const std::string& tag) {
  const auto it = record.tags.find(tag);
  return it == record.tags.end() ? "" : it->second;
}

}  // namespace

// Keeps the lowest e-value seen, but the last record given: a later hit with a higher e-value
// still replaces the record, and a null one leaves it alone.
void AnnotationRecord::AnnotationInfoGraphPage::addNode(int nodeId, long double evalue,
                                                        const BlastRecord* record) {
  nodes.insert(nodeId);
  if (evalue < this->evalue) this->evalue = evalue;
  if (record != nullptr) blastRecord = *record;
}

// Nodes 3 and 7 give "['n3', 'n7', ]". The script arrays built here all end this way, since a
// trailing comma adds no element in JavaScript.
std::string AnnotationRecord::AnnotationInfoGraphPage::getNodesAsJSArray() const {
  std::string text = "[";
  for (int node : nodes) text += "'n" + std::to_string(node) + "', ";
  return text + "]";
}

// Returns the inside of an array without brackets, which
// getJSRepresentationAnnotIdAnnotInfoGraphPage supplies after the id. The caller's tag set fixes
// the columns, so a record lacking a tag gives '' and later values keep their place.
std::string AnnotationRecord::AnnotationInfoGraphPage::getHTMLRepresentationForGraphPage(
    const std::set<std::string>& extraTags) const {
  std::string text = std::to_string(nodes.size()) + ", " + formatEvalue(evalue) + ", ";
  for (const std::string& tag : extraTags) text += "'" + escapeForScriptText(tagValue(blastRecord, tag)) + "', ";
  return text;
}

// Each tag brings its own leading tab, as in getExtraTagsAsText, so header and rows line up over
// the same set.
std::string AnnotationRecord::AnnotationInfoGraphPage::getTextualRepresentationForGraphPage(
    const std::set<std::string>& extraTags) const {
  std::string text = std::to_string(nodes.size()) + "\t" + formatEvalue(evalue);
  for (const std::string& tag : extraTags) text += "\t" + tagValue(blastRecord, tag);
  return text;
}

void AnnotationRecord::AnnotationsAndEvalue::addAnnotation(int annotId, long double evalue) {
  // emplace leaves an existing entry untouched, so a repeated annotation only lowers its e-value:
  // 1e-5 followed by 1e-9 keeps 1e-9, and the reverse order does too.
  const auto inserted = annotId2Evalue.emplace(annotId, evalue);
  if (!inserted.second && evalue < inserted.first->second) inserted.first->second = evalue;
}

// Files one hit under its annotation and under its node, so both views must be updated together.
void AnnotationRecord::addAnnotation(const std::string& name, int nodeId, long double evalue,
                                     const BlastRecord* record) {
  // An annotation's id is its position in annotationIndex: names A, B, A get 0, 1, 0. Entries must
  // not be reordered or removed, as both maps store these ids.
  int annotId = 0;
  while (annotId < static_cast<int>(annotationIndex.size()) && annotationIndex[annotId] != name)
    ++annotId;
  if (annotId == static_cast<int>(annotationIndex.size())) annotationIndex.push_back(name);

  annotId2AnnotInfoGraphPage[annotId].addNode(nodeId, evalue, record);
  nodeId2AnnotationsEvalue[nodeId].addAnnotation(annotId, evalue);
  // Tags gather over all hits of the component, so a tag seen in one record becomes a column for
  // every annotation.
  if (record != nullptr)
    for (const auto& tag : record->tags)
      if (tag.first != "general" && tag.first != "specific") extraTags.insert(tag.first);
}

std::string AnnotationRecord::getSQLRepresentationForIndexPage() const {
  // The fallback text sits between the same markers as a real name, so the result keeps one form.
  if (annotId2AnnotInfoGraphPage.empty()) return "#@#-322No annotations found#@#-322 ";
  std::string text;
  for (const auto& annotation : annotId2AnnotInfoGraphPage)
    text += "#@#-322" + escapeForScriptText(annotationIndex[annotation.first]) + "#@#-322 ";
  return text;
}

std::string AnnotationRecord::getAnnotationsForHOTForIndexPage() const {
  std::string text = "[";
  for (const auto& annotation : annotId2AnnotInfoGraphPage)
    text += "['" + escapeForScriptText(annotationIndex[annotation.first]) + "', " +
            std::to_string(annotation.second.nodes.size()) + ", " +
            formatEvalue(annotation.second.evalue) + "], ";
  return text + "]";
}

// The set sorts by name, so positions in it are no longer annotation ids.
std::set<std::string> AnnotationRecord::getAnnotationIndexAsSet() const {
  return std::set<std::string>(annotationIndex.begin(), annotationIndex.end());
}

// Follows annotationIndex order, so an element's position is the annotation id used in the other
// arrays.
std::string AnnotationRecord::getAnnotationIndexAsJSVector() const {
  std::string text = "[";
  for (const std::string& name : annotationIndex) text += "'" + escapeForScriptText(name) + "', ";
  return text + "]";
}

std::string AnnotationRecord::getJSRepresentationAnnotIdAnnotInfoGraphPage() const {
  std::string text = "[";
  for (const auto& annotation : annotId2AnnotInfoGraphPage)
    text += "[" + std::to_string(annotation.first) + ", " +
            annotation.second.getHTMLRepresentationForGraphPage(extraTags) + "], ";
  return text + "]";
}

// Annotation 0 on node 3 with e-value 0.002 gives "{'n3': [[0, 2.000000e-03], ], }".
std::string AnnotationRecord::getJSRepresentationNodeId2AnnotationsEvalueForGraphPage() const {
  std::string text = "{";
  for (const auto& node : nodeId2AnnotationsEvalue) {
    text += "'n" + std::to_string(node.first) + "': [";
    for (const auto& annotation : node.second.annotId2Evalue)
      text += "[" + std::to_string(annotation.first) + ", " + formatEvalue(annotation.second) +
              "], ";
    text += "], ";
  }
  return text + "}";
}

// Carries no ids: its elements come in the same map order as the rows of
// getJSRepresentationAnnotIdAnnotInfoGraphPage, which ties them together.
std::string AnnotationRecord::getJSRepresentationAnnotation2NodesForGraphPage() const {
  std::string text = "[";
  for (const auto& annotation : annotId2AnnotInfoGraphPage)
    text += annotation.second.getNodesAsJSArray() + ", ";
  return text + "]";
}

std::string AnnotationRecord::getExtraTagsAsJSVector() const {
  std::string text = "[";
  for (const std::string& tag : extraTags) text += "'" + escapeForScriptText(tag) + "', ";
  return text + "]";
}

std::string AnnotationRecord::getExtraTagsAsText() const {
  std::string text;
  for (const std::string& tag : extraTags) text += "\t" + tag;
  return text;
}

// One line per annotation: component, name, node count, e-value, then the tag columns. A component
// without annotations gives an empty text.
std::string AnnotationRecord::getTextualRepresentationAnnotationInfoGraphPage(
    int componentId) const {
  std::string text;
  for (const auto& annotation : annotId2AnnotInfoGraphPage)
    text += std::to_string(componentId) + "\t" + annotationIndex[annotation.first] + "\t" +
            annotation.second.getTextualRepresentationForGraphPage(extraTags) + "\n";
  return text;
}

// Looking up a node without annotations gives "[]" and also adds an empty entry for it, so the
// method can't be const and getJSRepresentationNodeId2AnnotationsEvalueForGraphPage will list that
// node from then on.
std::string AnnotationRecord::getAllAnnotationsIDsFromANodeAsJSVector(int nodeId) {
  std::string text = "[";
  for (const auto& annotation : nodeId2AnnotationsEvalue[nodeId].annotId2Evalue)
    text += std::to_string(annotation.first) + ", ";
  return text + "]";
}

std::string AnnotationRecord::getAllAnnotationsNamesFromANodeAsText(int nodeId) {
  std::string text;
  // Empty before the first name only, so two names give "A~~~B" with no separator at either end.
  const char* separator = "";
  for (const auto& annotation : nodeId2AnnotationsEvalue[nodeId].annotId2Evalue) {
    text += separator + annotationIndex[annotation.first];
    separator = "~~~";
  }
  return text;
}
