// The expert configuration: reading, its defaults and failures, the buffer-control switch, and the
// normalisation the front ends run once after reading.
#include "settings/config_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/config_validator.h"
#include "settings/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using WS = CConfigProfile::WString;

// Copies the prefixes in the order they are kept, so one comparison checks content, order and
// repeats together.
std::vector<std::wstring> Prefixes(const CConfigProfile& c) {
    return {c.m_allowedPrefixes.begin(), c.m_allowedPrefixes.end()};
}

class ConfigTest : public TempFolderTest {
protected:
    fs::path path() const { return dir / "config.xml"; }
    // Hands back the result of Read unchecked, so a test can expect failure as well as success.
    // The caller supplies the record, which lets one record go through several reads.
    HRESULT ReadText(CConfigProfile& config, const std::string& text) {
        settings_test::Put(path(), text);
        return config.Read(WS(path().wstring()));
    }

};

}  // namespace

// Catches: defaults lost on a missing or foreign file, a broken file read as good, loose booleans,
// prefixes that lose the built-in ones, keep their case or repeat.
TEST_F(ConfigTest, ReadingTable) {
    // One record serves every read in this test, so a value left over from an earlier document
    // would show up in a later check.
    CConfigProfile c;
    // A missing file is not an error: the result is S_OK and the defaults stand. Only m_loaded
    // tells a caller that nothing was read.
    EXPECT_EQ(c.Read(WS((path().wstring() + L".missing"))), S_OK);
    EXPECT_FALSE(c.m_loaded);
    EXPECT_EQ(c.m_dvSyncLowerThreshold, L"-700");
    EXPECT_EQ(c.m_dvSyncUpperThreshold, L"-100");
    EXPECT_EQ(Prefixes(c), (std::vector<std::wstring>{L"flv", L"mp4", L"raw"}));
    // An empty path fails, unlike a path to a file that does not exist.
    EXPECT_EQ(c.Read(WS(L"")), E_FAIL);

    // Well-formed XML under another root also gives S_OK, but its filler block must not be taken
    // over.
    EXPECT_EQ(ReadText(c, "<other_config><filler><duration>5</duration></filler></other_config>"), S_OK);
    EXPECT_FALSE(c.m_loaded || c.m_fillerConfigured);
    // The root is never closed. The filler block before the error is complete, yet none of it may
    // reach the record.
    EXPECT_EQ(ReadText(c, "<halvane_config><filler><duration>5</duration></filler>"), E_FAIL);
    EXPECT_FALSE(c.m_loaded || c.m_fillerConfigured);

    ASSERT_EQ(ReadText(c, R"(<halvane_config>
        <filler><duration>250</duration></filler>
        <filler><duration>999</duration></filler>
        <mbrconfig><maxstreams>12</maxstreams>
            <streamsynchronization><enable>true</enable>
                <referencetime><month>5</month><year>2010</year></referencetime>
            </streamsynchronization>
        </mbrconfig>
        <rtmpconfig>
            <rtmpbuffercontrol><enable>TRUE</enable><maxrtmpbuffersize>512</maxrtmpbuffersize>
                <maxrtmpbufferlength>8</maxrtmpbufferlength></rtmpbuffercontrol>
            <rtmpconnectiontimeout><value>30</value></rtmpconnectiontimeout>
        </rtmpconfig>
        <dvsyncfeature><enable>true</enable><thresholds><upper>-50</upper></thresholds></dvsyncfeature>
        <allowedprefixes><prefix>MP4</prefix><prefix>Live</prefix><PREFIX>live</PREFIX><prefix></prefix>
            <prefixes>other</prefixes><prefix></prefix></allowedprefixes>
        <logs><enable>true</enable></logs>
    </halvane_config>)"),
              S_OK);
    EXPECT_TRUE(c.m_loaded);
    // Of two filler blocks the first counts: 250 is kept and 999 ignored.
    EXPECT_EQ(c.m_fillerDuration, L"250");
    EXPECT_TRUE(c.m_mbrConfigured && c.m_maxStreamsConfigured && c.m_streamSyncConfigured && c.m_streamSyncEnabled);
    EXPECT_EQ(c.m_maxStreams, L"12");
    EXPECT_TRUE(c.m_referenceTimeConfigured);
    EXPECT_EQ(c.m_referenceMonth, L"5");
    EXPECT_EQ(c.m_referenceYear, L"2010");
    EXPECT_TRUE(c.m_rtmpConfigured && c.m_bufferControlConfigured);
    EXPECT_FALSE(c.m_bufferControlEnabled);  // "TRUE" is not "true"
    EXPECT_FALSE(c.RtmpBufferControlOn());
    // The limits are stored even though the switch is off, so their presence says nothing about
    // buffer control being active.
    EXPECT_EQ(c.m_maxRtmpBufferSize, L"512");
    EXPECT_EQ(c.m_maxRtmpBufferLength, L"8");
    EXPECT_TRUE(c.m_connectionTimeoutConfigured);
    EXPECT_EQ(c.m_connectionTimeout, L"30");
    EXPECT_TRUE(c.m_dvSyncEnabled);
    // A thresholds block replaces both defaults: the absent lower value becomes empty text and
    // does not stay at -700.
    EXPECT_EQ(c.m_dvSyncLowerThreshold, L"");  // thresholds without lower
    EXPECT_EQ(c.m_dvSyncUpperThreshold, L"-50");
    // The built-in three come first. "MP4" becomes "mp4" and is dropped as a repeat, "Live" is
    // added in lower case, and the second "live" adds nothing. The empty prefix is kept once, and
    // the "prefixes" element is ignored.
    EXPECT_EQ(Prefixes(c), (std::vector<std::wstring>{L"flv", L"mp4", L"raw", L"live", L""}));

    // The buffer-control switch is the block and its enable value together.
    ASSERT_EQ(ReadText(c, "<halvane_config><rtmpconfig><rtmpbuffercontrol><enable>true</enable>"
                          "</rtmpbuffercontrol></rtmpconfig></halvane_config>"),
              S_OK);
    EXPECT_TRUE(c.RtmpBufferControlOn());
    ASSERT_EQ(ReadText(c, "<halvane_config><rtmpconfig><rtmpbuffercontrol><enable>false</enable>"
                          "</rtmpbuffercontrol></rtmpconfig></halvane_config>"),
              S_OK);
    EXPECT_FALSE(c.RtmpBufferControlOn());
    // The large document above set this flag and the last one has no reference time, so a read
    // must clear what an earlier read found.
    EXPECT_FALSE(c.m_referenceTimeConfigured);
}

