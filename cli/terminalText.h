// Texts as a terminal gets them: a file name may hold control characters that would
// move the cursor, clear the screen or hide the rest of the line.
#pragma once

#include <string>
#include <string_view>

// name as it is when every character is printable UTF-8; else quoted as ls quotes
// it on a terminal, so that it can be pasted into a shell: "new\nline.jpg" gives
// 'new'$'\n''line.jpg', a byte that is not UTF-8 gives $'\377'.
std::string NameForTerminal(std::string_view name);

// text with each control character and each byte that is not UTF-8 shown as "?".
std::string TextForTerminal(std::string_view text);
