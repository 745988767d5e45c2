// readexif: prints what Varnotte's metadata library reads from JPEG or TIFF files,
// one "name = text" line per tag (with the number behind it for numeric values),
// then the maker note's lines and the IPTC records.
//
//   readexif FILE...
//
// Build it against an installed library with CMake (CMakeLists.txt beside this file):
//   cmake -S docs/examples -B build-example -DCMAKE_PREFIX_PATH=/usr/local && cmake --build build-example
// or with pkg-config:
//   c++ -std=c++17 readexif.cpp $(pkg-config --cflags --libs varnotte-metadata) -o readexif
#include <varnotte/metadata.h>

#include <exception>
#include <iostream>

static void Show(const varnotte::Metadata& m)
{
    for (const varnotte::Tag& t : m.tags()) {
        if (t.makerNote)
            continue; // shown below, as the maker note's lines
        std::cout << t.name << " = " << t.text;
        if (t.value)
            std::cout << " [" << *t.value << "]";
        std::cout << '\n';
    }
    if (!m.makerNoteMaker().empty()) {
        std::cout << "maker note (" << m.makerNoteMaker() << "):\n";
        for (const std::string& line : m.makerNoteLines())
            std::cout << "  " << line << '\n';
    }
    for (const varnotte::IptcRecord& r : m.iptc())
        std::cout << "IPTC " << r.record << ':' << r.dataset << ' ' << r.name << " = " << r.value << '\n';
    if (m.comment())
        std::cout << "comment = " << *m.comment() << '\n';
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: readexif FILE...\n";
        return 2;
    }
    std::cout << "varnotte-metadata " << varnotte::libraryVersion() << " (headers " VARNOTTE_VERSION_STRING ")\n";
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::cout << "== " << argv[i] << '\n';
        try {
            const varnotte::Metadata m = varnotte::Metadata::open(argv[i]);
            if (!m.ok()) {
                std::cerr << argv[i] << ": " << m.status() << '\n';
                status = 1;
            }
            Show(m);
        } catch (const std::exception& e) {
            std::cerr << argv[i] << ": " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
