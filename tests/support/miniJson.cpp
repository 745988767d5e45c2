#include "miniJson.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

class Reader {
public:
    // Only a reference is kept, so the text must outlive the Reader.
    explicit Reader(const std::string& s) : s_(s) {}

    JsonValue Document()
    {
        JsonValue v = Value();
        Space();
        // After one complete value only whitespace may follow, so "1 2" fails at offset 2.
        if (i_ != s_.size())
            Fail("trailing characters");
        return v;
    }

private:
    const std::string& s_;
    size_t i_ = 0;

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(i_));
    }
    void Space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    // Peek skips whitespace but consumes nothing, so callers test the next token and then advance
    // i_ themselves.
    char Peek()
    {
        Space();
        if (i_ >= s_.size())
            Fail("unexpected end");
        return s_[i_];
    }
    void Expect(char c)
    {
        if (Peek() != c)
            Fail(std::string("expected '") + c + "'");
        ++i_;
    }
    // Word matches at i_ without skipping whitespace, which Value relies on Peek having done. It
    // matches a prefix only, so "trueX" takes "true" and fails later at the X.
    bool Word(const char* w)
    {
        const std::string word(w);
        if (s_.compare(i_, word.size(), word) != 0)
            return false;
        i_ += word.size();
        return true;
    }

    JsonValue Value()
    {
        JsonValue v;
        const char c = Peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++i_;
            if (Peek() == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                if (Peek() != '"')
                    Fail("expected a member name");
                std::string key = String();
                Expect(':');
                // A repeated key overwrites the earlier member's value.
                v.members[key] = Value();
                // After a comma another item must follow: "[1,]" fails with "unexpected character"
                // and {"a":1,} with "expected a member name".
                if (Peek() == ',') {
                    ++i_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++i_;
            if (Peek() == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    ++i_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = String();
            return v;
        }
        if (Word("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Word("false")) {
            v.kind = JsonValue::Kind::Bool;
            // false leaves boolean at its default value.
            return v;
        }
        // null returns the default-constructed JsonValue.
        if (Word("null"))
            return v;
        // Any run of these characters is taken without a grammar check, and strtod reads its
        // longest valid prefix: "1.2.3" keeps text "1.2.3" and number 1.2.
        const size_t begin = i_;
        while (i_ < s_.size() && std::string("+-0123456789.eE").find(s_[i_]) != std::string::npos)
            ++i_;
        if (begin == i_)
            Fail("unexpected character");
        v.kind = JsonValue::Kind::Number;
        v.text = s_.substr(begin, i_ - begin);
        v.number = std::strtod(v.text.c_str(), nullptr);
        return v;
    }

    unsigned Hex4()
    {
        if (i_ + 4 > s_.size())
            Fail("short \\u escape");
        const std::string digits = s_.substr(i_, 4);
        char* end = nullptr;
        const unsigned long u = std::strtoul(digits.c_str(), &end, 16);
        // The end check requires strtoul to consume all four characters, so "00e9" gives 0xE9
        // while "00g9" fails.
        if (end != digits.c_str() + 4)
            Fail("bad \\u escape");
        i_ += 4;
        return static_cast<unsigned>(u);
    }

    // cp 0xE9 takes the two-byte branch: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void AppendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string String()
    {
        Expect('"');
        std::string out;
        while (true) {
            if (i_ >= s_.size())
                Fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                Fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = Hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
                    const unsigned low = Hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                Fail("bad escape");
            }
        }
    }
};

} // namespace

// A missing key returns a reference to one shared default value, so chained lookups on absent keys
// do not throw.
const JsonValue& JsonValue::operator[](const std::string& key) const
{
    static const JsonValue none;
    const auto it = members.find(key);
    return it == members.end() ? none : it->second;
}

// The temporary Reader references text, which outlives it for the whole expression.
JsonValue ParseJson(const std::string& text) { return Reader(text).Document(); }

} // namespace testsupport
