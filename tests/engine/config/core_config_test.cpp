// The session configuration record: cleared and default values, what the defaults keep, deep copies.
#include "engine/config/core_config.h"

#include <gtest/gtest.h>

namespace {

using TWCore::tTidewellCoreConfig;

}  // namespace

// Catches: a member left uninitialised or not reset by Clear.
TEST(CoreConfigTest, NewRecordIsCleared) {
    // ApplyDefaults fills the lists, strings and numbers, and the next three lines change fields
    // that the defaults would not prove reset, so Clear starts from a record dirty at several
    // depths.
    tTidewellCoreConfig config;
    config.ApplyDefaults();
    config.videoinfo.cropRect.left = 5;
    config.rtmpinfo.dvr = true;
    config.maxRtmpBufferSize = 100;
    config.Clear();
    // The same checks run on two records: the one Clear has reset, and a new one that shows what
    // the constructor alone leaves. A difference between the two paths fails in one pass of the
    // loop.
    for (const tTidewellCoreConfig* c : {&config, new tTidewellCoreConfig}) {
        EXPECT_FALSE(c->interactive || c->hasVideo || c->hasAudio || c->streamToServer || c->saveToFile);
        EXPECT_TRUE(c->videoinfo.deviceName.empty() && c->videoinfo.encVideoInfo.empty());
        EXPECT_EQ(c->videoinfo.frameRate, 0.0);
        EXPECT_EQ(c->videoinfo.format, 0);
        EXPECT_EQ(c->videoinfo.cropRect.left, 0);
        EXPECT_EQ(c->videoinfo.encoderSettings.h264.level, 0.0f);
        EXPECT_EQ(c->audioinfo.sampleRate, 0);
        EXPECT_TRUE(c->rtmpinfo.connections.empty() && c->metadata.empty() && c->fileNames.empty());
        EXPECT_FALSE(c->rtmpinfo.dvr);
        EXPECT_EQ(c->rtmpinfo.dvrInfo.startRec, 0);
        EXPECT_EQ(c->maxRtmpBufferSize, 0);
        EXPECT_EQ(c->saveFileSettings.maxFileSize, 0u);
        // Only the second record is on the heap. The checks above are EXPECTs, which don't leave
        // the test, so this line is reached even after a failure.
        if (c != &config) delete c;
    }
}

