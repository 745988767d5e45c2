// Text conversions between character sets. Comment texts are written as single-byte
// Windows-1252 characters; texts are shown as UTF-8.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The system cannot convert between two character sets (iconv has no such conversion).
class TConversionUnavailable : public std::runtime_error {
public:
    TConversionUnavailable(std::string from, std::string to)
        : std::runtime_error("cannot convert text from " + from + " to " + to), from_(std::move(from)),
          to_(std::move(to))
    {
    }
    const std::string& From() const { return from_; }
    const std::string& To() const { return to_; }

private:
    std::string from_, to_;
};

// One iconv conversion, opened once and used for any number of texts.
class TextConverter {
public:
    // Throws TConversionUnavailable when the system cannot convert between the two sets.
    TextConverter(const std::string& to, const std::string& from);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    // Every character converted, or nothing when the text is not valid in the source
    // set (an invalid or cut-off sequence) or a character has no place in the target.
    std::optional<std::string> Exact(const std::string& text);
    // A character that is invalid or that the target set cannot hold becomes "?".
    std::string Lossy(const std::string& text);

private:
    void* cd_;
    bool fromUtf8_;
};

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none
// (overlong forms, surrogates and cut-off sequences start none).
size_t Utf8SequenceAt(std::string_view s, size_t i);

// UTF-8 to Windows-1252; a character Windows-1252 cannot hold becomes "?".
std::string Utf8ToWindows1252(const std::string& utf8);
// Windows-1252 to UTF-8 (for showing stored texts).
std::string Windows1252ToUtf8(const std::string& bytes);

// The character set of the current locale (LC_CTYPE), as iconv names it. The plain C
// locale says ASCII only because no locale was chosen; text is then taken as UTF-8.
std::string LocaleCharset();

// A text typed in charset, as Windows-1252: characters Windows-1252 cannot hold
// become "?". Nothing when the text is not valid in charset.
std::optional<std::string> TypedTextToWindows1252(const std::string& text, const std::string& charset);

// Stored bytes shown as UTF-8: valid UTF-8 sequences stay as they are, every other
// byte is read as Windows-1252 (the system's own code page). fromWindows1252 converts
// Windows-1252 to UTF-8 (one converter serves any number of texts).
std::string StoredTextToUtf8(const std::string& bytes, TextConverter& fromWindows1252);
