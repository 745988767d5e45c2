// Rendering of tag values as text: value-description lists, fractions, printf
// patterns and the per-tag renderers that table rows point to. The value
// rendering itself (RenderValue) and the after-parse step (AddFocalLength35) are
// operations of TImageInfo, since they read its byte order and its list.
#pragma once

#include "tagEntry.h"

#include <string>

// printf-style formatting through the C library, always with "." as the decimal
// separator whatever the process locale says. The compiler checks the arguments.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Applies a format pattern from a table: a pattern with one "%s" gets text, one
// with a single floating-point conversion ("%5.2f", "F%0.1f") gets number. A
// pattern of any other shape cannot be given a matching argument and leaves text
// as it is.
std::string ApplyFormatPattern(const std::string& pattern, const std::string& text, double number);

// The text that a list like "0:Unknown,1:Average" gives for key (trimmed); empty
// when the key is not listed.
std::string DecodeValue(const std::string& valueCodes, const std::string& key);
// The value of "w n/d" or "n/d"; 0 for anything else (no "/", no integers, d = 0).
double ParseFraction(const std::string& text);

// Renderers named in the tables: rendered text in, text to show out; none of them
// uses the context. RenderFlash and RenderXpText raise std::invalid_argument for a text that holds no integer.
std::string RenderComponents(const std::string& text, TRenderContext& context);
std::string RenderShutterSpeed(const std::string& text, TRenderContext& context);
std::string RenderFlash(const std::string& text, TRenderContext& context);
std::string RenderUserComment(const std::string& text, TRenderContext& context);
std::string RenderXpText(const std::string& text, TRenderContext& context);
std::string RenderGpsCoordinate(const std::string& text, TRenderContext& context);
std::string RenderGpsTime(const std::string& text, TRenderContext& context);

// The diagonal of a 36 x 24 mm frame.
inline constexpr double FullFrameDiagonal = 43.26661531;

// The text before the first separator, the whole text when there is none; the text
// after it, the empty text when there is none. An empty separator leaves the whole
// text on both sides.
std::string TextBefore(const std::string& text, const std::string& separator);
std::string TextAfter(const std::string& text, const std::string& separator);

// text without blanks and control characters at both ends.
std::string TrimBlanksAndControls(const std::string& text);
