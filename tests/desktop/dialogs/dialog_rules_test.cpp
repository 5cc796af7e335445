// The dialogs' rules without a window: popup choice tables, the minimum bit rate and timecode rules.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "desktop/dialogs/auto_adjust_rules.h"
#include "desktop/dialogs/dialog_choices.h"
#include "desktop/dialogs/timecode_rules.h"

namespace {

std::vector<std::wstring> Texts(const DialogChoices::tPopupChoices& choices) {
    return {choices.texts.begin(), choices.texts.end()};
}

// The tables bind dialog positions to the settings records: their first and last texts are the
// records' first and last, and a layout that reorders, drops or adds an entry is named.
TEST(DialogChoices, TablesAndMismatches) {
    using namespace DialogChoices;
    ASSERT_EQ(kVP6Popups.size(), 5u);
    EXPECT_EQ(Texts(kVP6Popups[0]).back(), L"10 Seconds");
    EXPECT_EQ(Texts(kVP6Popups[4]), (std::vector<std::wstring>{L"Very Low", L"Low", L"Average", L"Dedicated"}));
    ASSERT_EQ(kH264Popups.size(), 3u);
    EXPECT_EQ(Texts(kH264Popups[0]), (std::vector<std::wstring>{L"Baseline", L"Main"}));
    EXPECT_EQ(Texts(kH264Popups[1])[1], L"1b");
    EXPECT_EQ(Texts(kH264Popups[1])[9], L"3.1");
    EXPECT_EQ(Texts(kH264Popups[2])[4], L"5 Seconds");
    EXPECT_EQ(Texts(kTimecodePopups[0]).size(), 30u);
    EXPECT_EQ(Texts(kTimecodePopups[2]), (std::vector<std::wstring>{L"Bottom", L"Middle", L"Top"}));
    EXPECT_EQ(Texts(kMaxBufferSizes), (std::vector<std::wstring>{L"1", L"2", L"3", L"4", L"5"}));

    const tPopupChoices& cpu = kVP6Popups[4];
    EXPECT_EQ(Mismatch(cpu, Texts(cpu)), L"");
    struct Case {
        std::vector<std::wstring> items;
        const wchar_t* message;
    } cases[] = {
        {{L"Very Low", L"Average", L"Low", L"Dedicated"}, L"cpu_usage_popup: entry 1 is \"Average\" where \"Low\" belongs"},
        {{L"Very Low", L"Low", L"Average"}, L"cpu_usage_popup: entry 3 \"Dedicated\" is missing"},
        {{L"Very Low", L"Low", L"Average", L"Dedicated", L"Maximum"},
         L"cpu_usage_popup: entry 4 \"Maximum\" is not a choice"},
        {{L"very low", L"Low", L"Average", L"Dedicated"}, L"cpu_usage_popup: entry 0 is \"very low\" where \"Very Low\" belongs"},
    };
    for (const Case& c : cases) EXPECT_EQ(Mismatch(cpu, c.items), c.message);
}

// The stream at 500 bounds the minimum: 0, letters and an empty text give half, a negative value
// its absolute value, anything above the maximum the maximum; a good value stands.
TEST(AutoAdjustRules, MinimumBitrateCorrection) {
    using AutoAdjustRules::CorrectMinVideoBitrate;
    struct Case {
        const wchar_t* text;
        std::optional<std::wstring> shown;
    } cases[] = {
        {L"0", L"250"},   {L"abc", L"250"},  {L"", L"250"},     {L"-300", L"300"}, {L"-900", L"500"},
        {L"900", L"500"}, {L"300", std::nullopt}, {L"500", std::nullopt}, {L"12abc", L"250"}, {L"-abc", L"250"},
        {L"+100", L"250"}, {L"-2147483648", L"500"}, {L"99999999999999999999", L"500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        EXPECT_EQ(CorrectMinVideoBitrate(c.text, 500), c.shown);
    }
    EXPECT_EQ(CorrectMinVideoBitrate(L"0", 301), L"150");
}

// The minimum choices: the stream's list below its own rate, in list order, then its own text,
// which also sets the upper bound.
TEST(AutoAdjustRules, MinimumBitrateChoices) {
    using namespace AutoAdjustRules;
    const std::vector<std::wstring> items = {L"700", L"100", L"500", L"300", L"200"};
    EXPECT_EQ(MinVideoBitrateChoices(items, L"500"), (std::vector<std::wstring>{L"100", L"300", L"200", L"500"}));
    const auto typed = MinVideoBitrateChoices(items, L"650");
    EXPECT_EQ(typed, (std::vector<std::wstring>{L"100", L"500", L"300", L"200", L"650"}));
    EXPECT_EQ(MaxVideoBitrate(typed), 650);
    EXPECT_EQ(MinVideoBitrateChoices(items, L"100"), (std::vector<std::wstring>{L"100"}));
    EXPECT_EQ(MaxVideoBitrate({}), 0);
}

// What the device cannot honour is cleared when the dialog opens and stays disabled; burn-in needs
// device timecode and its position needs burn-in; the vertical line is never editable.
TEST(TimecodeRules, DeviceSupport) {
    using namespace TimecodeRules;
    struct Case {
        tDeviceSupport device;
        bool device_in, burn_in;
        bool device_out, burn_out;
        bool device_box, burn_box, position;
    } cases[] = {
        {{false, false}, true, true, false, false, false, false, false},
        {{true, false}, true, true, true, false, true, false, false},
        {{true, true}, true, true, true, true, true, true, true},
        {{true, true}, true, false, true, false, true, true, false},
        {{true, true}, false, true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        tTimecodeValues v;
        v.deviceTimecode = c.device_in;
        v.burnDeviceTimecode = c.burn_in;
        ClearUnsupported(v, c.device);
        EXPECT_EQ(v.deviceTimecode, c.device_out);
        EXPECT_EQ(v.burnDeviceTimecode, c.burn_out);
        const tControlStates s = States(v, c.device);
        EXPECT_EQ(s.deviceTimecode, c.device_box);
        EXPECT_EQ(s.burn, c.burn_box);
        EXPECT_EQ(s.position, c.position);
        EXPECT_FALSE(s.verticalLine);
    }
    // Unticking device timecode after burn-in was chosen disables burn and position but keeps the
    // burn value until OK.
    tTimecodeValues v;
    v.deviceTimecode = true;
    v.burnDeviceTimecode = true;
    v.deviceTimecode = false;
    const tControlStates s = States(v, {true, true});
    EXPECT_FALSE(s.burn);
    EXPECT_FALSE(s.position);
    EXPECT_TRUE(v.burnDeviceTimecode);
    EXPECT_FALSE(HasSource({15, false, false, 16, true, 0, 0}));
    EXPECT_TRUE(HasSource({15, false, true, 16, false, 0, 0}));
}

}  // namespace
