// Compressor settings defaults, the binary and text state forms, and the settings log.
#include "vp6/encoder/compressor_settings.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/first_pass_files.h"

// Moves encoder settings between the main and alpha blocks and two outside forms, a fixed binary
// record and a line of decimal numbers. setState looks at the first four bytes: the handler's own
// code leads to the binary branch, where kind 0 hands one setting to the sink and kind 1 goes to
// ApplyKind1, while other leading bytes go to ApplyText. Both Apply functions fill the main block,
// let a running encoder take it, and only then derive the alpha block from it. getState packs the
// main block back into the binary record. The blocks and the sink belong to the caller and arrive
// through VP6StateTarget.
static_assert(std::endian::native == std::endian::little, "state blobs are read in place as little-endian");

namespace {

// Copies a name field that may lack its terminator.
void CopyName(char (&dst)[kVP6NameSize], const char (&src)[kVP6NameSize]) {
  // At most 511 characters are taken, so a 512-byte source without a terminator gives 511
  // characters and one zero byte.
  const size_t n = strnlen(src, kVP6NameSize - 1);
  std::memcpy(dst, src, n);
  // Clearing the whole tail keeps the end of a longer earlier name out of the destination.
  std::memset(dst + n, 0, kVP6NameSize - n);
}

// Makes alpha a copy of main except for the first-pass file name, which is saved before the
// assignment and put back after it. VP6_DefaultSettings gives the two blocks different names;
// without this step both would name the same file.
void CopyKeepingFirstPassName(VP6CompressorSettings* alpha, const VP6CompressorSettings& main) {
  char keep[kVP6NameSize];
  std::memcpy(keep, alpha->FirstPassFile, kVP6NameSize);
  *alpha = main;
  std::memcpy(alpha->FirstPassFile, keep, kVP6NameSize);
}

// Applies a full record in a fixed order: main block, input size, main encoder, alpha block, alpha
// encoder. The answer is the constant 2056, although the record and its header take 1,776 bytes.
int32_t ApplyKind1(const VP6StateTarget& t, const VP6StateBlob& blob) {
  const VP6ConfigRecord& r = blob.record;
  VP6CompressorSettings& s = *t.main;
  // Both sides are rounded up to a multiple of 16 and packed into one word: 322 by 240 becomes 336
  // and 240, stored as 0x015000F0.
  s.FrameSize = (((r.width + 15) & ~15) << 16) | ((r.height + 15) & ~15);
  // A zero denominator would divide by zero; a rate of n/0 is read as n/1.
  const int32_t den = r.frameRateDenominator == 0 ? 1 : r.frameRateDenominator;
  // Adding half the denominator rounds to the nearest whole rate: 30000/1001 gives 30500 / 1001 =
  // 30.
  s.FrameRate = (r.frameRateNumerator + den / 2) / den;
  s.TargetBitRate = r.TargetBitRate;
  s.Quality = r.Quality;
  s.KeyFrameFrequency = r.KeyFrameFrequency;
  s.KeyFrameDataTarget = r.KeyFrameDataTarget;
  s.AutoKeyFrameEnabled = r.AutoKeyFrameEnabled;
  s.AutoKeyFrameThreshold = r.AutoKeyFrameThreshold;
  s.MinimumDistanceToKeyFrame = r.MinimumDistanceToKeyFrame;
  s.ForceKeyFrameEvery = r.ForceKeyFrameEvery;
  s.NoiseSensitivity = r.NoiseSensitivity;
  s.AllowDF = r.AllowDF;
  s.AllowSpatialResampling = r.AllowSpatialResampling;
  s.HScale = r.HScale;
  s.HRatio = r.HRatio;
  s.VScale = r.VScale;
  s.VRatio = r.VRatio;
  s.ScalingMode = r.ScalingMode;
  s.QuickCompress = r.QuickCompress;
  s.Speed = r.Speed;
  s.FixedQ = r.FixedQ;
  s.StartingBufferLevel = r.StartingBufferLevel;
  s.OptimalBufferLevel = r.OptimalBufferLevel;
  s.DropFramesWaterMark = r.DropFramesWaterMark;
  s.ResampleDownWaterMark = r.ResampleDownWaterMark;
  s.ResampleUpWaterMark = r.ResampleUpWaterMark;
  s.OutputFrameRate = r.OutputFrameRate;
  s.ErrorResilientMode = r.ErrorResilientMode;
  s.BestAllowedQ = r.BestAllowedQ;
  s.UnderShootPct = r.UnderShootPct;
  s.MaxAllowedDatarate = r.MaxAllowedDatarate;
  s.MaximumBufferSize = r.MaximumBufferSize;
  s.TwoPassVBREnabled = r.TwoPassVBREnabled;
  s.TwoPassVBRBias = r.TwoPassVBRBias;
  s.TwoPassVBRMaxSection = r.TwoPassVBRMaxSection;
  s.TwoPassVBRMinSection = r.TwoPassVBRMinSection;
  s.Mode = r.Mode;
  s.EndUsage = r.EndUsage;
  s.Sharpness = r.Sharpness;
  // An empty name in the record keeps the current first-pass name, whereas the two names after it
  // are replaced even by empty ones.
  if (r.FirstPassFile[0] != '\0') CopyName(s.FirstPassFile, r.FirstPassFile);
  CopyName(s.SecondName, r.SecondName);
  CopyName(s.ThirdName, r.ThirdName);
  s.BufferUnits = r.BufferUnits;
  s.DeleteFirstPassFiles = r.DeleteFirstPassFiles;
  // The sink gets the picture size as sent, not the rounded one held in FrameSize.
  if (t.sink) t.sink->ResizeInput(r.width, r.height);
  s.ResetWords[0] = s.ResetWords[1] = 0;
  // The encoder takes its values from the main block, so this has to follow the last write to it.
  if (t.sink && t.sink->EncoderRunning()) t.sink->Reconfigure();
  if (t.alphaOn && t.alpha) {
    // The copy must come before the alpha values below, since it overwrites the whole block apart
    // from the first-pass name.
    CopyKeepingFirstPassName(t.alpha, s);
    t.alpha->TargetBitRate = r.alphaTargetBitRate;
    t.alpha->Quality = r.alphaQuality;
    t.alpha->AllowDF = r.alphaAllowDF;
    t.alpha->NoiseSensitivity = r.alphaNoiseSensitivity;
    t.alpha->AllowSpatialResampling = r.alphaAllowSpatialResampling;
    t.alpha->Sharpness = r.alphaSharpness;
    t.alpha->BestAllowedQ = r.alphaBestAllowedQ;
    if (t.sink && t.sink->AlphaEncoderRunning()) t.sink->ReconfigureAlpha();
  }
  return kVP6StateMinBuffer;
}

// Reads up to `max` numbers the way "%d" conversions separated by blanks do; answers how many
// were read and where reading stopped.
int ReadNumbers(const char* text, int max, int32_t* out, const char** end) {
  const char* p = text;
  int count = 0;
  while (count < max) {
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(p, &stop, 10);
    // strtol leaves stop at p when it finds no number, which ends the loop at the end of the text
    // or at a foreign character. For "12 34x" two numbers are read and end points at the x.
    if (stop == p) break;
    // Numbers beyond 32 bits are held at the nearest limit instead of wrapping: 3000000000 becomes
    // 2147483647.
    out[count++] = static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    p = stop;
  }
  *end = p;
  return count;
}

// Parses the text form and writes no setting until the handler code and the count have been
// checked. The answer is the length up to the first zero byte, not the size of the buffer.
int32_t ApplyText(const VP6StateTarget& t, const char* blob, int32_t size) {
  // The blob may lack a terminator, so the copy is bounded by size and supplies the zero byte
  // strtol needs. The pointer rest leads into this string, which must therefore live until the
  // alpha numbers are read.
  const std::string text(blob, strnlen(blob, static_cast<size_t>(size)));
  int32_t n[35];
  const char* rest = nullptr;
  const int count = ReadNumbers(text.c_str(), 35, n, &rest);
  // The handler code is the first decimal number: "VP62" read as a little-endian word is
  // 0x32365056, so the text starts with 842420310. The cast brings back codes that were printed as
  // negative numbers.
  if (count < 1 || static_cast<uint32_t>(n[0]) != t.fourcc) return 0;
  // The writer form carries 33 numbers; fewer than that is a damaged text and changes nothing.
  if (count < 33) return 0;
  VP6CompressorSettings& s = *t.main;
  s.TargetBitRate = n[1];
  s.Quality = n[2];
  s.KeyFrameDataTarget = n[3];
  s.AllowDF = n[4];
  s.QuickCompress = n[5];
  s.AutoKeyFrameEnabled = n[6];
  s.AutoKeyFrameThreshold = n[7];
  s.MinimumDistanceToKeyFrame = n[8];
  s.ForceKeyFrameEvery = n[9];
  s.NoiseSensitivity = n[10];
  s.AllowSpatialResampling = n[11];
  s.FixedQ = n[12];
  s.StartingBufferLevel = n[13];
  s.OptimalBufferLevel = n[14];
  s.DropFramesWaterMark = n[15];
  s.ResampleDownWaterMark = n[16];
  s.ResampleUpWaterMark = n[17];
  s.Speed = n[18];
  // n[19] is passed over; VP6_FormatSettingsText writes a constant 0 in that place.
  s.FrameRate = n[20];
  s.ErrorResilientMode = n[21];
  s.Sharpness = n[22];
  s.BestAllowedQ = n[23];
  s.EndUsage = n[24];
  s.UnderShootPct = n[25];
  s.MaximumBufferSize = n[26];
  s.MaxAllowedDatarate = n[27];
  s.Mode = n[28];
  s.TwoPassVBREnabled = n[29];
  s.TwoPassVBRBias = n[30];
  s.TwoPassVBRMaxSection = n[31];
  s.TwoPassVBRMinSection = n[32];
  // The 34th number is optional, and a text of exactly 33 leaves BufferUnits as it was.
  if (count > 33) s.BufferUnits = n[33];
  const bool alphaFollows = count > 34 && n[34] != 0;
  if (t.sink && t.sink->EncoderRunning()) t.sink->Reconfigure();
  if (t.alphaOn && t.alpha) {
    CopyKeepingFirstPassName(t.alpha, s);
    int32_t a[7];
    const char* end = nullptr;
    // Alpha values are taken as a full set of seven or not at all. Otherwise the alpha block stays
    // the copy of main made above.
    if (alphaFollows && ReadNumbers(rest, 7, a, &end) == 7) {
      t.alpha->TargetBitRate = a[0];
      t.alpha->Quality = a[1];
      t.alpha->AllowDF = a[2];
      t.alpha->NoiseSensitivity = a[3];
      t.alpha->AllowSpatialResampling = a[4];
      t.alpha->Sharpness = a[5];
      t.alpha->BestAllowedQ = a[6];
      std::memcpy(t.alpha->ThirdName, s.ThirdName, kVP6NameSize);
    }
    if (t.sink && t.sink->AlphaEncoderRunning()) t.sink->ReconfigureAlpha();
  }
  return static_cast<int32_t>(text.size());
}

}  // namespace

