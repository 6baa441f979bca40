#include <gtest/gtest.h>

#include "tests/support/linemodels.h"

#include "sim/line.h"

namespace testsupport {

const std::vector<LineModel> &LineModels()
{
    static const std::vector<LineModel> rows = {
        {"Ideal", {}, false},
        {"PacedByteByByte", {"--line-rate"}, true},
        {"UartTrigger8", {"--line-rate", "--uart-trigger", "8"}, false},
        {"UsbAdapter16ms", {"--line-rate", "--usb-latency", "16"}, true},
        {"UsbAdapter1ms", {"--line-rate", "--usb-latency", "1"}, false},
        {"HashReplies150msLate", {"--late", "#:150"}, false},
    };
    return rows;
}

sim::Config WithLine(sim::Config config, const LineModel &model)
{
    std::string bad;
    EXPECT_TRUE(sim::ApplyLineOptions(model.options, &config, &bad)) << bad;
    return config;
}

bool LeftOutHere(const LineModel &model)
{
#ifdef ORDELINK_SANITIZED
    return model.timeOnly;
#else
    (void)model;
    return false;
#endif
}

bool OnlyIdealHere(const LineModel &model)
{
#ifdef ORDELINK_SANITIZED
    return std::string(model.name) != "Ideal";
#else
    (void)model;
    return false;
#endif
}

}  // namespace testsupport
