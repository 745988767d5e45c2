#include "iptcFixtures.h"

namespace testsupport {

using namespace std::string_literals;

std::string IptcDataset(int record, int dataset, const std::string& data)
{
    std::string s = "\x1C"s;
    s += static_cast<char>(record);
    s += static_cast<char>(dataset);
    s += static_cast<char>((data.size() >> 8) & 0xFF);
    s += static_cast<char>(data.size() & 0xFF);
    return s + data;
}

std::string WithSegmentLength(const std::string& body)
{
    const size_t n = body.size() + 2;
    std::string s;
    s += static_cast<char>((n >> 8) & 0xFF);
    s += static_cast<char>(n & 0xFF);
    return s + body;
}

std::string App13Content(const std::string& iptcBlock)
{
    std::string body = "Photoshop 3.0\0"s + "8BIM\x04\x04\0\0"s;
    const size_t n = iptcBlock.size();
    body += static_cast<char>((n >> 24) & 0xFF);
    body += static_cast<char>((n >> 16) & 0xFF);
    body += static_cast<char>((n >> 8) & 0xFF);
    body += static_cast<char>(n & 0xFF);
    return WithSegmentLength(body + iptcBlock);
}

std::string JpegWithApp13(const std::string* app13Content, bool withApp0)
{
    std::string f = "\xFF\xD8"s;
    if (withApp0)
        f += "\xFF\xE0"s + WithSegmentLength("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
    if (app13Content)
        f += "\xFF\xED"s + *app13Content;
    f += "\xFF\xFE"s + WithSegmentLength("note");
    f += "\xFF\xDA"s + WithSegmentLength("\x01\x01\x00\x00\x3F\x00"s) + "\x12\x34\xFF\xD9"s;
    return f;
}

} // namespace testsupport
