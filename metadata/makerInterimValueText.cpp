// Interim value-text helpers for the maker renderers, used until the EXIF value
// rendering of the parser is in this branch; removed when it is.
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
std::string Trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}
bool ToInt(const std::string& s, int64_t& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0';
}
} // namespace

std::string DecodeValue(const std::string& valueCodes, const std::string& key)
{
    const std::string k = "," + Trimmed(key) + ":";
    const std::string list = "," + valueCodes + ",";
    const size_t at = list.find(k);
    if (at == std::string::npos)
        return {};
    const size_t from = at + k.size();
    return list.substr(from, list.find(',', from) - from);
}

double ParseFraction(const std::string& text)
{
    const std::string t = Trimmed(text);
    const size_t blank = t.find(' ');
    int64_t w = 0, n = 0, d = 0;
    std::string fraction = t;
    if (blank != std::string::npos) {
        if (!ToInt(t.substr(0, blank), w))
            return 0;
        fraction = t.substr(blank + 1);
    }
    const size_t slash = fraction.find('/');
    if (slash == std::string::npos || !ToInt(fraction.substr(0, slash), n) || !ToInt(fraction.substr(slash + 1), d) ||
        d == 0)
        return 0;
    return static_cast<double>(static_cast<int32_t>(w * d + n)) / static_cast<double>(d);
}
