// The profile validator's messages, each text in one place. A short text is what strict mode notes
// before it fails; the long one names the value fix mode put in place. Texts the profile or a
// device can add to are either joined in front of a name (ending in a blank or "i.e. ") or printf
// formats whose only text argument is a "%ls"; no outside text is ever used as a format.
//
// Users' scripts and the tests match these texts as they stand: a spelling or spacing that looks
// odd is part of the message, and mending it would break every match.
#pragma once

namespace ValidatorText {

// ---- document version ----
inline constexpr const wchar_t* kUnidentifiedVersion = L"Unidentified Profile Version";

// ---- text lengths: "%ls" is the tag, "%d" the greatest length ----
inline constexpr const wchar_t* kTextTooLong = L"Value provided for %ls tag is too long. It may hold at most %d characters.";
// Takes the same arguments in the same order as kTextTooLong, a wide string and then an int, so
// one call can serve both modes with just the format swapped. "%ls" means a wide string in the
// narrow and the wide printf families alike, while a plain "%s" changes meaning between them; keep
// the "l" when editing.
inline constexpr const wchar_t* kTextTooLongFix =
    L"Value provided for %ls tag is too long. It may hold at most %d characters. Cutting it to that length.";

// ---- video device ----
inline constexpr const wchar_t* kNoVideoDevice = L"No video device specified in profile.";
// Unfinished until a device name is added, so the blank at the end must stay. With a device called
// Cam the joined text reads "...specified in profile. Changing to device Cam".
inline constexpr const wchar_t* kNoVideoDeviceChanging = L"No video device specified in profile. Changing to device ";
// For a profile that names no device on a system that has none to offer. It ends with the outcome,
// no video, because there is no replacement to name; kNoVideoDeviceChanging is the wording when
// one was found.
inline constexpr const wchar_t* kNoVideoDeviceNoneDetected =
    L"No video device specified in profile, and no other video device detected on the system. Please check if the "
    L"video devices are connected properly and are not being used by any other application. No video will be encoded.";
// The number goes in as text, followed by one of the endings below: index 2 with kDeviceBusy gives
// "Video device in profile with index 2 is busy or not connected to the system."
inline constexpr const wchar_t* kVideoDeviceIndex = L"Video device in profile with index ";
// The same opening for a device known by name. This text is also the beginning of
// kVideoDeviceIndex, so a search for it finds both kinds of message; a test that must tell them
// apart has to look at what follows.
inline constexpr const wchar_t* kVideoDeviceNamed = L"Video device in profile ";
// Unlike kNoVideoDeviceNoneDetected, this one says nothing about the profile leaving the device
// out. The two constant names are close, so check which case is meant before using either.
inline constexpr const wchar_t* kNoVideoDeviceDetected =
    L"No video device detected on the system. Please check if the video devices are connected properly and are not "
    L"being used by any other application. No video will be encoded.";

// ---- sound device ----
inline constexpr const wchar_t* kNoAudioDevice = L"No audio device specified in profile.";
// Sound twin of kNoVideoDeviceChanging; the replacement device's name follows the closing blank.
inline constexpr const wchar_t* kNoAudioDeviceChanging = L"No audio device specified in profile. Changing to device ";
// The profile names no sound device and none was found either. The consequence concerns sound
// alone: the text says no audio will be encoded and makes no statement about video.
inline constexpr const wchar_t* kNoAudioDeviceNoneDetected =
    L"No audio device specified in profile, and no other audio device detected on the system. Please check if the "
    L"audio devices are connected properly and are not being used by any other application. No audio will be encoded.";
// Takes the index as text and then a device ending. The endings are shared with the video texts,
// so they must not mention video or audio themselves.
inline constexpr const wchar_t* kAudioDeviceIndex = L"Audio device in profile with index ";
// Followed by the device's name as it stands: this piece ends in a blank and the endings begin
// with one, so a name padded by the caller would leave double blanks in the message.
inline constexpr const wchar_t* kAudioDeviceNamed = L"Audio device in profile ";
// Complete as it stands, with nothing to join. It reports that the system has no sound device,
// whatever the profile asked for.
inline constexpr const wchar_t* kNoAudioDeviceDetected =
    L"No audio device detected on the system. Please check if the audio devices are connected properly and are not "
    L"being used by any other application. No audio will be encoded.";

// Device endings, after the device text.
inline constexpr const wchar_t* kDeviceBusy = L" is busy or not connected to the system.";
// Joins two names into one message: the device from the profile goes before it, the replacement
// after it. For A replaced by B: "Video device in profile A is busy or not connected to the
// system. Changing to device B".
inline constexpr const wchar_t* kDeviceBusyChanging = L" is busy or not connected to the system. Changing to device ";
// Can close a joined sentence whose last piece is a name, since the pieces ending in "Changing to
// device " carry no stop of their own.
inline constexpr const wchar_t* kFullStop = L".";

// ---- capture size ----
inline constexpr const wchar_t* kSizeBad = L"Values provided for video height and width are either empty or incorrect";
// The 320x240 is part of the text and not an argument. A change to the default size in the code
// has to be made here too, or the log would report a size that was not used. The same holds for
// the other defaults spelled out in these texts.
inline constexpr const wchar_t* kSizeBadFix =
    L"Values provided for video height and width are either empty or incorrect. Setting them to default values of "
    L"320x240";
// Strict wording for a width with a fraction. It does not show the value, whereas the fix wording
// ends with the whole number put in place.
inline constexpr const wchar_t* kWidthDecimal = L"Decimal value provided for video width. Expected Integer type.";
// Expects the truncated number as text at the end: a width of 640.7 gives "...integer value i.e.
// 640". Truncating drops the fraction and does not round, so 640.9 gives 640 as well.
inline constexpr const wchar_t* kWidthDecimalFix =
    L"Decimal value provided for video width. Truncating to its integer value i.e. ";
inline constexpr const wchar_t* kHeightDecimal = L"Decimal value provided for video height. Expected Integer type.";
// Built like kWidthDecimalFix. Width and height have separate texts, so a profile with fractions
// in both can get one message for each.
inline constexpr const wchar_t* kHeightDecimalFix =
    L"Decimal value provided for video height. Truncating to its integer value i.e. ";
// Concerns what the device offers and not a value in the profile, so there is no fix wording
// beside it that names a replacement.
inline constexpr const wchar_t* kDeviceNoSizes = L"Error: The video size provided by the device not supported.";
// Both sizes are passed as wide strings, not numbers, so the message can show them just as the
// caller holds them. Passing an int for "%ls" would be read as a pointer, which is undefined
// behaviour.
inline constexpr const wchar_t* kSizeUnsupported = L"Video frame size %ls x %ls is not supported by video device.";
// Mixes argument types: two wide strings for the rejected size, then two ints for the size chosen.
// With "330", "250", 320 and 240 it reads "330 x 250 is not supported ... size 320x240."
inline constexpr const wchar_t* kSizeUnsupportedFix =
    L"Video frame size %ls x %ls is not supported by video device. Halvane will use the nearest supported video frame "
    L"size %dx%d.";

// ---- video format ----
inline constexpr const wchar_t* kVideoFormatBad = L"The specified video format is not valid.";
// The replacement format is named in the text, so this wording fits only a repair that really sets
// VP6.
inline constexpr const wchar_t* kVideoFormatBadFix =
    L"The specified video format is not valid. Using the video format VP6.";

// ---- frame rate ----
inline constexpr const wchar_t* kFrameRateBad = L"Value provided for video framerate is either empty or incorrect";
// Here the default rate of 15 is written into the text, while kFrameRateZeroFix receives its
// default as an argument. A new default therefore needs an edit here but not there.
inline constexpr const wchar_t* kFrameRateBadFix =
    L"Value provided for video framerate is either empty or incorrect. Setting it to default values of 15";
// Like kDeviceNoSizes, this is about the rates the device reports, and it has no fix partner.
inline constexpr const wchar_t* kDeviceNoFrameRates = L"Error: The video frame rate provided by the device not supported.";
// Needs a double. The width of 2 in "%2.2f" never pads, because two decimals already take at least
// four characters: 5 prints as "5.00" and 29.97 as "29.97".
inline constexpr const wchar_t* kFrameRateUnsupported = L"Video frame rate %2.2f is not supported by video device.";
// The rejected rate comes first and the replacement second. Both are doubles, so swapping them
// compiles without a warning and reverses the meaning of the message.
inline constexpr const wchar_t* kFrameRateUnsupportedFix =
    L"Video frame rate %2.2f is not supported by video device. Halvane will use the nearest supported frame rate "
    L"%2.2f.";
inline constexpr const wchar_t* kFrameRateZero = L"Invalid video frame rate %.2f in profile.";
// Two doubles, the bad rate and then the default. "%.2f" and "%2.2f" print alike for these values:
// 0 and 15 give "Invalid video frame rate 0.00 in profile. Using default frame rate 15.00."
inline constexpr const wchar_t* kFrameRateZeroFix = L"Invalid video frame rate %.2f in profile. Using default frame rate %2.2f.";

// ---- crop ----
struct tCropTexts {
    // Strict and fix wordings alternate through the struct. The tables below fill it by position
    // and all the members have one type, so reordering members or texts compiles cleanly and
    // attaches the wrong message to a fault.
    const wchar_t* bad;
    const wchar_t* badFix;
    // A fraction has its own pair because its repair differs: the whole part is kept, while an
    // empty or unreadable value falls back to 0.
    const wchar_t* decimal;
    const wchar_t* decimalFix;  // then the truncated value
    // Compares one side with the whole picture. Whether the two sides together leave enough
    // picture is covered by kCropWidth and kCropHeight.
    const wchar_t* tooLarge;
    const wchar_t* tooLargeFix;
};
// Left is measured against the video width. As worded, a value equal to the width is not "greater
// than" it, and so is a matter for the crop window texts instead.
inline constexpr tCropTexts kCropLeft = {
    L"Value provided for CropLeft tag is either empty or incorrect",
    L"Value provided for CropLeft tag is either empty or incorrect. Setting it to default value of 0",
    L"Decimal value provided for CropLeft tag. Expected Integer type.",
    L"Decimal value provided for CropLeft tag. Truncating to its integer value i.e. ",
    L"Value of CropLeft tag cannot be greater than the width of video.",
    L"Value of CropLeft tag cannot be greater than the width of video. Setting it to default value of 0",
};
// A value that is too large is reset to 0, not cut down to the width, so the repair removes the
// crop on this side altogether.
inline constexpr tCropTexts kCropRight = {
    L"Value provided for CropRight tag is either empty or incorrect",
    L"Value provided for CropRight tag is either empty or incorrect. Setting it to default value of 0",
    L"Decimal value provided for CropRight tag. Expected Integer type.",
    L"Decimal value provided for CropRight tag. Truncating to its integer value i.e. ",
    L"Value of CropRight tag cannot be greater than the width of video.",
    L"Value of CropRight tag cannot be greater than the width of video. Setting it to default value of 0",
};
// Measured against the height. The four crop tables are written out in full because they cannot
// come from one pattern with the tag filled in: the strict fraction text here, for one, lacks the
// word "tag" that the other three have.
inline constexpr tCropTexts kCropTop = {
    L"Value provided for CropTop tag is either empty or incorrect",
    L"Value provided for CropTop tag is either empty or incorrect. Setting it to default value of 0",
    L"Decimal value provided for CropTop. Expected Integer type.",
    L"Decimal value provided for CropTop tag. Truncating to its integer value i.e. ",
    L"Value of CropTop tag cannot be greater than the height of video.",
    L"Value of CropTop tag cannot be greater than the height of video. Setting it to default value of 0",
};
// Also measured against the height, as CropTop is. An 8.6 here would be reported with "8" joined
// to the fourth text.
inline constexpr tCropTexts kCropBottom = {
    L"Value provided for CropBottom tag is either empty or incorrect",
    L"Value provided for CropBottom tag is either empty or incorrect. Setting it to default value of 0",
    L"Decimal value provided for CropBottom tag. Expected Integer type.",
    L"Decimal value provided for CropBottom tag. Truncating to its integer value i.e. ",
    L"Value of CropBottom tag cannot be greater than the height of video.",
    L"Value of CropBottom tag cannot be greater than the height of video. Setting it to default value of 0",
};
// Judges both sides together. As worded, a picture 320 wide with 150 cut on the left and 100 on
// the right leaves 70, which is under 80; with 150 and 90 it leaves exactly 80, which is allowed.
inline constexpr const wchar_t* kCropWidth =
    L"Values provided for CropLeft and CropRight tags are invalid. The width of the crop window must be at least 80 "
    L"pixels.";
// Resets both sides, even if just one of them is large, because the fault lies in their sum and
// the text does not blame either.
inline constexpr const wchar_t* kCropWidthFix =
    L"Values provided for CropLeft and CropRight tags are invalid. The width of the crop window must be at least 80 "
    L"pixels. Setting CropLeft and CropRight tags to 0";
// The vertical counterpart with a minimum of 60. A picture 240 high with 100 and 90 cut off leaves
// 50 and falls under it.
inline constexpr const wchar_t* kCropHeight =
    L"Values provided for CropTop and CropBottom tag are invalid. The height of the crop window must be at least 60 "
    L"pixels.";
// As with the width, both values go to 0 together. The 60 and the 80 are literal text, so a change
// to either limit in the code must be repeated in the strict and the fix wording.
inline constexpr const wchar_t* kCropHeightFix =
    L"Values provided for CropTop and CropBottom tag are invalid. The height of the crop window must be at least 60 "
    L"pixels. Setting CropTop and CropBottom tags to 0";

// A number that must be whole: empty or no number, then a fraction.
struct tNumberTexts {
    // Range faults have no place in this struct. Where a number also has a supported set, as the
    // sample rate does, that message is a separate constant with its own arguments.
    const wchar_t* bad;
    const wchar_t* badFix;
    const wchar_t* decimal;
    // Ends in a blank in the tables below, ready for the number. 44100.5 as a sample rate gives
    // "...integer value i.e. 44100".
    const wchar_t* decimalFix;  // then the truncated value
};

// ---- advanced encoder settings ----
struct tSettingTexts {
    // For settings picked from a list or replaced as a whole. There is no fraction pair, so a
    // value such as 2.5 has no wording of its own and can be reported only as not valid.
    const wchar_t* bad;
    const wchar_t* badFix;
};
// Has no fix partner and names no replacement: the complaint is that the value is present at all,
// not that it is wrong.
inline constexpr const wchar_t* kNoKeyframeExpected = L"No keyframe frequncy expected for this profile";
inline constexpr tSettingTexts kH264Profile = {
    L"The specified H.264 Encoder profile is not valid.",
    L"The specified H.264 Encoder profile is not valid. Halvane will use the Baseline profile.",
};
// The 3.1 is the fallback for a level that is not valid. A valid level that is too low for the
// chosen video is another fault, reported by kLevelTooLow and its fix texts.
inline constexpr tSettingTexts kH264Level = {
    L"The specified H.264 Encoder level is not valid.",
    L"The specified H.264 Encoder level is not valid. Halvane will use level 3.1",
};
// The H.264 and VP6 key frame texts both promise 5 seconds, but they are separate constants; if
// the two defaults ever differ, edit just the one concerned.
inline constexpr tSettingTexts kH264Keyframe = {
    L"The specified H.264 Encoder key frame frequency is not valid.",
    L"The specified H.264 Encoder key frame frequency is not valid. Halvane will use the default key frame frequency "
    L"of 5 seconds.",
};
inline constexpr tSettingTexts kVP6Keyframe = {
    L"The specified VP6 Encoder key frame frequency is not valid.",
    L"The specified VP6 Encoder key frame frequency is not valid. Halvane will use the default key frame frequency of "
    L"5 seconds.",
};
// The fallback is given by its descriptive wording, not by a stored value. The hyphen belongs to
// the setting's own text and does not mark a joining point.
inline constexpr tSettingTexts kVP6Quality = {
    L"The specified VP6 Encoder quality is not valid.",
    L"The specified VP6 Encoder quality is not valid. Halvane will use the default quality setting, Good Quality - "
    L"Good Framerate.",
};
inline constexpr tSettingTexts kVP6NoiseReduction = {
    L"The specified VP6 Encoder noise reduction is not valid.",
    L"The specified VP6 Encoder noise reduction is not valid. Halvane will use the default noise reduction setting, "
    L"None.",
};
// The default named here must stay the one the repair applies, since the message does not take it
// as an argument.
inline constexpr tSettingTexts kVP6DatarateWindow = {
    L"The specified VP6 Encoder data rate window is not valid.",
    L"The specified VP6 Encoder data rate window is not valid. Halvane will use the default data rate window setting, "
    L"Medium",
};
inline constexpr tSettingTexts kVP6CPUUsage = {
    L"The specified VP6 Encoder CPU usages is not valid.",
    L"The specified VP6 Encoder CPU usages is not valid. Halvane will use the default CPU usage setting, Dedicated.",
};

// ---- video bit rates ----
inline constexpr const wchar_t* kNoBitrates =
    L"No value provided for video bitrates in profile. Please provide upto %u video bitrates separated by a semicolon "
    L"in the profile";
// One unsigned argument, the greatest number of rates. The 500 Kbps is fixed text, as it is in
// kBitrateBadFix, so both need editing if that default moves.
inline constexpr const wchar_t* kNoBitratesFix =
    L"No value provided for video bitrates in profile. Please provide upto %u video bitrates separated by a semicolon "
    L"in the profile. Selecting one video bitrate as 500 Kbps";
// The same limit has to be passed twice, since the text prints it in two places. With 3 and 3 it
// reads "supports upto 3 bitrates. Please provide upto 3 video bitrates". Passing it once leaves
// the second "%u" without an argument, which is undefined behaviour.
inline constexpr const wchar_t* kTooManyBitrates =
    L"KAZE supports upto %u bitrates. Please provide upto %u video bitrates separated by a semicolon in the profile";
// Also needs the limit twice. The repair keeps the rates up to the limit and drops the remaining
// ones; the message does not list what was dropped.
inline constexpr const wchar_t* kTooManyBitratesFix =
    L"KAZE supports upto %u bitrates. Please provide upto %u video bitrates separated by a semicolon in the profile. "
    L"Removing remaining bitrates";
inline constexpr const wchar_t* kBitrateBad =
    L"Value provided for video bit rate at index %d is either empty or incorrect. Please provide bitrates separated "
    L"by a semicolon in the profile.";
// The index is what tells entries apart, as the bad text itself is not shown. The other entries in
// the list are not touched by this wording.
inline constexpr const wchar_t* kBitrateBadFix =
    L"Value provided for video bit rate at index %d is either empty or incorrect. Please provide bitrates separated "
    L"by a semicolon in the profile. Setting it to default value of 500 Kbps";
inline constexpr const wchar_t* kBitrateDecimal =
    L"Decimal value provided for video bit rate at index %d. Expected Integer type.";
// Both a format and an opening piece, so the order matters: fill in the index first, then add the
// number. For index 2 and a value of 500.7 the result is "...at index 2. Truncating to its integer
// value i.e. 500".
inline constexpr const wchar_t* kBitrateDecimalFix =
    L"Decimal value provided for video bit rate at index %d. Truncating to its integer value i.e. ";
// The rate comes before the index, the reverse of what one might expect from the other bit rate
// texts, which take the index alone. Both are ints, so the compiler cannot notice a swap.
inline constexpr const wchar_t* kBitrateRange = L"The video bit rate %d Kbps at index %d is not supported.";
// Three ints: the rejected rate, the index, the default. With 9000, 2 and 500 it reads "The video
// bit rate 9000 Kbps at index 2 is not supported. Using default bit rate 500 Kbps."
inline constexpr const wchar_t* kBitrateRangeFix =
    L"The video bit rate %d Kbps at index %d is not supported. Using default bit rate %d Kbps.";

// ---- output sizes ----
inline constexpr const wchar_t* kNoOutputSizeExpected = L"No output size expected for this profile.";
inline constexpr const wchar_t* kOneBitrateExpected = L"Only one bitrate expected for this profile.";
// Extra entries are removed and one is kept. The text does not say which rate remains.
inline constexpr const wchar_t* kOneBitrateExpectedFix = L"Only one output bitrate expected for this profile. Removing extra entries";
inline constexpr const wchar_t* kSizeCount =
    L"The number of output sizes provided must be equal to number of bit rates at which stream is encoded.";
// Too many and too few sizes share the strict text kSizeCount but part ways here, because extra
// entries can simply be dropped.
inline constexpr const wchar_t* kSizeCountExtraFix =
    L"The number of Output sizes provided must be equal to number of bit rates at which stream is encoded. Removing "
    L"extra entries for output sizes.";
// For too few sizes. It differs from kSizeCount by nothing but the capital in "Output", so a
// comparison that ignores case cannot tell the two messages apart.
inline constexpr const wchar_t* kSizeCountMissingFix =
    L"The number of Output sizes provided must be equal to number of bit rates at which stream is encoded.";
inline constexpr const wchar_t* kOutputSizeBad =
    L"Value provided for output video size at index %d is either empty or incorrect. Please provide output video "
    L"size/sizes list separated by a semicolon in the profile.";
// The replacement is the input video size, which varies from profile to profile, so the text
// describes it instead of giving numbers.
inline constexpr const wchar_t* kOutputSizeBadFix =
    L"Value provided for output video size at index %d is either empty or incorrect. Please provide output video "
    L"size/sizes list separated by a semicolon in the profile. Setting output video size same as input video size.";
inline constexpr const wchar_t* kOutputSizeDecimal =
    L"Decimal value provided for output video size at index %d. Expected Integer type.";
// A whole sentence that ends in a full stop: nothing is joined to it, unlike kBitrateDecimalFix. A
// size has two parts, and the text does not say which of them had the fraction.
inline constexpr const wchar_t* kOutputSizeDecimalFix =
    L"Decimal value provided for output video size at index %d. Truncating it to integer value.";
inline constexpr const wchar_t* kOutputSizeOdd =
    L"Invalid output video size. Odd values of video height and width are not supported.";
// Takes no index and no numbers, so with several sizes in the list this message alone does not
// show which entry was changed.
inline constexpr const wchar_t* kOutputSizeOddFix =
    L"Invalid output video size. Odd values of video height and width are not supported. Taking nearest even values.";
// Width and height are checked separately against 80 to 1920 and 60 to 1080. As worded, 1920x50 is
// out of range through its height alone, and 80x60 itself is accepted.
inline constexpr const wchar_t* kOutputSizeRange =
    L"Out of range output video size. One or more output video width and height are out of range. Please provide "
    L"video size in range 80x60 to 1920x1080.";
inline constexpr const wchar_t* kOutputSizeRangeFix =
    L"Out of range output video size. One or more output video width and height are out of range. Taking default "
    L"values of width and height.";

// ---- deinterlace ----
inline constexpr const wchar_t* kDeinterlace = L"Deinterlace is not supported for selected video size.";
// The repair gives up deinterlacing and keeps the video size, although the fault is in the
// combination of the two.
inline constexpr const wchar_t* kDeinterlaceFix =
    L"Deinterlace is not supported for selected video size. Proceeding without deinterlace.";

// ---- H.264 level ----
inline constexpr const wchar_t* kLevelTooLow =
    L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 level.";
// Level 1b needs a text of its own because it is not a number: the "%.1f" in kLevelTooLowFix could
// not print the letter.
inline constexpr const wchar_t* kLevelTooLowFix1b =
    L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 level. "
    L"Halvane will use the nearest H.264 level 1b that supports the specified combination.";
// Needs a double; an int argument would be undefined behaviour. One decimal is always printed, so
// 3.1 gives "3.1" and 4 gives "4.0".
inline constexpr const wchar_t* kLevelTooLowFix =
    L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 level. "
    L"Halvane will use the nearest H.264 level %.1f that supports the specified combination.";

// ---- timecode ----
inline constexpr const wchar_t* kTimecodeNoSource =
    L"Neither System Timecode nor Device Timecode is enabled, which is invalid. Enable at least one of them.";
// With no source enabled the repair turns the whole feature off and does not choose one of the two
// sources for the user.
inline constexpr const wchar_t* kTimecodeNoSourceFix =
    L"Neither System Timecode nor Device Timecode is enabled, which is invalid. Disabling Timecode feature.";

// A whole number in a range, with its repairs (timecode interval and vertical line).
struct tRangeTexts {
    // Filled by position like the other tables. With eleven members of one type, a text added or
    // left out in the middle shifts those after it without a compile error, and missing texts at
    // the end become null pointers.
    const wchar_t* bad;
    const wchar_t* badFix;
    // Strict mode has this one text for a fraction, whatever the truncated number would be. The
    // range is distinguished only in the fix texts that follow.
    const wchar_t* decimal;
    // Used when the whole part is still out of range. An interval of 45.7 gives "...i.e. " + "45"
    // + ", it exceeds the maximum value of 30. Setting it to maximum value of 30"; 0.5 takes "0"
    // and the other ending.
    const wchar_t* decimalRangeFix;    // + truncated text + one of the two endings below
    // Both endings begin with a comma, so the number before them must have no blank after it.
    const wchar_t* decimalAboveEnding;
    const wchar_t* decimalBelowEnding;
    // For a fraction whose whole part is in range: an interval of 12.9 ends in "12", and 30.9
    // becomes 30 and belongs here too, not under the maximum texts.
    const wchar_t* decimalFix;         // + truncated text
    // From here on the value was whole to begin with. These texts are complete and take no number.
    const wchar_t* above;
    const wchar_t* aboveFix;
    const wchar_t* below;
    const wchar_t* belowFix;
};
// The range is 1 to 30 and the default 15. An empty value gets the default, but a number outside
// the range moves to the nearer limit: 45 becomes 30, not 15.
inline constexpr tRangeTexts kTimecodeInterval = {
    L"Value provided for Timecode Frame Interval is empty or incorrect",
    L"Value provided for Timecode Frame Interval is empty or incorrect. Setting it to a default value of 15",
    L"Decimal value provided for Timecode Frame Interval. Expected Integer type.",
    L"Decimal value provided for Timecode Frame Interval. On truncating to its integer value, i.e. ",
    L", it exceeds the maximum value of 30. Setting it to maximum value of 30",
    L", it becomes less than the minimum value of 1. Setting it to minimum value of 1",
    L"Decimal value provided for Timecode Frame Interval. Truncating to its integer value, i.e. ",
    L"Value provided for Timecode Frame Interval cannot exceed the maximum value of 30, hence invalid",
    L"Value provided for Timecode Frame Interval cannot exceed the maximum value of 30. Setting it to maximum value of "
    L"30",
    L"Value provided for Timecode Frame Interval must be greater than or equal to 1",
    L"Value provided for Timecode Frame Interval must be greater than or equal to 1. Setting it to minimum value of 1",
};
// The range is 11 to 20 and the default 16. As 10.9 truncates to 10, it takes the minimum ending
// and becomes 11; 20.9 truncates to 20 and stays in range.
inline constexpr tRangeTexts kVerticalLine = {
    L"Value provided for Timecode Vertical Line Number is empty or incorrect",
    L"Value provided for Timecode Vertical Line Number is empty or incorrect. Setting it to a default value of 16",
    L"Decimal value provided for Timecode Vertical Line Number. Expected Integer type.",
    L"Decimal value provided for Timecode Vertical Line Number. On truncating to its integer value, i.e. ",
    L", it exceeds the maximum value of 20. Setting it to maximum value of 20",
    L", it becomes less than the minimum value of 11. Setting it to minimum value of 11",
    L"Decimal value provided for Timecode Vertical Line Number. Truncating to its integer value i.e. ",
    L"Value provided for Timecode Vertical Line Number must be less than or equal to 20.",
    L"Value provided for Timecode Vertical Line Number must be less than or equal to 20. Setting it to maximum value "
    L"of 20",
    L"Value provided for Timecode Vertical Line Number cannot be less than the minimum value of 11.",
    L"Value provided for Timecode Vertical Line Number cannot be less than the minimum value of 11. Setting it to "
    L"minimum value of 11",
};
// The replacement is a position given by name, so there are no range or fraction texts, just the
// pair.
inline constexpr tSettingTexts kTimecodeRow = {
    L"Value provided for Timecode Row is empty or incorrect",
    L"Value provided for Timecode Row is empty or incorrect. Setting it to a default value of Bottom",
};
// Row and column are repaired independently: a bad column alone becomes Left while the row is
// kept.
inline constexpr tSettingTexts kTimecodeColumn = {
    L"Value provided for Timecode Column is empty or incorrect",
    L"Value provided for Timecode Column is empty or incorrect. Setting it to a default value of Left",
};

// ---- metadata ----
inline constexpr const wchar_t* kMetadataBad =
    L"Invalid metadata item/items given in profile. The metadata item/items are either blank or duplicate or are a "
    L"standard metadata item.";
// One message stands for three causes, blank, duplicate and standard items, and names neither the
// items nor the cause that applied. A reader has to compare the profile with the result.
inline constexpr const wchar_t* kMetadataBadFix =
    L"Invalid metadata item/items given in profile. The metadata item/items are either blank or duplicate or are a "
    L"standard metadata item. Removed invalid metadata items";

// ---- zoom ----
struct tZoomTexts {
    // The zoom texts contain bare percent signs and must be shown as plain text. As a format, the
    // "% o" in "25% or" would be taken for an octal conversion and read an argument that is not
    // there.
    const wchar_t* bad;
    const wchar_t* badFix;
    const wchar_t* decimal;
    const wchar_t* decimalFix;  // then the new text
    // One pair serves both ends of the range because the repair is the same at each: back to 100%.
    // Contrast tRangeTexts, where each end has its own limit to move to.
    const wchar_t* range;
    const wchar_t* rangeFix;
};
// As worded, 25 and 400 are themselves allowed. 500 becomes 100 and not 400, so a value just over
// the limit changes a great deal.
inline constexpr tZoomTexts kZoomIn = {
    L"Value provided for Zoom In is empty or incorrect",
    L"Value provided for Zoom In is empty or incorrect. Setting it to 100%",
    L"Decimal value provided for Zoom In. Expected Integer type.",
    L"Decimal value provided for Zoom In. Truncating to its integer value i.e. ",
    L"Value provided for Zoom In is either less than 25% or greater than 400%, which is not supported.",
    L"Value provided for Zoom In is either less than 25% or greater than 400%, which is not supported. Setting it to "
    L"default value of 100%",
};
// The limits and default match those of Zoom In. They are repeated as text, so a change to the
// shared range means editing both tables.
inline constexpr tZoomTexts kZoomOut = {
    L"Value provided for Zoom Out is empty or incorrect",
    L"Value provided for Zoom Out is empty or incorrect. Setting it to 100%",
    L"Decimal value provided for Zoom Out. Expected Integer type.",
    L"Decimal value provided for Zoom Out. Truncating to its integer value i.e. ",
    L"Value provided for Zoom Out is either less than 25% or greater than 400%, which is not supported.",
    L"Value provided for Zoom Out is either less than 25% or greater than 400%, which is not supported. Setting it to "
    L"default value of 100%",
};

// ---- auto-adjust ----
inline constexpr const wchar_t* kAutoAdjustMultiple = L"Auto Adjust is not supported if you stream multiple bit rates.";
// The repair gives up Auto Adjust and keeps the bit rates, so every stream in the profile
// survives.
inline constexpr const wchar_t* kAutoAdjustMultipleFix =
    L"Auto Adjust is not supported if you stream multiple bit rates. Disabling Auto Adjust.";
inline constexpr const wchar_t* kAutoAdjustNoStream = L"Auto Adjust can be used only when streaming to Orvo Server.";
// Also a switch-off, not a change of output: the text does not promise that streaming is turned
// on.
inline constexpr const wchar_t* kAutoAdjustNoStreamFix =
    L"Auto Adjust can be used only when streaming to Orvo Server. Disabling Auto Adjust.";
inline constexpr const wchar_t* kAutoAdjustBothModes =
    L"For Auto Adjust, enable either DropFrames or DegradeQuality. Both cannot be enabled at the same time.";
// With both modes on, DropFrames is kept. Together with kAutoAdjustNoModeFix this means that
// either mode fault ends with DropFrames on and DegradeQuality off.
inline constexpr const wchar_t* kAutoAdjustBothModesFix =
    L"For Auto Adjust, enable either DropFrames or DegradeQuality. Disabling DegradeQuality.";
// This whole text is also the beginning of kAutoAdjustBothModes and of both mode fix texts. A test
// for this message must therefore compare the full string, not just its start.
inline constexpr const wchar_t* kAutoAdjustNoMode = L"For Auto Adjust, enable either DropFrames or DegradeQuality.";
inline constexpr const wchar_t* kAutoAdjustNoModeFix =
    L"For Auto Adjust, enable either DropFrames or DegradeQuality. Enabling DropFrames.";
inline constexpr const wchar_t* kMaxBufferBad = L"MaxBufferSize specified for Auto Adjust is either empty or invalid";
// An empty or unreadable size gets 1, the lowest allowed value, and not one from the middle of the
// range.
inline constexpr const wchar_t* kMaxBufferBadFix =
    L"MaxBufferSize specified for Auto Adjust is either empty or invalid. Setting it to default value of 1.";
inline constexpr const wchar_t* kMaxBufferBelow = L"MaxBufferSize specified for Auto Adjust is less than 1, which is invalid.";
// With the text below, this moves a size to the nearer end of 1 to 5: 0 becomes 1 and 7 becomes 5.
// The limits are allowed values themselves.
inline constexpr const wchar_t* kMaxBufferBelowFix =
    L"MaxBufferSize specified for Auto Adjust is less than 1, which is invalid. Setting it to 1.";
inline constexpr const wchar_t* kMaxBufferAbove =
    L"MaxBufferSize specified for Auto Adjust is greater than 5, which is invalid.";
inline constexpr const wchar_t* kMaxBufferAboveFix =
    L"MaxBufferSize specified for Auto Adjust is greater than 5, which is invalid. Setting it to 5.";
inline constexpr const wchar_t* kMaxBufferDecimal =
    L"MaxBufferSize specified for Auto Adjust is a decimal value.Expected Integer type";
// Followed by the truncated size, so 2.9 ends in "i.e. 2".
inline constexpr const wchar_t* kMaxBufferDecimalFix =
    L"MaxBufferSize specified for Auto Adjust is a decimal value. Truncating to its integer value i.e. ";
inline constexpr const wchar_t* kMinBitrateBad = L"MinVideoBitrate specified for Auto Adjust is either empty or invalid";
// Half of the selected video bitrate follows: for 500 the message ends in "i.e. 250". That rate
// must be settled first, or the number shown would not match the final profile. The bare "50% of"
// also rules this text out as a format, since "% o" is a conversion.
inline constexpr const wchar_t* kMinBitrateBadFix =
    L"MinVideoBitrate specified for Auto Adjust is either empty or invalid. Setting it to 50% of your selected video "
    L"bitrate value i.e. ";
inline constexpr const wchar_t* kMinBitrateZero =
    L"MinVideoBitrate specified for Auto Adjust is 0, which is invalid. Provide a non zero positive value that is "
    L"less than your selected video bitrate.";
// Zero gets the same repair as an empty value, half the video bitrate, but its own opening, so the
// log shows which of the two was found. It too must be joined and not formatted.
inline constexpr const wchar_t* kMinBitrateZeroFix =
    L"MinVideoBitrate specified for Auto Adjust is 0, which is invalid. Setting it to equal to 50% of your selected "
    L"video bitrate value i.e. ";
inline constexpr const wchar_t* kMinBitrateAbove =
    L"MinVideoBitrate specified for Auto Adjust must be less than or equal to the bitrate at which video is being "
    L"encoded.";
// Here the minimum goes to the full video bitrate, not to half of it: 800 against a video rate of
// 500 ends in "i.e. 500". Equal rates are allowed, so the repaired value passes the rule in the
// text.
inline constexpr const wchar_t* kMinBitrateAboveFix =
    L"MinVideoBitrate specified for Auto Adjust must be less than or equal to the bitrate at which video is being "
    L"encoded. Setting it equal to the video bitrate i.e. ";
inline constexpr const wchar_t* kMinBitrateDecimal =
    L"MinVideoBitrate specified for Auto Adjust is a decimal value. Expected integer type";
// The minimum's own truncated value follows, with no reference to the video bitrate: 250.5 ends in
// "i.e. 250".
inline constexpr const wchar_t* kMinBitrateDecimalFix =
    L"MinVideoBitrate specified for Auto Adjust is a decimal value. Truncating it to its integer value i.e. ";

// ---- sound ----
inline constexpr const wchar_t* kAudioFormatBad = L"The specified audio format is not valid.";
// Names MP3 as the replacement, so use it only where the repair sets that format.
// kAudioVideoFormatFix covers a replacement that depends on the video format.
inline constexpr const wchar_t* kAudioFormatBadFix = L"The specified audio format is not valid. Using the audio format MP3.";
// Stands alone: it names no value and has no fix wording.
inline constexpr const wchar_t* kUnexpectedVideoFormat = L"Unexpected Video Format";
inline constexpr const wchar_t* kAudioVideoFormat =
    L"Specified audio format is not a valid format for selected video format.";
// Leaves the new format unnamed because it depends on the selected video format; one text is
// enough for every outcome.
inline constexpr const wchar_t* kAudioVideoFormatFix =
    L"Specified audio format is not a valid format for selected video format. Using the audio format that is "
    L"supported for selected video format.";
inline constexpr const wchar_t* kChannels =
    L"The specified audio channel setting is not valid for the audio format selected.";
// One strict text has two fix texts, since the valid setting can be either one. Choose by the
// setting that was put in place, not by the one that was rejected.
inline constexpr const wchar_t* kChannelsMonoFix =
    L"The specified audio channel setting is not valid for the audio format selected. Using the mono setting.";
inline constexpr const wchar_t* kChannelsStereoFix =
    L"The specified audio channel setting is not valid for the audio format selected. Using the stereo setting.";
// Gives 22050 Hz for an empty or unreadable rate. A readable rate that the codec does not support
// is replaced by a near one instead, with kSampleRateUnsupportedFix.
inline constexpr tNumberTexts kSampleRate = {
    L"Value provided for Audio Samplerate is either empty or incorrect",
    L"Value provided for Audio Samplerate is either empty or incorrect. Setting it to default value of 22050 Hz",
    L"Decimal value provided for Audio Samplerate. Expected Integer type.",
    L"Decimal value provided for Audio Samplerate. Truncating to its integer value i.e. ",
};
inline constexpr const wchar_t* kUnknownAudioFormat = L"Unknown audio format.";
inline constexpr const wchar_t* kSampleRateUnsupported = L"Audio sample rate %d Hz is not supported by selected audio codec.";
// The rejected rate comes first, the replacement second: 23000 and 22050 give "23000 Hz is not
// supported ... sample rate 22050 Hz." Both are ints, so a swap goes unnoticed.
inline constexpr const wchar_t* kSampleRateUnsupportedFix =
    L"Audio sample rate %d Hz is not supported by selected audio codec. Halvane will use the nearest supported audio "
    L"sample rate %d Hz.";
// The default of 48 Kbps is for a value that cannot be read. A readable one that does not fit goes
// through kAudioBitrateUnsupportedFix below.
inline constexpr tNumberTexts kAudioBitrate = {
    L"Value provided for Audio Bitrate is either empty or incorrect",
    L"Value provided for Audio Bitrate is either empty or incorrect. Setting it to default value of 48 Kbps",
    L"Decimal value provided for Audio Bitrate. Expected Integer type.",
    L"Decimal value provided for Audio Bitrate.. Truncating to its integer value i.e. ",
};
inline constexpr const wchar_t* kAudioBitrateUnsupported =
    L"Audio bit rate %d Kbps is not supported by selected sample rate and audio format combination.";
// Whether a rate fits depends on the sample rate and the format together, so those two should be
// settled before the two numbers, rejected and then replacement, are worked out.
inline constexpr const wchar_t* kAudioBitrateUnsupportedFix =
    L"Audio bit rate %d Kbps is not supported by selected sample rate and audio format combination. Halvane will use "
    L"the nearest supported bitrate %d Kbps.";
// The second text ends in a single "%", right for plain text. Passed as a format it would end in
// an incomplete conversion, which is undefined behaviour.
inline constexpr tNumberTexts kVolume = {
    L"Value provided for Audio Volume is either empty or incorrect",
    L"Value provided for Audio Volume is either empty or incorrect. Setting it to default value of 75 %",
    L"Decimal value provided for Audio Volume. Expected Integer type.",
    L"Decimal value provided for Audio Volume. Truncating to its integer value i.e. ",
};
inline constexpr const wchar_t* kVolumeInvalid = L"Invalid audio volume.";
// A format even though it takes no arguments: "%%" prints as one sign, giving "Audio volume
// changed to 75 %." Shown without formatting it would display both signs.
inline constexpr const wchar_t* kVolumeChangedFormat = L"Audio volume changed to 75 %%.";

// ---- streaming ----
inline constexpr const wchar_t* kServerEmpty = L"Value provided for Primary Streaming Server is empty";
// The replacement server text is joined at the end. It must not be merged in first and then used
// as a format, because an address may hold percent signs.
inline constexpr const wchar_t* kServerEmptyFix = L"Value provided for Primary Streaming Server is empty. Setting it to ";
inline constexpr const wchar_t* kStreamEmpty = L"Stream name is empty";
// The "%I" is meant to be shown as it stands, so this is plain text. In the Windows printf family
// "I" is a size prefix, and formatting this string would garble it.
inline constexpr const wchar_t* kStreamEmptyFix = L"Stream name is empty. Setting it to livestream%I";
// The invalid-name message: this, then each allowed prefix as "prefix:" joined by ", " and " or ".
inline constexpr const wchar_t* kStreamNameInvalid =
    L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with prefixes like ";
// Begins with the stop that closes the list of prefixes, so the list is joined without one. For
// prefixes a, b and c the middle of the message is "a:, b: or c:".
inline constexpr const wchar_t* kStreamNameInvalidEnding = L". Please enter valid stream name.";
// The fix ending replaces kStreamNameInvalidEnding and is not added to it. It also carries a
// literal "%I", so the joined message must not be formatted afterwards.
inline constexpr const wchar_t* kStreamNameInvalidFixEnding = L".Changing stream name to livestream%I";
inline constexpr const wchar_t* kStreamNamesTooFew =
    L"The number of stream names provided is less than the number of streams being published. Please provide names "
    L"for all the streams being published, or use parameterized stream name";
// The new name is joined at the end. As that name may itself contain a percent sign, the finished
// message is for display and not for formatting.
inline constexpr const wchar_t* kStreamNamesTooFewFix =
    L"The number of stream names provided is less than the number of streams being published. Changing stream name "
    L"to parameterized name ";

// ---- output file name ----
// Texts that exist once per container kind: [0] F4V, [1] FLV.
using tKindTexts = const wchar_t* const[2];
// One strict text serves both kinds, as it mentions no file name. The fix needs two because the
// default file's extension depends on the container.
inline constexpr const wchar_t* kFileNameEmpty = L"Name of the file to which encoded video is to be saved, is empty";
// The index must be 0 or 1; anything else reads past the array. A table given just one text would
// still compile and hold a null pointer at [1].
inline constexpr tKindTexts kFileNameEmptyFix = {
    L"Name of the file to which encoded data is to be saved, is empty. Using default filename, \"sample.f4v\"",
    L"Name of the file to which encoded data is to be saved, is empty. Using default filename, \"sample.flv\"",
};
inline constexpr const wchar_t* kFileNameColon = L"FileName to save encoded data contains invalid characters(:).";
// The two entries differ in spacing as well as in the extension, so neither can be made from the
// other by replacing "f4v" with "flv".
inline constexpr tKindTexts kFileNameColonFix = {
    L"FileName to save encoded data contains invalid characters(:). Using default filename, \"sample.f4v\"",
    L"FileName to save encoded data contains invalid characters(:). Using default filename,\"sample.flv\"",
};
// Counts the date_timestamp towards the 255 characters, so a name that fits by itself can still
// fail: 245 characters plus a stamp of 15 make 260. kFileNameInvalid is the wording without a
// stamp.
inline constexpr const wchar_t* kFileNameInvalidPieces =
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters(including date_timestamp), the filename contains invalid characters(:), or the directory you "
    L"are trying to store the file into does not already exist.";
// Lists the possible causes without saying which applied, and whichever it was the whole name is
// replaced by the default, including its folder part.
inline constexpr tKindTexts kFileNameInvalidPiecesFix = {
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters(including date_timestamp), the filename contains invalid characters(:), or the directory you "
    L"are trying to store the file into does not already exist. Using default filename, \"sample.f4v\"",
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters(appending date_timestamp), the filename contains invalid characters(:), or the directory you "
    L"are trying to store the file into does not already exist. Using default filename, \"sample.flv\"",
};
inline constexpr const wchar_t* kFileNameInvalid =
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters, the filename contains invalid characters(:), or the directory you are trying to store the file "
    L"into does not already exist.";
// The same choice by kind for a name without a stamp. Again the entries differ in more than the
// extension: the first puts the file name in quotes and the second does not.
inline constexpr tKindTexts kFileNameInvalidFix = {
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters, the filename contains invalid characters(:), or the directory you are trying to store the file "
    L"into does not already exist. Using default filename, \"sample.f4v\"",
    L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more than "
    L"255 characters, the filename contains invalid characters(:), or the directory you are trying to store the file "
    L"into does not already exist. Using default filename, sample.flv",
};
// Even the strict wording comes in two forms here, since it tells the user which extension is
// right.
inline constexpr tKindTexts kExtensionWrong = {
    L"Name of the file to which encoded video is to be saved, has wrong extension. It should be .f4v",
    L"Name of the file to which encoded video is to be saved, has wrong extension. It should be .flv",
};
// For the case where the new extension fits. If it makes the path too long, one of the two tables
// below applies instead, because the name is then not kept.
inline constexpr tKindTexts kExtensionChanged = {
    L"Name of the file to which encoded video is to be saved, has wrong extension. Changing the extension to .f4v",
    L"Name of the file to which encoded video is to be saved, has wrong extension. Changing the extension to .flv",
};
// The length has to be checked again after the change: a path of 255 characters ending in ".ts"
// grows to 256 with ".flv". These texts have no strict partner, as kExtensionWrong already reports
// the fault before any change is tried.
inline constexpr tKindTexts kExtensionTooLongPieces = {
    L"Name of the file to which encoded video is to be saved, has wrong extension. On changing the extension to "
    L".f4v, the absolute file path length exceeds 255 characters(including date_timestamp). Using default filename, "
    L"\"sample.f4v\"",
    L"Name of the file to which encoded video is to be saved, has wrong extension. On changing the extension to "
    L".flv, the absolute file path length exceeds 255 characters(including date_timestamp). Using default filename, "
    L"\"sample.flv\"",
};
// The same case without the stamp in the count. Using the wrong table would tell the user about
// characters that were never added.
inline constexpr tKindTexts kExtensionTooLong = {
    L"Name of the file to which encoded video is to be saved, has wrong extension. On changing the extension to "
    L".f4v, the absolute file path length exceeds 255 characters. Using default filename, \"sample.f4v\"",
    L"Name of the file to which encoded video is to be saved, has wrong extension. On changing the extension to "
    L".flv, the absolute file path length exceeds 255 characters. Using default filename, \"sample.flv\"",
};

// ---- file limits ----
inline constexpr const wchar_t* kSizeLimitBad = L"Value provided for Limit by Size is either empty or incorrect.";
// An unreadable limit turns the feature off instead of picking a size, so recording goes on
// without this limit.
inline constexpr const wchar_t* kSizeLimitBadFix =
    L"Value provided for Limit by Size is either empty or incorrect. Disabling the Limit by Size feature.";
inline constexpr const wchar_t* kSizeLimitDecimal = L"Decimal Value provided for Limit by Size. Expected Integer Type";
// Fractions have one strict text but three fix texts, chosen by the truncated value. This is for
// values under 1: 0.5 becomes 0, which cannot be a limit, so the feature goes off.
inline constexpr const wchar_t* kSizeLimitDecimalZeroFix =
    L"Decimal Value provided for Limit by Size. After truncating it to its integer value, it becomes 0, which is "
    L"invalid. Disabling Limit by Size feature.";
// For a whole part over the maximum: 100000.5 truncates to 100000 and is set to 99999. The text is
// complete, so the truncated number is not added.
inline constexpr const wchar_t* kSizeLimitDecimalAboveFix =
    L"Decimal Value provided for Limit by Size. After truncating it to its integer value, the value exceeds the "
    L"maximum value of 99999 MB. Setting the value of Limit by size to 99999 MB.";
// The remaining case, where the truncated value is from 1 to 99999 and is added at the end.
// 99999.9 belongs here, as it truncates to 99999.
inline constexpr const wchar_t* kSizeLimitDecimalFix =
    L"Decimal Value provided for Limit by Size. Truncating it to its integer value i.e. ";
inline constexpr const wchar_t* kSizeLimitZero = L"Value provided for Limit by Size is 0, which is invalid.";
inline constexpr const wchar_t* kSizeLimitZeroFix =
    L"Value provided for Limit by Size is 0, which is invalid. Disabling Limit by Size feature.";
inline constexpr const wchar_t* kSizeLimitAbove =
    L"Value provided for Limit by Size is greater than 99999 MB, which is invalid.";
// Too large a limit is lowered and stays in force, while 0 turns the feature off; the two ends of
// the range are not treated alike.
inline constexpr const wchar_t* kSizeLimitAboveFix =
    L"Value provided for Limit by Size is greater than 99999 MB, which is invalid. Setting value of Limit by size to "
    L"99999 MB.";
inline constexpr const wchar_t* kHoursBad = L"Hours limit for Limit by Duration is either empty or incorrect.";
// Unreadable hours disable the whole duration limit, even if the minutes are good.
inline constexpr const wchar_t* kHoursBadFix =
    L"Hours limit for Limit by Duration is either empty or incorrect. Disabling the Limit by Duration feature.";
inline constexpr const wchar_t* kHoursDecimal =
    L"Hours limit for Limit by Duration is a decimal value. Expected Integer Type";
// Complete in itself: 1000.2 hours becomes 999 and the message does not show the 1000. The
// matching minutes text does show the number and needs an ending.
inline constexpr const wchar_t* kHoursDecimalAboveFix =
    L"Hours limit for Limit by Duration is a decimal value. After truncating it to its integer value, the value "
    L"exceeds the maximum of 999 Hours. Setting the hours limit for Limit by duration to 999 Hours.";
// The truncated hours follow. 0.5 gives "i.e. 0", which is no fault on its own: there is no text
// for zero hours, only for hours and minutes both being 0.
inline constexpr const wchar_t* kHoursDecimalFix =
    L"Hours limit for Limit by Duration is a decimal value. Truncating it to its integer value i.e. ";
inline constexpr const wchar_t* kHoursAbove =
    L"Hours limit for Limit by Duration is greater than 999 Hours, which is invalid.";
inline constexpr const wchar_t* kHoursAboveFix =
    L"Hours limit for Limit by Duration is greater than 999, which is invalid. Setting it to value of 999 Hours";
inline constexpr const wchar_t* kMinutesBad = L"Minutes limit for Limit by Duration is either empty or incorrect.";
// As with the hours, one unreadable part switches off the limit as a whole.
inline constexpr const wchar_t* kMinutesBadFix =
    L"Minutes limit for Limit by Duration is either empty or incorrect. Disabling the Limit by Duration feature.";
inline constexpr const wchar_t* kMinutesDecimal =
    L"Minutes limit for Limit by Duration is a decimal value. Expected Integer Type";
// Must be followed by the truncated minutes and then kMinutesDecimalAboveFixEnding: 75.5 gives
// "...i.e. 75, the value exceeds the maximum value of 59. Setting the minutes limit to 59".
inline constexpr const wchar_t* kMinutesDecimalAboveFix =
    L"Minutes limit for Limit by Duration is a decimal value. On truncating it to its integer value i.e. ";
// Begins with a comma and belongs directly after the number. Without it the message would claim
// that the truncated value was used.
inline constexpr const wchar_t* kMinutesDecimalAboveFixEnding =
    L", the value exceeds the maximum value of 59. Setting the minutes limit to 59";
// For truncated minutes of at most 59, which are added at the end: 59.8 ends in "59".
inline constexpr const wchar_t* kMinutesDecimalFix =
    L"Minutes limit for Limit by Duration is a decimal value. Truncating it to its integer value i.e. ";
inline constexpr const wchar_t* kMinutesAbove =
    L"Minutes limit for Limit by Duration is greater than 59, which is invalid.";
// Extra minutes are not carried into the hours: 75 becomes 59, not 1 hour and 15 minutes.
inline constexpr const wchar_t* kMinutesAboveFix =
    L"Minutes limit for Limit by Duration is greater than 59, which is invalid. Setting it to value of 59";
// Applies when both parts are 0. 0 hours with 30 minutes, or 2 hours with 0 minutes, is a usable
// limit.
inline constexpr const wchar_t* kDurationZero =
    L"Both Hours and Minutes limit for Limit by Duration is equal to 0, which is invalid.";
inline constexpr const wchar_t* kDurationZeroFix =
    L"Both Hours and Minutes limit for Limit by Duration is equal to 0, which is invalid. Disabling the Limit by "
    L"Duration feature.";

// ---- reconnection ----
inline constexpr const wchar_t* kAttemptsBad = L"Value for Reconnection Attempts is incorrect.";
// Refers to a default without giving it, so it stays true if that number changes. kIntervalBadFix
// does spell out its 5 seconds and needs editing.
inline constexpr const wchar_t* kAttemptsBadFix = L"Value for Reconnection Attempts is incorrect. Setting it to default.";
inline constexpr const wchar_t* kIntervalBad = L"Value for Reconnection Interval is incorrect.";
inline constexpr const wchar_t* kIntervalBadFix =
    L"Value for Reconnection Interval is incorrect. Setting it to default value of 5 seconds.";
inline constexpr const wchar_t* kAttemptsDecimal =
    L"Decimal value provided for Reconnection Attempts. Expected Integer type.";
// The truncated count is joined at the end. A value of 0.5 becomes 0, which by the wording of
// kReconnectOff means no reconnection.
inline constexpr const wchar_t* kAttemptsDecimalFix =
    L"Decimal value provided for Reconnection Attempts. Truncating to its integer value i.e. ";
inline constexpr const wchar_t* kIntervalDecimal =
    L"Decimal value provided for Reconnection Interval. Expected Integer type.";
inline constexpr const wchar_t* kIntervalDecimalFix =
    L"Decimal value provided for Reconnection Interval. Truncating to its integer value i.e. ";
// One text for both values, and either of them being 0 or negative is enough. It states the
// consequence and not a repair, so it has no fix partner.
inline constexpr const wchar_t* kReconnectOff =
    L"Value of re-connection attempts or re-connection interval is either negative or 0. KAZE will not attempt "
    L"re-connection if connection to Orvo breaks during encoding.";

// ---- restart ----
inline constexpr const wchar_t* kRestartBad = L"Value provided under restartinterval tag is incorrect";
// An incorrect interval turns automatic restart off; no default interval is put in its place.
inline constexpr const wchar_t* kRestartBadFix =
    L"Value provided under restartinterval tag is incorrect. Disabling Automatic Restart Feature";
inline constexpr const wchar_t* kRestartDecimal =
    L"Decimal Values provided under restartinterval tag. Expected Integer type.";
// The exception among the fraction texts: the value is not truncated, the feature is disabled. No
// number is joined, and 24.5 does not become 24.
inline constexpr const wchar_t* kRestartDecimalFix =
    L"Decimal Values provided under restartinterval tag. Disabling Automatic Restart Feature";

// ---- session log ----
inline constexpr tNumberTexts kLogLevel = {
    L"Value provided for Log Level is empty or incorrect",
    L"Value provided for Log Level is empty or incorrect. Setting it to 100",
    L"Decimal value provided for Log Level. Expected Integer type.",
    L"Decimal value provided for Log Level. Truncating to its integer value i.e. ",
};
inline constexpr const wchar_t* kLogFolderMissing = L"Path provided for Log File Directory does not exist";
// Names the fallback folder in words, not as a path. The missing folder is replaced; the text does
// not say that it gets created.
inline constexpr const wchar_t* kLogFolderMissingFix =
    L"Path provided for Log File Directory does not exist. Setting log directory to Movies directory by default";

}  // namespace ValidatorText
