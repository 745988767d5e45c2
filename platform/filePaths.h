// Paths as this platform spells them: its one delimiter and the few rules that the
// runs and the naming of outputs share.
#pragma once

#include <string>

inline constexpr char PathDelimiter = '/';

// path ending in exactly the one delimiter it needs: "pics" and "pics/" give "pics/".
std::string WithTrailingDelimiter(const std::string& path);

// path made absolute against the current directory and lexically normal: "." and ".."
// steps resolved by name (links are not followed), repeated and trailing delimiters
// gone; "/" stays "/". When the current directory cannot be learnt, a relative path
// stays relative (normalised all the same).
std::string AbsoluteNormalPath(const std::string& path);
// The same against workingFolder, as WorkingFolder gave it: a run that resolves many
// paths takes the folder once (nothing in the programs changes it).
std::string AbsoluteNormalPath(const std::string& path, const std::string& workingFolder);

// The current directory, absolute; empty when it cannot be learnt.
std::string WorkingFolder();

// target in the style of the path the user typed: relative to the current directory
// when typed is relative, else as it is. target must be absolute for the former.
std::string InStyleOf(const std::string& target, const std::string& typed);
std::string InStyleOf(const std::string& target, const std::string& typed, const std::string& workingFolder);

// The system's text for an errno value ("Permission denied"); safe on any thread.
std::string SystemReason(int err);
// text with a capital first letter made small, for a reason that follows a colon.
std::string LowerFirst(std::string text);
