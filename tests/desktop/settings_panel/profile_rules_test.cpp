// The metadata items and the profile roads' texts without a window.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "desktop/settings_panel/metadata_items.h"
#include "desktop/settings_panel/profile_exchange.h"
#include "desktop/settings_panel/profile_files.h"
#include "settings/encoder_setting_texts.h"

namespace {

// Each element pairs a lookup key with the shown name and its value. The result follows the order
// of Items(), so comparing it checks the sorting as well as the content.
std::vector<std::wstring> Names(const MetadataItems& items) {
    std::vector<std::wstring> names;
    for (const auto& item : items.Items()) names.push_back(item.second.first);
    return names;
}

// The six items start-up adds when the profile lacks them.
MetadataItems StartupItems() {
    MetadataItems items;
    // The names are given out of alphabetical order on purpose of the checks below: a sorted
    // result can only come from the container, not from the order of insertion.
    for (const wchar_t* name : {L"title", L"author", L"copyright", L"description", L"keywords", L"rating"})
        items.InsertMissing(name, L"");
    return items;
}

TEST(MetadataItems, AddRefusesAndSorts) {
    struct Case {
        const wchar_t* typed;
        const wchar_t* refusal;  // empty when added
    } cases[] = {
        {L"Title", L"The new metadata item name matches an existing metadata item."},
        {L"Duration", L"The new metadata item name is a standard one. Cannot add custom metadata items with that name."},
        {L"FRAMERATE", L"The new metadata item name is a standard one. Cannot add custom metadata items with that name."},
        {L"   ", L"The new metadata item name is blank."},
        {L" Director ", L""},
    };
    MetadataItems items = StartupItems();
    // All cases share one list, so a refused name must leave nothing behind. The name check after
    // the loop expects seven entries: the six from start-up plus the one accepted.
    for (const Case& c : cases) {
        const auto refusal = items.Add(c.typed);
        // An accepted name returns no value, which value_or turns into the empty text of the
        // table. The length printed on failure tells the cases apart, since all five differ: 5, 8,
        // 9, 3 and 10.
        EXPECT_EQ(refusal.value_or(L""), c.refusal) << std::wstring(c.typed).size();
    }
    // Sorting ignores case: "Director" stands between "description" and "keywords", where a plain
    // character comparison would put its capital D first. The spaces typed around it are gone.
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"author", L"copyright", L"description", L"Director",
                                                       L"keywords", L"rating", L"title"}));
    // The lookup takes the upper-case form of the name, and at() throws when the key is missing.
    // An item added by name starts with an empty value.
    EXPECT_EQ(items.Items().at(L"DIRECTOR").second, L"");
}

TEST(MetadataItems, ProfileEntriesRemoveAndValues) {
    // A profile's entries come first: their case stays, the first of two differing in case wins.
    MetadataItems items;
    // Three spellings of the same name arrive in this test: "Author", "AUTHOR" and, in the loop,
    // "author". Only the first is stored, so eight insertions leave six items.
    items.InsertMissing(L"Author", L"me");
    items.InsertMissing(L"AUTHOR", L"other");
    for (const wchar_t* name : {L"title", L"author", L"copyright", L"description", L"keywords", L"rating"})
        items.InsertMissing(name, L"");
    EXPECT_EQ(items.Items().size(), 6u);
    EXPECT_EQ(items.Items().at(L"AUTHOR"), std::make_pair(std::wstring(L"Author"), std::wstring(L"me")));

    items.Remove(std::nullopt);  // no row edited: the first row goes
    EXPECT_EQ(Names(items).front(), L"copyright");
    // The name is matched without regard to case, so "Rating" removes "rating". A name that is not
    // in the list changes nothing.
    items.Remove(std::wstring(L"Rating"));
    items.Remove(std::wstring(L"absent"));
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"copyright", L"description", L"keywords", L"title"}));

    items.SetValue(L"TITLE", L"Live");
    items.SetValue(L"absent", L"x");
    EXPECT_EQ(items.Items().at(L"TITLE").second, L"Live");
    items.TakeValues({L"c", L"d"});
    EXPECT_EQ(items.Items().at(L"COPYRIGHT").second, L"c");
    EXPECT_EQ(items.Items().at(L"DESCRIPTION").second, L"d");
    EXPECT_EQ(items.Items().at(L"TITLE").second, L"Live");

    MetadataItems empty;
    // Removing the first row must also cope with a list that has no first row.
    empty.Remove(std::nullopt);
    EXPECT_TRUE(empty.Items().empty());
}