// The numbers are set before the name is built, so after -2 or -3 the block holds its numeric
// defaults and an empty first-pass name.
int VP6_DefaultSettings(VP6CompressorSettings* s, bool alpha) {
  std::memset(s, 0, sizeof(*s));
  s->TargetBitRate = 300;
  s->KeyFrameFrequency = 360;
  s->Quality = 56;
  s->QuickCompress = -999;
  s->AutoKeyFrameEnabled = 1;
  s->AutoKeyFrameThreshold = 80;
  s->MinimumDistanceToKeyFrame = 4;
  s->ForceKeyFrameEvery = 360;
  s->HScale = s->HRatio = s->VScale = s->VRatio = 1;
  s->StartingBufferLevel = 4;
  s->OptimalBufferLevel = 5;
  s->DropFramesWaterMark = 20;
  s->ResampleDownWaterMark = 35;
  s->ResampleUpWaterMark = 45;
  s->OutputFrameRate = 30;
  s->Speed = 4;
  s->reserved2 = -999;
  s->BestAllowedQ = 4;
  s->UnderShootPct = 90;
  s->MaxAllowedDatarate = 100;
  s->MaximumBufferSize = 6;
  s->TwoPassVBREnabled = -999;
  s->TwoPassVBRBias = 70;
  s->TwoPassVBRMaxSection = 400;
  s->TwoPassVBRMinSection = 40;
  s->PassOverride = -999;
  s->Mode = 1;
  s->Sharpness = 7;
  s->BufferUnits = 1;

  char folder[kVP6NameSize + 1] = {};
  const uint32_t length = BrixGetTempPath(kVP6NameSize + 1, folder);
  if (length > kVP6NameSize) return -2;
  char suffix[kVP6NameSize] = {};
  if (BrixGetTempSuffix(kVP6NameSize, suffix) >= static_cast<uint32_t>(kVP6NameSize)) return -3;
  // A slash is added only where the folder lacks one: "/tmp" and "/tmp/" both give
  // "/tmp/firstpass.fpf" plus the suffix.
  const char* slash = (length > 0 && folder[length - 1] == '/') ? "" : "/";
  const std::string name = std::string(folder) + slash + (alpha ? "alpha-firstpass.fpf" : "firstpass.fpf") + suffix;
  // At most 511 characters are copied, and the zeroed block supplies the terminator. An overlong
  // name loses its end, the suffix first.
  std::memcpy(s->FirstPassFile, name.data(), std::min<size_t>(name.size(), kVP6NameSize - 1));
  return 0;
}

