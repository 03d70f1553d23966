/*
 * Writes numbers in fixed formats through one snprintf helper, and prepares text for templates and
 * inline scripts by plain replacement.
 */
#include "ReportText.hpp"
#include <cstdio>
#include <boost/algorithm/string/replace.hpp>

namespace {

std::string formatLongDouble(const char* format, long double value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  // snprintf returns the full length even when it cuts the text. The terminator needs a byte too,
  // so 63 characters fit and 64 do not.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // Only fixed notation of a huge value gets this long.
  std::string large(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&large[0], large.size(), format, value);
  // Drops the extra byte that held the terminator.
  large.resize(static_cast<std::size_t>(n));
  return large;
}

}  // namespace

std::string formatScientific(long double value) { return formatLongDouble("%.6Le", value); }

std::string formatFixed2(long double value) { return formatLongDouble("%.2Lf", value); }

void fillPlaceholders(std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& placeholder : values) boost::algorithm::replace_all(text, placeholder.first, placeholder.second);
}

std::string escapeForInlineScript(const std::string& text) {
  std::string escaped;
  // Only a lower bound: each '<' grows from one character to four.
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      escaped += "\\x3C";
    else
      escaped += c;
  }
  return escaped;
}
