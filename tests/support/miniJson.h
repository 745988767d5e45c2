// A small JSON reader for the corpus manifests: enough for the tests, no more.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;   // String: its UTF-8 bytes; Number: the literal as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool IsNull() const { return kind == Kind::Null; }
    // The member named key, or a null value when there is none (or this is no object).
    const JsonValue& operator[](const std::string& key) const;
};

// Parses a whole JSON document; throws std::runtime_error on malformed input.
JsonValue ParseJson(const std::string& text);

} // namespace testsupport
