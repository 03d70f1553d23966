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

// A text written inside a single-quoted JavaScript text of an inline <script> element: a backslash
// or an apostrophe gets a backslash before it, and '<' becomes the four characters \x3C; JavaScript
// reads each back as the character itself. Names come from database headers: an apostrophe or a
// trailing backslash would otherwise end the text early, and "</script>" would end the page's
// script and turn the rest of the header into page markup. Only the page texts are escaped: tables
// and messages show a name as its header gives it.
std::string escapeForScriptText(const std::string& text);
