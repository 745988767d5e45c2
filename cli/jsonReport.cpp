#include "jsonReport.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string Line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

} // namespace

std::string JsonLine(const FileRecord& f)
{
    Json j{{"input", f.input}};
    j["output"] = f.output.empty() ? Json(nullptr) : Json(f.output);
    j["status"] = f.status;
    j["bytesIn"] = f.bytesIn;
    j["bytesOut"] = f.bytesOut;
    j["seconds"] = f.seconds;
    if (!f.reason.empty())
        j["reason"] = f.reason;
    if (!f.note.empty())
        j["note"] = f.note;
    if (!f.fallbacks.empty())
        j["fallbacks"] = f.fallbacks;
    return Line(j);
}

std::string JsonLine(const RunTotals& t)
{
    return Line(Json{{"summary", true},
                     {"written", t.written},
                     {"skipped", t.skipped},
                     {"failed", t.failed},
                     {"damaged", t.damaged},
                     {"bytesIn", t.bytesIn},
                     {"bytesOut", t.bytesOut},
                     {"seconds", t.seconds},
                     {"dryRun", t.dryRun},
                     {"notReencoded", t.notReencoded},
                     {"keptImageData", t.keptImageData},
                     {"keptForSaving", t.keptForSaving}});
}
