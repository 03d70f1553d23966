#include "step3/ReportText.hpp"
#include <cstdio>

namespace {

std::string formatLongDouble(const char* format, long double value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // Only fixed notation of a huge value gets this long.
  std::string large(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&large[0], large.size(), format, value);
  large.resize(static_cast<std::size_t>(n));
  return large;
}

}  // namespace

std::string formatScientific(long double value) { return formatLongDouble("%.6Le", value); }

std::string formatFixed2(long double value) { return formatLongDouble("%.2Lf", value); }

void fillPlaceholders(std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  // One left-to-right pass per placeholder into a new text: the scan resumes after each occurrence,
  // so an inserted value is never searched for its own placeholder.
  std::string filled;
  for (const auto& placeholder : values) {
    const std::string& key = placeholder.first;
    if (key.empty()) continue;
    std::string::size_type found = text.find(key);
    if (found == std::string::npos) continue;
    filled.clear();
    std::string::size_type from = 0;
    do {
      filled.append(text, from, found - from);
      filled += placeholder.second;
      from = found + key.size();
      found = text.find(key, from);
    } while (found != std::string::npos);
    filled.append(text, from, std::string::npos);
    text.swap(filled);
  }
}

std::string escapeForScriptText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      escaped += "\\x3C";
    else if (c == '\\' || c == '\'')
      escaped += {'\\', c};
    else
      escaped += c;
  }
  return escaped;
}
