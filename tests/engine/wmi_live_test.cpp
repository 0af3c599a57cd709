// WMI subscriptions on a running Windows: listed by one PowerShell call,
// removed by another that names the consumer, and what each answer means.

#include "detectors/SystemPersistence.h"
#include "detectors/WmiScripts.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

const char* kListing = R"([
  {"Class": "CommandLineEventConsumer", "Name": "Pop'Updater", "Command": "cmd.exe /c start https://pop.adnet.example/",
   "Filters": "PopTimer", "Queries": "SELECT * FROM __TimerEvent"},
  {"Class": "ActiveScriptEventConsumer", "Name": "Quiet", "Command": "Set x = 1", "Filters": null, "Queries": null},
  {"Class": "LogFileEventConsumer", "Name": "Logger", "Command": "C:\\log.txt"},
  {"Class": "CommandLineEventConsumer", "Name": "", "Command": "x.exe"}
])";

ThreatList wmi_findings(EngineFixture& f) {
    ThreatList out;
    for (auto& t : f.scanner().scan_system_persistence())
        if (t.category == category::kWmiSubscription) out.push_back(std::move(t));
    return out;
}

}  // namespace

TEST(WmiLive, ConsumersAreListedRemovedAndReportedTruthfully) {
    EngineFixture f;
    std::string removal_answer = "removed\r\n";
    int removal_exit = 0;
    f.fake->powershell = [&](const std::string& command) {
        if (command.find(scripts::kListWmiConsumers) != std::string::npos) return ProcessOutput{true, {}, 0, kListing};
        if (command.find(scripts::kRemoveWmiConsumerTail) != std::string::npos)
            return ProcessOutput{true, {}, removal_exit, removal_answer};
        return ProcessOutput{true, {}, 1, {}};
    };
    const ThreatList found = wmi_findings(f);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "WMI 구독: Pop'Updater");
    EXPECT_EQ(found[0].risk_level, risk::kHigh);
    EXPECT_EQ(found[0].raw_data.at("source"), "live");
    EXPECT_EQ(found[0].raw_data.at("filters"), Json::array({"PopTimer"}));
    EXPECT_EQ(found[1].name, "WMI 구독: Quiet");
    EXPECT_EQ(found[1].risk_level, risk::kMedium);  // bound to nothing

    PurgeOutcome purge = f.scanner().purge({found[0]});
    ASSERT_EQ(purge.items.size(), 1u);
    EXPECT_EQ(purge.items[0].status, purge_status::kRemoved) << purge.items[0].line;
    // The name reaches the script as a PowerShell literal, its quote doubled.
    const auto sent = f.fake->scripts();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().find(scripts::remove_wmi_consumer("CommandLineEventConsumer", "Pop'Updater")),
              std::string::npos);
    EXPECT_NE(sent.back().find("$name = 'Pop''Updater'"), std::string::npos) << sent.back();
    // Its restore point says it cannot be created again, not that it can.
    const auto points = f.scanner().list_restore_points();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().items.at(0).state, "not restorable");

    removal_answer = "gone\r\n";
    purge = f.scanner().purge({found[0]});
    EXPECT_EQ(purge.items[0].status, purge_status::kAlreadyGone);

    removal_answer = "";
    removal_exit = 2;
    purge = f.scanner().purge({found[0]});
    EXPECT_EQ(purge.items[0].status, purge_status::kFailed);
    EXPECT_NE(purge.items[0].reason.find("exit code 2"), std::string::npos) << purge.items[0].reason;
}

TEST(WmiLive, APowerShellThatPrintsNothingFindsNothing) {
    EngineFixture f;
    f.fake->powershell = [](const std::string&) { return ProcessOutput{true, {}, 0, {}}; };
    EXPECT_TRUE(wmi_findings(f).empty());
}

// A service purge on a running system disables it first, then stops it;
// a stop that fails is told, while the disabled service still counts.
TEST(ServicePurge, DisablesThenStopsAndTellsWhatFailed) {
    EngineFixture f;
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\AdDealsSvc";
    f.fake->registry["HKLM\\" + key] = {
        {"Type", kRegDword, "16"},
        {"Start", kRegDword, "2"},
        {"ImagePath", kRegSz, "\"C:\\Program Files\\AdDeals\\a.exe\" https://x.example/"}};
    f.fake->service_stop = {false, "[WinError 1051] dependent services are running"};
    ThreatList found = f.scanner().scan_system_persistence();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].raw_data.at("quarantine_image").get<bool>());
    const PurgeOutcome purge = f.scanner().purge(found);
    EXPECT_EQ(purge.items[0].status, purge_status::kRemoved);
    EXPECT_NE(purge.items[0].line.find("WinError 1051"), std::string::npos) << purge.items[0].line;
    std::vector<std::string> order;
    for (const auto& c : f.fake->calls())
        if (c.op == "reg_replace" || c.op == "stop_service") order.push_back(c.op + " " + c.arg);
    EXPECT_EQ(order, (std::vector<std::string>{"reg_replace HKLM\\" + key + "|Start", "stop_service AdDealsSvc"}));
}