// Catches: a filler switched on by a bad value, divided twice by a second run, a stream limit of 0,
// and an unread record changed.
TEST_F(ConfigTest, Normalisation) {
    // Only a positive number leaves the filler on, and its text is then divided by 1000 with six
    // decimals: "250" becomes "0.250000". Rejected texts stay as they were, and only the flag is
    // cleared.
    struct Filler {
        const char* duration;
        bool on;
        const wchar_t* text;
    } fillers[] = {{"250", true, L"0.250000"}, {"500", true, L"0.500000"}, {"0", false, L"0"},
                   {"-5", false, L"-5"},       {"abc", false, L"abc"}};
    for (const Filler& f : fillers) {
        CConfigProfile c;
        ASSERT_EQ(ReadText(c, std::string("<halvane_config><filler><duration>") + f.duration +
                                  "</duration></filler></halvane_config>"),
                  S_OK);
        // The validator works on the record through the pointer, so the results are checked in c
        // itself.
        CConfigValidator validator(&c);
        EXPECT_EQ(validator.ValidateProfile(kValidateFix), 0);
        EXPECT_EQ(c.m_fillerConfigured, f.on) << f.duration;
        EXPECT_EQ(c.m_fillerDuration, f.text) << f.duration;
        // A new validator runs on the same record, so the protection cannot rest in the first
        // validator object. Dividing again would turn 0.250000 into 0.000250.
        EXPECT_EQ(CConfigValidator(&c).ValidateProfile(kValidateFix), 0);  // a second run changes nothing
        EXPECT_EQ(c.m_fillerDuration, f.text) << f.duration;
    }
    // Zero, negative, empty and absent limits all become 3, and a usable one such as 12 is kept. A
    // number too large for a 32-bit int is held at its maximum, 2147483647.
    struct Streams {
        const char* element;
        const wchar_t* text;
    } streams[] = {{"<maxstreams>0</maxstreams>", L"3"},
                   {"<maxstreams>-2</maxstreams>", L"3"},
                   {"<maxstreams></maxstreams>", L"3"},
                   {"", L"3"},
                   {"<maxstreams>12</maxstreams>", L"12"},
                   {"<maxstreams>99999999999999999999</maxstreams>", L"2147483647"}};
    for (const Streams& s : streams) {
        CConfigProfile c;
        ASSERT_EQ(ReadText(c, std::string("<halvane_config><mbrconfig>") + s.element + "</mbrconfig></halvane_config>"),
                  S_OK);
        // This table runs in strict mode, where bad limits are still corrected and the result is
        // still 0.
        EXPECT_EQ(CConfigValidator(&c).ValidateProfile(kValidateStrict), 0);
        EXPECT_EQ(c.m_maxStreams, s.text) << s.element;
    }

    // The fields are filled by hand without a Read. The validator must answer 1 and leave them
    // alone: "250" is not divided and the empty prefix list is not refilled.
    CConfigProfile unread;
    unread.m_fillerConfigured = true;
    unread.m_fillerDuration.assign(L"250");
    unread.m_allowedPrefixes.clear();
    EXPECT_EQ(CConfigValidator(&unread).ValidateProfile(kValidateFix), 1);
    EXPECT_EQ(unread.m_fillerDuration, L"250");
    EXPECT_TRUE(unread.m_allowedPrefixes.empty());

    // The counterpart to the unread record: an empty root element counts as read, so here the
    // cleared prefix list gets the built-in three back.
    CConfigProfile emptied;
    ASSERT_EQ(ReadText(emptied, "<halvane_config/>"), S_OK);
    emptied.m_allowedPrefixes.clear();
    EXPECT_EQ(CConfigValidator(&emptied).ValidateProfile(kValidateFix), 0);
    EXPECT_EQ(Prefixes(emptied), (std::vector<std::wstring>{L"flv", L"mp4", L"raw"}));
}