int32_t setState(const VP6StateTarget& t, const void* blob, int32_t size) {
  if (!t.main) return -100;
  if (!blob || size < kVP6StateHeaderSize) return 0;
  const auto* bytes = static_cast<const unsigned char*>(blob);
  uint32_t fourcc;
  // The blob may sit at any address, so words are copied out instead of being read through a cast
  // pointer.
  std::memcpy(&fourcc, bytes, 4);
  int32_t answer = 0;
  if (fourcc == t.fourcc) {
    int32_t kind;
    std::memcpy(&kind, bytes + 4, 4);
    if (t.lastKind) *t.lastKind = kind;
    if (kind == 0) {
      if (size < 16) return 0;
      int32_t code, value;
      std::memcpy(&code, bytes + 8, 4);
      std::memcpy(&value, bytes + 12, 4);
      // A single setting goes only to the sink: at once to a running encoder, or stored for the
      // next one. This branch leaves both blocks alone, skips the log below and answers 16 even
      // without a sink.
      if (t.sink) {
        if (t.sink->EncoderRunning())
          t.sink->ChangeSetting(code, value);
        else
          t.sink->StoreReferencePair(code, value);
      }
      return 16;
    }
    if (kind != 1 || size < kVP6StateBlobSize) return 0;
    VP6StateBlob copy;
    // The local copy is properly aligned, and bytes after the first 1,776 are ignored.
    std::memcpy(&copy, bytes, sizeof(copy));
    answer = ApplyKind1(t, copy);
  } else {
    if (size < kVP6TextStateSize) return 0;
    answer = ApplyText(t, static_cast<const char*>(blob), size);
  }
  if (answer > 0) {
    // Stands in for a null alpha block, so the log then shows zeros for the alpha values.
    static const VP6CompressorSettings kNoAlpha{};
    VP6_LogSettings(*t.main, t.alpha ? *t.alpha : kNoAlpha);
  }
  return answer;
}

