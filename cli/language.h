// The language of the command line's own texts: English as written in the code, or
// the locale's where a catalogue of the text domain "varnotte-cli" has it (gettext).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Takes the run's language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
// and tells gettext where the catalogues are. Call once, before any thread starts.
void ChooseLanguage();

// A text of the command line's, in the run's language (always UTF-8).
const char* Tr(const char* english);
// Marks a text for the catalogue where it is defined; Tr translates it where it is used.
constexpr const char* NoTr(const char* english) { return english; }
// The form for n of a text that counts something: "1 file", "2 files".
const char* TrCount(const char* one, const char* many, unsigned long n);

// The pattern with {1}, {2}, ... replaced by the values, so that a translation may put
// them in another order: Fill("{1} of {2}", {"3", "7"}) gives "3 of 7".
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The system's reason for a failure (strerror's text, in the run's language) inside a
// sentence: English starts it lower-case, German keeps its capital nouns.
std::string SystemReasonInSentence(std::string reason);
