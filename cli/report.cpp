// The JSON events of the command-line program.
#include "cli/report.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "engine/follow.h"

namespace {

// Progress events carry the seconds since the program began: a bench takes
// each unit's transfer time from them.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// A state text that is not UTF-8 must still give a valid line: nlohmann
// replaces the bad bytes instead of failing.
std::string Dump(const nlohmann::ordered_json &object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string ProgressJson(const std::string &port, int step, int percent, const std::string &time,
                         const std::string &state, const std::string &position)
{
    nlohmann::ordered_json o;
    o["event"] = "progress";
    o["elapsed"] = static_cast<double>(static_cast<long long>(
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - kProgramStart).count() * 1000)) /
                   1000;
    o["port"] = port;
    if (!position.empty())
        o["position"] = position;
    o["step"] = StepName(step);
    o["percent"] = percent;
    o["time"] = time;
    o["state"] = state;
    return Dump(o);
}

std::string UnitEventJson(const char *event, const std::string &port, const std::string &position,
                          const std::string &label, const std::string &text)
{
    nlohmann::ordered_json o;
    o["event"] = event;
    o["port"] = port;
    if (!position.empty())
        o["position"] = position;
    if (!label.empty())
        o["label"] = label;
    if (!text.empty())
        o["message"] = text;
    return Dump(o);
}