TEST(ProfileFiles, SavePathWarningsAndDevices) {
    struct Case {
        const wchar_t *chosen, *path;
    } cases[] = {{L"/home/u/my profile", L"/home/u/my profile.xml"},
                 {L"/home/u/p.XML", L"/home/u/p.XML"},
                 {L"ab", L"ab.xml"},
                 {L"/home/u/p.xml   ", L"/home/u/p.xml"},
                 {L".xml", L".xml"},
                 {L"/home/u/pxml", L"/home/u/pxml.xml"}};
    // The path gains ".xml" unless it already ends so in either case. Trailing spaces are cut
    // before that test, "ab" is shorter than the extension itself, and "pxml" lacks the dot and so
    // becomes "pxml.xml".
    for (const Case& c : cases) EXPECT_EQ(ProfileFiles::SavePath(c.chosen), c.path);

    // Numbering starts at 1 and each warning ends with its own line break, the last one included.
    // Without warnings even the heading is left out, so the text can be tested for emptiness.
    EXPECT_EQ(ProfileFiles::WarningsText({L"a", L"b"}), L"Profile Warnings : 1. a\r\n2. b\r\n");
    EXPECT_EQ(ProfileFiles::WarningsText({}), L"");

    EXPECT_EQ(ProfileFiles::DeviceMismatchText(L"Cam A", L"Cam B").value_or(L""),
              L"Profile specified the device: Cam A\r\n Selected default device: Cam B");
    // There is no message when both names agree, nor when the profile names no device, because
    // then there is nothing to differ from.
    EXPECT_FALSE(ProfileFiles::DeviceMismatchText(L"Cam A", L"Cam A"));
    EXPECT_FALSE(ProfileFiles::DeviceMismatchText(L"", L"Cam B"));
}

}  // namespace

