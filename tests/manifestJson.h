// JSON in the tests is nlohmann::json: the corpus manifests and the command line's
// JSON output. The manifests leave a fact out, or write null, where it does not
// apply; the readers here take both as "no such fact", so a check can ask for a fact
// without asking first whether the record has it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

using Json = nlohmann::json;

namespace lenient {

// The member key of an object; null when it is missing or j is no object.
inline const Json& Member(const Json& j, const std::string& key)
{
    static const Json none;
    if (!j.is_object())
        return none;
    const auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// A string's text; empty for anything else.
inline std::string Text(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }
// A number's value; 0 for anything else.
inline double Number(const Json& j) { return j.is_number() ? j.get<double>() : 0; }
// True only for true.
inline bool IsTrue(const Json& j) { return j.is_boolean() && j.get<bool>(); }
// The items of an array; none for anything else.
inline const Json& Items(const Json& j)
{
    static const Json none = Json::array();
    return j.is_array() ? j : none;
}

// The same for the member key of an object.
inline std::string Text(const Json& j, const std::string& key) { return Text(Member(j, key)); }
inline double Number(const Json& j, const std::string& key) { return Number(Member(j, key)); }
inline bool IsTrue(const Json& j, const std::string& key) { return IsTrue(Member(j, key)); }
inline const Json& Items(const Json& j, const std::string& key) { return Items(Member(j, key)); }

} // namespace lenient