// The order of the checks matters: a null buffer is a size query and is answered before size is
// looked at.
int32_t getState(const VP6StateTarget& t, void* buffer, int32_t size) {
  if (!t.main) return -100;
  if (!buffer) return kVP6StateReportedSize;
  if (size < kVP6StateMinBuffer) return -7;
  const VP6CompressorSettings& s = *t.main;
  VP6StateBlob b;
  // Reserved words and fields not assigned below go out as zeros, not as leftover stack bytes.
  std::memset(&b, 0, sizeof(b));
  b.fourcc = t.fourcc;
  b.kind = 1;
  if (t.lastKind) *t.lastKind = 1;
  VP6ConfigRecord& r = b.record;
  r.size = kVP6ConfigRecordSize;
  // The unsigned cast keeps a width of 32768 or more from turning negative in the shift.
  // 0x015000F0 gives back 336 and 240, the rounded size.
  r.width = static_cast<int32_t>(static_cast<uint32_t>(s.FrameSize) >> 16);
  r.height = s.FrameSize & 0xFFFF;
  r.TargetBitRate = s.TargetBitRate;
  r.Quality = s.Quality;
  // The whole rate over 1 passes through the rounding in ApplyKind1 unchanged.
  r.frameRateNumerator = s.FrameRate;
  r.frameRateDenominator = 1;
  r.KeyFrameFrequency = s.KeyFrameFrequency;
  r.KeyFrameDataTarget = s.KeyFrameDataTarget;
  // The switches written with != 0 leave as 0 or 1, so a stored 5 comes back as 1.
  r.AutoKeyFrameEnabled = s.AutoKeyFrameEnabled != 0;
  r.AllowDF = s.AllowDF != 0;
  r.AllowSpatialResampling = s.AllowSpatialResampling != 0;
  r.FixedQ = s.FixedQ != 0;
  r.ErrorResilientMode = s.ErrorResilientMode != 0;
  // These four were left at 0, so reading back a saved state lost the scene-change threshold,
  // the key-frame distances and the denoise level.
  r.AutoKeyFrameThreshold = s.AutoKeyFrameThreshold;
  r.MinimumDistanceToKeyFrame = s.MinimumDistanceToKeyFrame;
  r.ForceKeyFrameEvery = s.ForceKeyFrameEvery;
  r.NoiseSensitivity = s.NoiseSensitivity;
  r.HScale = s.HScale;
  r.HRatio = s.HRatio;
  r.VScale = s.VScale;
  r.VRatio = s.VRatio;
  r.ScalingMode = s.ScalingMode;
  r.QuickCompress = s.QuickCompress;
  r.Speed = s.Speed;
  r.StartingBufferLevel = s.StartingBufferLevel;
  r.OptimalBufferLevel = s.OptimalBufferLevel;
  r.DropFramesWaterMark = s.DropFramesWaterMark;
  r.ResampleDownWaterMark = s.ResampleDownWaterMark;
  r.ResampleUpWaterMark = s.ResampleUpWaterMark;
  r.OutputFrameRate = s.OutputFrameRate;
  r.BestAllowedQ = s.BestAllowedQ;
  r.UnderShootPct = s.UnderShootPct;
  r.MaxAllowedDatarate = s.MaxAllowedDatarate;
  r.MaximumBufferSize = s.MaximumBufferSize;
  r.TwoPassVBREnabled = s.TwoPassVBREnabled;
  r.TwoPassVBRBias = s.TwoPassVBRBias;
  r.TwoPassVBRMaxSection = s.TwoPassVBRMaxSection;
  r.TwoPassVBRMinSection = s.TwoPassVBRMinSection;
  r.Mode = s.Mode;
  r.EndUsage = s.EndUsage;
  r.Sharpness = s.Sharpness;
  if (s.FirstPassFile[0] != '\0') CopyName(r.FirstPassFile, s.FirstPassFile);
  CopyName(r.SecondName, s.SecondName);
  CopyName(r.ThirdName, s.ThirdName);
  r.DeleteFirstPassFiles = s.DeleteFirstPassFiles;
  // Only 1,776 bytes are written; the rest of the caller's buffer is left untouched.
  std::memcpy(buffer, &b, sizeof(b));
  return 0;
}