namespace {

using Row = SettingsValues::tBitrateSizeInfo;

// Copies the profile's own string type into plain wide strings, so that a whole list can be
// compared with literals in one check.
std::vector<std::wstring> Texts(const std::list<CStartupProfile::WString>& list) { return {list.begin(), list.end()}; }

// A profile of H.264 at level 1b with one 500 kbps stream at 320x240 from a 640x480 capture.
CStartupProfile OneStream() {
    CStartupProfile p;
    p.m_videoFormat = 2;
    // This is an index into the list of supported levels, not the level itself: index 1 is the
    // text "1b", and Level() reads it as 1.6.
    p.m_h264Settings.SetLevelIndex(1);
    p.m_videoWidth.assign(L"640");
    p.m_videoHeight.assign(L"480");
    p.m_videoDatarates = {L"500"};
    // Sizes belong to bit rates by position, so 320x240 goes with the 500 above. The two lists
    // must be kept in step.
    p.m_outputSizes = {{L"320", L"240"}};
    return p;
}

TEST(ProfileExchange, VideoRoundTrip) {
    CStartupProfile profile = OneStream();
    SettingsValues panel;
    WindowValues window;
    ProfileExchange::ToPanels(profile, panel, window);
    EXPECT_EQ(panel.videoFormat, u"H.264");
    EXPECT_EQ(std::wstring(EncoderSettingTexts::str_h264_supported_levels[panel.h264Level]), L"1b");
    // The panel has three rows whatever the profile holds. The single stream fills the first; the
    // other two come up disabled with 200 and the capture size, 640x480.
    EXPECT_EQ(panel.bitrateRows, (std::vector<Row>{{true, u"500", 320, 240}, {false, u"200", 640, 480},
                                                   {false, u"200", 640, 480}}));
    panel.bitrateRows[1].width = 330;  // a disabled row never reaches the profile
    ProfileExchange::ToProfile(panel, window, profile);
    EXPECT_FLOAT_EQ(profile.m_h264Settings.Level(), 1.6f);
    EXPECT_EQ(Texts(profile.m_videoDatarates), std::vector<std::wstring>{L"500"});
    ASSERT_EQ(profile.m_outputSizes.size(), 1u);
    EXPECT_EQ(profile.m_outputSizes.front().m_width, L"320");
    EXPECT_EQ(profile.m_videoWidth, L"640");

    // Frame rates below one or not numbers show 1.00.
    for (const wchar_t* rate : {L"0.5", L"x", L"nan", L"-3"}) {
        profile.m_videoFrameRate.assign(rate);
        ProfileExchange::ToPanels(profile, panel, window);
        // "nan" needs its own case: every ordered comparison with it is false, so a test for "less
        // than one" alone would let it through.
        EXPECT_EQ(panel.frameRate, u"1.00") << std::wstring(rate).size();
    }
    profile.m_videoFrameRate.assign(L"29.97");
    ProfileExchange::ToPanels(profile, panel, window);
    EXPECT_EQ(panel.frameRate, u"29.97");

    // An empty bit-rate list leaves the rows; a bit rate without its size takes the capture size.
    const std::vector<Row> before = panel.bitrateRows;
    profile.m_videoDatarates.clear();
    ProfileExchange::ToPanels(profile, panel, window);
    EXPECT_EQ(panel.bitrateRows, before);
    profile.m_videoDatarates = {L"500", L"300"};
    profile.m_outputSizes = {{L"320", L"240"}};
    ProfileExchange::ToPanels(profile, panel, window);
    // The second bit rate has no partner in the size list. It gets 640x480 from the capture fields
    // rather than repeating the 320x240 before it.
    EXPECT_EQ(panel.bitrateRows[1], (Row{true, u"300", 640, 480}));

    // Bit rates past the third stay behind the panel's rows.
    profile.m_videoDatarates = {L"1", L"2", L"3", L"4", L"5"};
    profile.m_outputSizes = {{L"80", L"60"}, {L"80", L"60"}, {L"80", L"60"}, {L"160", L"120"}, {L"320", L"240"}};
    ProfileExchange::ToPanels(profile, panel, window);
    ASSERT_EQ(panel.bitrateRows.size(), 3u);
    panel.bitrateRows[1].enabled = false;
    // The rows give 1 and 3, then the profile's own fourth and fifth entries follow. The profile
    // passed in is thus read as well as written: with another profile here, 4 and 5 would be lost.
    ProfileExchange::ToProfile(panel, window, profile);
    EXPECT_EQ(Texts(profile.m_videoDatarates), (std::vector<std::wstring>{L"1", L"3", L"4", L"5"}));
    // The sizes move together with their bit rates. Four of each remain, and the last is still the
    // 320x240 that belongs to 5.
    EXPECT_EQ(profile.m_outputSizes.back().m_width, L"320");
    EXPECT_EQ(profile.m_outputSizes.size(), 4u);
}

TEST(ProfileExchange, SoundReconnectLogAndChoices) {
    CStartupProfile profile;
    SettingsValues panel;
    WindowValues window;
    struct Channel {
        int32_t value;
        int index;
        int32_t written;
    } channels[] = {{1, 0, 1}, {2, 1, 2}, {3, 2, 3}, {4, 0, 1}};
    for (const Channel& c : channels) {
        // The panel index is one less than the stored value. A value without an entry, such as 4,
        // falls to index 0 and is therefore written back as 1.
        profile.m_audioChannels = c.value;
        ProfileExchange::ToPanels(profile, panel, window);
        EXPECT_EQ(panel.channelIndex, c.index);
        ProfileExchange::ToProfile(panel, window, profile);
        EXPECT_EQ(profile.m_audioChannels, c.written);
    }

    struct Reconnect {
        const wchar_t *attempts, *interval;
        bool enabled;
        int panelAttempts, panelInterval;
        const wchar_t *writtenAttempts, *writtenInterval;
    } reconnects[] = {
        {L"", L"", false, -1, 5, L"", L""},
        {L"", L"10", true, -1, 10, L"", L"10"},
        {L"3", L"", true, 3, 5, L"3", L"5"},
        {L"-2", L"-7", true, 0, 0, L"0", L"0"},
        {L"99999999999", L"4", true, 2147483647, 4, L"2147483647", L"4"},
    };
    for (const Reconnect& c : reconnects) {
        CStartupProfile p;
        // The switch is on in every case, yet the first row expects it off: reconnecting counts as
        // enabled only when at least one of the two texts is filled.
        p.m_reconnectEnabled = true;
        p.m_reconnectAttempts.assign(c.attempts);
        p.m_reconnectInterval.assign(c.interval);
        SettingsValues v;
        WindowValues w;
        ProfileExchange::ToPanels(p, v, w);
        EXPECT_EQ(w.reconnectEnabled, c.enabled) << std::wstring(c.attempts).size();
        // Missing attempts show as -1 and a missing interval as 5. Negative texts rise to 0, so
        // "-2" is not mistaken for the -1 of missing attempts, and 99999999999 stops at
        // 2147483647, the largest 32-bit value.
        EXPECT_EQ(w.reconnectAttempts, c.panelAttempts);
        EXPECT_EQ(w.reconnectInterval, c.panelInterval);
        ProfileExchange::ToProfile(v, w, p);
        // Attempts of -1 go back as an empty text. The default interval is written only while
        // reconnecting is on: "5" in the third row, but empty in the first.
        EXPECT_EQ(p.m_reconnectAttempts, c.writtenAttempts);
        EXPECT_EQ(p.m_reconnectInterval, c.writtenInterval);
    }

    for (const wchar_t* level : {L"0", L"abc", L""}) {
        profile.m_logLevel.assign(level);
        // The level decides, not this flag: with 0, an unreadable text or none, logging shows as
        // off, and the flag itself is cleared on the way back.
        profile.m_logEnabled = true;
        ProfileExchange::ToPanels(profile, panel, window);
        EXPECT_FALSE(window.logToFile);
        ProfileExchange::ToProfile(panel, window, profile);
        EXPECT_EQ(profile.m_logLevel, L"0");
        EXPECT_FALSE(profile.m_logEnabled);
    }
    profile.m_logLevel.assign(L"7");
    ProfileExchange::ToPanels(profile, panel, window);
    EXPECT_TRUE(window.logToFile);
    ProfileExchange::ToProfile(panel, window, profile);
    // The panel keeps only on or off, so the original 7 cannot survive; any logging that is on is
    // written as 100.
    EXPECT_EQ(profile.m_logLevel, L"100");

    panel.dropFrames = false;  // the degrade-quality radio
    ProfileExchange::ToProfile(panel, window, profile);
    EXPECT_FALSE(profile.m_dropFramesEnabled);
    // One panel value stands for both radio choices, and writing it must set the two profile flags
    // to opposite states.
    EXPECT_TRUE(profile.m_degradeQualityEnabled);

    // Metadata entries keep their case; of two differing in case the first is kept; the preset's
    // description and the restart interval are left alone.
    profile.m_metadata = {{L"Author", L"me"}, {L"AUTHOR", L"x"}, {L"title", L"Live"}};
    profile.m_presetDescription.assign(L"kept");
    profile.m_restartDays.assign(L"2");
    ProfileExchange::ToPanels(profile, panel, window);
    ProfileExchange::ToProfile(panel, window, profile);
    EXPECT_EQ(profile.m_metadata, (std::list<std::pair<std::wstring, std::wstring>>{{L"Author", L"me"},
                                                                                    {L"title", L"Live"}}));
    EXPECT_EQ(profile.m_presetDescription, L"kept");
    EXPECT_EQ(profile.m_restartDays, L"2");

    struct Format {
        const char16_t* text;
        int32_t number;
    } formats[] = {{u"Mp3", 1}, {u"NellyMoser", 2}, {u"AAC", 3}, {u"HE-AAC", 4}, {u"", 1}};
    for (const Format& f : formats) {
        panel.audioFormat = f.text;
        ProfileExchange::ToProfile(panel, window, profile);
        // The numbers start at 1 in the order of the table, and an empty text is written as 1 too.
        EXPECT_EQ(profile.m_audioFormat, f.number);
    }
    profile.m_audioFormat = 5;
    ProfileExchange::ToPanels(profile, panel, window);
    // A number outside the table leaves the text empty. Saving the panel after that would replace
    // the 5 by 1, as the last row of the table shows.
    EXPECT_EQ(panel.audioFormat, u"");
}

}  // namespace
