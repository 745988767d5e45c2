// Comment texts are written as single-byte Windows-1252 characters.
#pragma once

#include <string>

// UTF-8 to Windows-1252; a character Windows-1252 cannot hold becomes "?".
std::string Utf8ToWindows1252(const std::string& utf8);
// Windows-1252 to UTF-8 (for showing stored texts).
std::string Windows1252ToUtf8(const std::string& bytes);