// The order of the arguments is the text format: each position must match the index ApplyText
// reads.
void VP6_FormatSettingsText(const VP6CompressorSettings& s, uint32_t fourcc, char text[kVP6TextStateSize]) {
  std::snprintf(text, kVP6TextStateSize,
                "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d",
                static_cast<int32_t>(fourcc), s.TargetBitRate, s.Quality, s.KeyFrameDataTarget, s.AllowDF,
                s.QuickCompress, s.AutoKeyFrameEnabled, s.AutoKeyFrameThreshold, s.MinimumDistanceToKeyFrame,
                s.ForceKeyFrameEvery, s.NoiseSensitivity, s.AllowSpatialResampling, s.FixedQ,
                s.StartingBufferLevel, s.OptimalBufferLevel, s.DropFramesWaterMark, s.ResampleDownWaterMark,
                s.ResampleUpWaterMark, s.Speed, 0, s.FrameRate, s.ErrorResilientMode, s.Sharpness,
                s.BestAllowedQ, s.EndUsage, s.UnderShootPct, s.MaximumBufferSize, s.MaxAllowedDatarate, s.Mode,
                s.TwoPassVBREnabled, s.TwoPassVBRBias, s.TwoPassVBRMaxSection, s.TwoPassVBRMinSection);
}

int32_t settings2registry(const VP6StateTarget& t) {
  if (!t.main) return -100;
  char text[kVP6TextStateSize];
  VP6_FormatSettingsText(*t.main, t.fourcc, text);
  return 0;
}