// Catches: defaults that leave extra streams, servers or files behind, or that wipe the crop, DVR and
// expert settings a front end set before.
TEST(CoreConfigTest, DefaultsReplaceListsAndKeepCropDvrAndExpertFields) {
    tTidewellCoreConfig config;
    // Each list starts longer than its default and with other values: three 640x480 entries must
    // become one of 320x240, so defaults that append or only overwrite the first entry fail.
    config.videoinfo.encVideoInfo.assign(3, TWCore::tEncVideoInfo{900, 640, 480});
    config.rtmpinfo.connections.resize(2);
    config.fileNames.assign(2, TWCore::CoreString(L"x.flv"));
    config.metadata.emplace_back(L"k", L"v");
    config.videoinfo.cropRect = {1, 2, 3, 4};
    config.rtmpinfo.dvr = true;
    // The kept fields get values other than the cleared ones (startRec is 0 after Clear), so
    // defaults that wiped them would show.
    config.rtmpinfo.dvrInfo.startRec = -1;
    config.maxRtmpBufferLength = 7;
    config.ApplyDefaults();

    // Audio is off by default, yet its device, volume, rate and bitrate are still filled in, as
    // checked below.
    EXPECT_TRUE(config.interactive && config.hasVideo && !config.hasAudio && config.streamToServer &&
                config.saveToFile);
    // Fatal, because the lines below index entry 0, which an empty list does not have.
    ASSERT_EQ(config.videoinfo.encVideoInfo.size(), 1u);
    EXPECT_EQ(config.videoinfo.encVideoInfo[0].bitrate, 200u);
    EXPECT_EQ(config.videoinfo.encVideoInfo[0].width, 320);
    EXPECT_EQ(config.videoinfo.encVideoInfo[0].height, 240);
    EXPECT_EQ(config.videoinfo.deviceName, L"0");
    EXPECT_EQ(config.videoinfo.frameRate, 15.0);
    EXPECT_EQ(config.videoinfo.format, 1);
    const auto& vp6 = config.videoinfo.encoderSettings.vp6;
    EXPECT_EQ((std::vector<int>{vp6.keyframeFrequency, vp6.quality, vp6.noiseReduction, vp6.datarateWindow,
                                vp6.cpuUsage}),
              (std::vector<int>{4, 2, 0, 2, 3}));
    EXPECT_EQ(config.videoinfo.timecodeinfo.frameInterval, 15);
    EXPECT_EQ(config.videoinfo.timecodeinfo.verticalLineNo, 16);
    EXPECT_EQ(config.audioinfo.deviceName, L"0");
    EXPECT_EQ(config.audioinfo.volume, 75);
    EXPECT_EQ(config.audioinfo.sampleRate, 22050);
    EXPECT_EQ(config.audioinfo.bitrate, 48);
    ASSERT_EQ(config.rtmpinfo.connections.size(), 1u);
    const auto& primary = config.rtmpinfo.connections.front();
    EXPECT_EQ(primary.url, L"rtmp://127.0.0.1/live");
    EXPECT_EQ(primary.name, L"Primary");
    EXPECT_TRUE(primary.authentication.empty());
    EXPECT_EQ(primary.streams, std::vector<TWCore::CoreString>{TWCore::CoreString(L"livestream")});
    EXPECT_EQ(config.fileNames, std::vector<TWCore::CoreString>{TWCore::CoreString(L"sample.flv")});
    EXPECT_TRUE(config.metadata.empty());

    // Set before ApplyDefaults and still there: 4 is the last value of the rectangle {1, 2, 3, 4}.
    EXPECT_EQ(config.videoinfo.cropRect.bottom, 4);
    EXPECT_TRUE(config.rtmpinfo.dvr);
    EXPECT_EQ(config.rtmpinfo.dvrInfo.startRec, -1);
    EXPECT_EQ(config.maxRtmpBufferLength, 7);
}

// Catches: copies that share strings or lists with their source, or lose a flag; a file-size limit
// that does not hold what the validator allows.
TEST(CoreConfigTest, CopiesAreDeep) {
    tTidewellCoreConfig source;
    source.ApplyDefaults();
    source.metadata.emplace_back(L"title", L"show");
    source.saveFileSettings.maxFileSize = 99999;
    // Set after the defaults filled the vp6 group, so the copy must carry both: level 3.1 here and
    // the default cpuUsage of 3.
    source.videoinfo.encoderSettings.h264 = {2, 3.1f, 5};
    tTidewellCoreConfig copy = source;
    // The strings are changed in place, the first one two lists deep, so storage shared with the
    // source would show the new text there.
    copy.rtmpinfo.connections.front().streams[0].assign(L"other");
    copy.metadata[0].second.assign(L"changed");
    copy.fileNames[0].assign(L"changed.flv");
    EXPECT_EQ(source.rtmpinfo.connections.front().streams[0], L"livestream");
    EXPECT_EQ(source.metadata[0].second, L"show");
    EXPECT_EQ(source.fileNames[0], L"sample.flv");
    EXPECT_TRUE(copy.interactive && copy.streamToServer);
    // 99999 does not fit in 16 bits: a field that narrow would hold 34463.
    EXPECT_EQ(copy.saveFileSettings.maxFileSize, 99999u);
    // Both encoder views are kept side by side.
    EXPECT_EQ(copy.videoinfo.encoderSettings.h264.level, 3.1f);
    EXPECT_EQ(copy.videoinfo.encoderSettings.vp6.cpuUsage, 3);
}
