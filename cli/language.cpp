#include "language.h"

#include <clocale>
#include <climits>
#include <cstring>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VARNOTTE_LOCALEDIR
#error "VARNOTTE_LOCALEDIR and VARNOTTE_LOCALEDIR_FROM_BINDIR come from the build"
#endif

namespace {

constexpr const char* TextDomain = "varnotte-cli";

// The catalogues beside the program (its folder, then the install layout's way from
// the programs' folder to the catalogues' one), which is where the build tree keeps
// them too; else the folder the build was configured to install them into.
std::string CatalogueFolder()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string beside(exe, static_cast<size_t>(n));
        beside.erase(beside.rfind('/') + 1);
        beside += VARNOTTE_LOCALEDIR_FROM_BINDIR;
        struct stat st{};
        if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return beside;
    }
    return VARNOTTE_LOCALEDIR;
}

} // namespace

void ChooseLanguage()
{
    // Only the categories the command line uses: the language of its texts and the
    // character set of names and comments. Numbers keep the C form in every language
    // (the metadata library renders values with printf, and scripts read the figures of
    // the lines); and each category taken from the environment is a file to load at
    // every start.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    ::bindtextdomain(TextDomain, CatalogueFolder().c_str());
    ::bind_textdomain_codeset(TextDomain, "UTF-8");
}

const char* Tr(const char* english) { return ::dgettext(TextDomain, english); }

const char* TrCount(const char* one, const char* many, unsigned long n) { return ::dngettext(TextDomain, one, many, n); }

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
            pattern[i + 2] == '}') {
            const auto k = static_cast<size_t>(pattern[i + 1] - '1');
            if (k < values.size()) {
                out += values.begin()[k];
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string SystemReasonInSentence(std::string reason)
{
    // A catalogue in use means a language other than English; its translator's header
    // is the translation of the empty text.
    static const char header[] = "";
    const bool english = *::dgettext(TextDomain, header) == '\0';
    if (english && !reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}