// The answer of setState is dropped, so 0 says only that there was an instance.
int32_t registry2settings(const VP6StateTarget& t) {
  if (!t.main) return -100;
  char text[kVP6TextStateSize] = {};
  setState(t, text, kVP6TextStateSize);
  return 0;
}

void VP6_LogSettings(const VP6CompressorSettings& m, const VP6CompressorSettings& a) {
  struct Line {
    const char* format;
    int32_t value;
  };
  // Each format must hold exactly one 32-bit integer conversion, because the loop below passes one
  // value per call. A newline in the format closes a group.
  const Line lines[] = {
      {"Encoder:FrameSize =%x,  ", m.FrameSize},
      {"TargetBitRate =%d,  ", m.TargetBitRate},
      {"FrameRate =%d,  ", m.FrameRate},
      {"OutputFrameRate =%d\n", m.OutputFrameRate},
      {"Encoder:FixedQ =%d,  ", m.FixedQ},
      {"BestAllowedQ =%d,  ", m.BestAllowedQ},
      {"Quality =%d\n", m.Quality},
      {"Encoder:Mode =%d, ", m.Mode},
      {"QuickCompress =%d, ", m.QuickCompress},
      {"EndUsage =%d, ", m.EndUsage},
      {"Speed =%d\n", m.Speed},
      {"Encoder:ErrorResilientMode =%d, ", m.ErrorResilientMode},
      {"Sharpness =%d, ", m.Sharpness},
      {"NoiseSensitivity =%d, ", m.NoiseSensitivity},
      {"Encoder:KeyFrameFrequency =%d, ", m.KeyFrameFrequency},
      {"KeyFrameDataTarget =%d, ", m.KeyFrameDataTarget},
      {"AutoKeyFrameEnabled =%d, ", m.AutoKeyFrameEnabled},
      {"AutoKeyFrameThreshold =%d, ", m.AutoKeyFrameThreshold},
      {"MinimumDistanceToKeyFrame =%d, ", m.MinimumDistanceToKeyFrame},
      {"ForceKeyFrameEvery =%d\n", m.ForceKeyFrameEvery},
      {"Encoder:AllowDF =%d, ", m.AllowDF},
      {"AllowSpatialResampling =%d\n", m.AllowSpatialResampling},
      {"Encoder:HScale =%d, ", m.HScale},
      {"HRatio =%d, ", m.HRatio},
      {"VScale =%d, ", m.VScale},
      {"VRatio =%d, ", m.VRatio},
      {"ScalingMode =%d\n", m.ScalingMode},
      {"Encoder:StartingBufferLevel =%d, ", m.StartingBufferLevel},
      {"OptimalBufferLevel =%d, ", m.OptimalBufferLevel},
      {"DropFramesWaterMark =%d, ", m.DropFramesWaterMark},
      {"ResampleDownWaterMark =%d, ", m.ResampleDownWaterMark},
      {"ResampleUpWaterMark =%d\n", m.ResampleUpWaterMark},
      {"Encoder:UnderShootPct =%d, ", m.UnderShootPct},
      {"MaximumBufferSize =%d, ", m.MaximumBufferSize},
      {"MaxAllowedDatarate =%d, ", m.MaxAllowedDatarate},
      {"TwoPassVBREnabled =%d, ", m.TwoPassVBREnabled},
      {"TwoPassVBRBias =%d, ", m.TwoPassVBRBias},
      {"TwoPassVBRMaxSection =%d, ", m.TwoPassVBRMaxSection},
      {"TwoPassVBRMinSection =%d\n", m.TwoPassVBRMinSection},
      {"Alpha:TargetBitRate =%d, ", a.TargetBitRate},
      {"Quality =%d, ", a.Quality},
      {"AllowDF =%d, ", a.AllowDF},
      {"NoiseSensitivity =%d, ", a.NoiseSensitivity},
      {"AllowSpatialResampling =%d, ", a.AllowSpatialResampling},
      {"Sharpness =%d, ", a.Sharpness},
      {"BestAllowedQ =%d\n", a.BestAllowedQ},
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (const Line& l : lines) BRIX_Log(l.format, l.value);
#pragma GCC diagnostic pop
}
