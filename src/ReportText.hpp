#pragma once
// Number formats and template filling shared by the component pages, the tables and the index page.
#include <string>
#include <utility>
#include <vector>

// Scientific notation with six digits after the point and an exponent of at least two digits
// (1.5e-8 gives "1.500000e-08").
std::string formatScientific(long double value);

// Fixed notation with two digits after the point (-0.123 gives "-0.12").
std::string formatFixed2(long double value);

// Replaces, pair by pair in the given order, every occurrence of the placeholder (first) in the whole
// current text by its value (second). An inserted value is not searched again for its own
// placeholder, but later placeholders are also looked for inside earlier insertions. A placeholder
// missing from the text is skipped.
void fillPlaceholders(std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

// A text for a single-quoted JavaScript text inside an inline <script> element: every '<' is written
// as the escape "\x3C", which JavaScript reads back as '<'. A database header holding "</script>"
// would otherwise end the page's script and turn the rest of the header into page markup.
std::string escapeForInlineScript(const std::string& text);
