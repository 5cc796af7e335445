// DriverProcVP6: instance, compression, state, private, alpha and decompression messages.
#include "vp6/driver/vp6_driver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/color_convert.h"
#include "vp6/encoder/two_pass.h"

namespace {

// The encoder filter opens one codec per output size, each on its own thread: loading and freeing
// the library's tables must not interleave.
std::mutex g_libraryLock;
int32_t g_refCount = 0;  // guarded by g_libraryLock
std::atomic<int32_t> g_cxCriticalErrors{0};  // process-wide; instances on several threads count here
std::atomic<int32_t> g_dxCriticalErrors{0};

constexpr uint32_t kVP60 = MakeFourCC('V', 'P', '6', '0');
constexpr uint32_t kVP61 = MakeFourCC('V', 'P', '6', '1');
constexpr uint32_t kVP62 = MakeFourCC('V', 'P', '6', '2');
constexpr uint32_t kLowerVP60 = MakeFourCC('v', 'p', '6', '0');
constexpr uint32_t kLowerVP61 = MakeFourCC('v', 'p', '6', '1');

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// What a state change does to the running encoders and the input picture.
class StateSink final : public VP6StateSink {
 public:
  explicit StateSink(VP6DriverInstance* d) : d_(d) {}
  bool EncoderRunning() override { return d_->encoder != nullptr; }
  bool AlphaEncoderRunning() override { return d_->alphaEncoder != nullptr; }
  void ChangeSetting(int32_t code, int32_t value) override { ChangeCompressorSetting(d_->encoder, code, value); }
  // Writes the decoder's pending slot directly, so a decoder already running is not told; the pair
  // goes out at the next dxv_dxBegin.
  void StoreReferencePair(int32_t code, int32_t value) override {
    d_->dx->pendingId = code;
    d_->dx->pendingValue = value;
  }
  void ResizeInput(int32_t width, int32_t height) override {
    YV12Source_Resize(width, height, &d_->input, d_->converter);
  }
  void Reconfigure() override {
    if (d_->encoder) ChangeEncoderConfig(d_->encoder, &d_->main);
  }
  void ReconfigureAlpha() override {
    if (d_->alphaEncoder) ChangeEncoderConfig(d_->alphaEncoder, &d_->alphaSettings);
  }

 private:
  VP6DriverInstance* d_;
};

// Collects pointers to the live settings, so a state change made through it lands in the instance
// itself. Reading callers pass a null sink. Without an instance the target keeps its default
// values.
VP6StateTarget Target(VP6DriverInstance* d, VP6StateSink* sink) {
  VP6StateTarget t;
  if (!d || !d->dx) return t;
  t.fourcc = d->fourcc;
  t.main = &d->main;
  t.alpha = &d->alphaSettings;
  t.alphaOn = d->alpha;
  t.lastKind = &d->lastKind;
  t.sink = sink;
  return t;
}

// Decompress-ex record from a header pair (the rectangles cover both pictures).
ICDECOMPRESSEX FromHeaders(BITMAPINFOHEADER* src, BITMAPINFOHEADER* dst) {
  ICDECOMPRESSEX r{};
  r.lpbiSrc = src;
  r.lpbiDst = dst;
  if (dst) {
    r.dxDst = dst->biWidth;
    // The destination height loses its sign here and PrepareScreen takes the direction from the
    // header. The source height keeps its sign because dxv_dxQuery compares it with the header
    // exactly.
    r.dyDst = Abs(dst->biHeight);
  }
  if (src) {
    r.dxSrc = src->biWidth;
    r.dySrc = src->biHeight;
  }
  return r;
}

int32_t dxBegin(VP6DriverInstance* d, const ICDECOMPRESSEX* r) {
  // Only an instance opened for decompression may begin; a misuse is counted as well as answered.
  if (!d || !d->dx || d->kind != kVP6DecompressorKind || !r) {
    ++g_dxCriticalErrors;
    return ICERR_ERROR;
  }
  if (r->lpbiDst) {
    // GetReference2 later builds its source header from this size, and SetReference checks its
    // picture against it.
    d->inputWidth = r->lpbiDst->biWidth;
    d->inputHeight = r->lpbiDst->biHeight;
  }
  // Must come before dxv_dxBegin, which decides from this flag whether to create an alpha image.
  dxv_setAlphaEncoded(d->dx, d->alpha);
  return dxv_dxBegin(d->dx, r);
}

int32_t dxGetFormat(VP6DriverInstance* d, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  if (!d || !d->dx) return ICERR_ERROR;
  const int32_t rc = dxv_dxGetFormat(d->dx, in, out);
  // dxv_dx writes alpha into 32-bit output alone, so the 24-bit proposal is raised to four bytes a
  // pixel. A size query, with out null, has a nonzero rc and passes through unchanged.
  if (rc == 0 && out && d->alpha) {
    out->biBitCount = 32;
    out->biSizeImage = static_cast<uint32_t>(Abs(out->biWidth)) * static_cast<uint32_t>(Abs(out->biHeight)) * 4;
  }
  return rc;
}

// The alpha picture: luma from the input's alpha plane (opaque without one), chroma 0.
bool PrepareAlphaPicture(VP6DriverInstance* d, VP6Picture* out) {
  const VP6Picture& in = d->input;
  const size_t luma = static_cast<size_t>(in.lumaWidth) * in.lumaHeight;
  const size_t need = luma * 3 / 2;
  // The buffer is kept between frames and replaced when the picture size changes. Its size is
  // zeroed before the allocation, so after a failure the next call tries again instead of using a
  // null buffer.
  if (need != d->alphaBufferSize) {
    brix_free(d->alphaBuffer);
    d->alphaBufferSize = 0;
    d->alphaBuffer = static_cast<unsigned char*>(brix_memalign(32, need));
    if (!d->alphaBuffer) return false;
    d->alphaBufferSize = need;
  }
  *out = VP6Picture{in.lumaWidth, in.lumaHeight, in.lumaWidth, in.chromaWidth, in.chromaHeight, in.chromaWidth,
                    d->alphaBuffer, d->alphaBuffer + luma, d->alphaBuffer + luma + luma / 4, nullptr};
  for (int32_t r = 0; r < in.lumaHeight; ++r) {
    unsigned char* dst = out->y + static_cast<size_t>(r) * in.lumaWidth;
    if (in.alpha)
      std::memcpy(dst, in.alpha + static_cast<ptrdiff_t>(r) * in.lumaStride, in.lumaWidth);
    else
      std::memset(dst, 0xFF, in.lumaWidth);
  }
  // U and V lie next to each other, so one call clears both. For 320x240, luma is 76800 bytes, U
  // starts at 76800, V at 96000, and the clear covers 38400.
  std::memset(out->u, 0, luma / 2);
  return true;
}

int Encode(VP6DriverInstance* d, VP6Encoder* e, const VP6Picture* p, unsigned char* out, int capacity, int* key) {
  // The encoder is handed a capacity of at least 1, even when the caller's count is zero or
  // negative.
  e->outputCapacity = capacity > 0 ? capacity : 1;
  // A timestamp that differs from the previous one is passed on; otherwise the frame is encoded
  // without one. With alpha on, cx updates the previous value after both encodes, so the main and
  // alpha frames take the same route.
  const bool moved = d->timestamp[0] != d->previousTimestamp[0] || d->timestamp[1] != d->previousTimestamp[1];
  return moved ? EncodeFrameYuv2(e, p, out, key, d->timestamp[0], d->timestamp[1]) : EncodeFrameYuv(e, p, out, key);
}

}  // namespace

// ---- Library and instance -----------------------------------------------------------------------

int32_t vp6vfwsDrvLoad() {
  // DRV_LOAD and DRV_OPEN each take one use of the library, given back by DRV_FREE and DRV_CLOSE.
  // The lock is held through the initialisation, so a second thread cannot return before the
  // tables are ready.
  std::lock_guard<std::mutex> lock(g_libraryLock);
  if (g_refCount == 0) {
    InitCCLib();
    VPEInitLibrary();
    vp60_Init();
  }
  return ++g_refCount;
}

int32_t vp6vfwsDrvFree() {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  // A free too many answers 0 and keeps the count from going negative, which would make a later
  // load skip the initialisation.
  if (g_refCount <= 0) return 0;
  if (--g_refCount == 0) {
    DeInitCCLib();
    VPEDeInitLibrary();
    vp60_Exit();
  }
  return g_refCount;
}

int32_t vp6vfwsGetRefCount() {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  return g_refCount;
}

int32_t vp6vfwsInit(VP6DriverInstance** out, uint32_t flags) {
  *out = nullptr;
  auto* d = static_cast<VP6DriverInstance*>(brix_memalign(8, sizeof(VP6DriverInstance)));
  if (!d) return -1;
  // Zeroing gives null encoders and buffers, which cxEnd and the message handlers test for.
  std::memset(static_cast<void*>(d), 0, sizeof(VP6DriverInstance));
  // The flags must equal one mode exactly; a combination gives kind 0, which both cxBegin and
  // dxBegin refuse.
  d->kind = flags == ICMODE_COMPRESS ? kVP6CompressorKind : flags == ICMODE_DECOMPRESS ? kVP6DecompressorKind : 0;
  if (dxv_DecodeInit(&d->dx) != 0) {
    brix_free(d);
    return -2;
  }
  // Each step runs only if the ones before it succeeded, so rc holds the first failure and one
  // cleanup serves them all.
  int32_t rc = YV12SourceInit(&d->converter) == 0 ? 0 : -1;
  if (rc == 0) rc = VP6_DefaultSettings(&d->main, false);
  if (rc == 0) rc = VP6_DefaultSettings(&d->alphaSettings, true);
  if (rc != 0) {
    YV12SourceDelete(d->converter);
    dxv_DecodeDelete(d->dx);
    brix_free(d);
    return rc;
  }
  d->fourcc = kVP62;
  d->stateHeaderSize = kVP6StateHeaderSize;
  d->configSize = kVP6ConfigRecordSize;
  *out = d;
  return 0;
}

// Overwrites the context's defaults when the instance is opened. Clamp 0, 0 means that no clamp is
// sent at begin; noise is turned from the zeroed 0 to 1.
int32_t dxSetup(VP6DriverInstance* d) {
  if (!d || !d->dx) return ICERR_ERROR;
  dxv_setWhiteDots(d->dx, 0);
  dxv_setpostProcessingLevel(d->dx, 6);
  dxv_setcpuFree(d->dx, 70);
  dxv_setClamp(d->dx, 0, 0);
  dxv_setAddNoise(d->dx, 1);
  return 0;
}

int32_t vp6vfwsSetup(VP6DriverInstance* d) { return dxSetup(d); }

int32_t vp6vfwsOpen(VP6DriverInstance* d, const ICOPEN* open) {
  if (!d) return ICERR_ERROR;
  const uint32_t h = open ? open->fccHandler : 0;
  // Upper and lower case handlers are stored in upper case, the form cxQuery compares with. A
  // handler not listed, or none, becomes VP62 rather than an error.
  d->fourcc = (h == kVP60 || h == kLowerVP60) ? kVP60 : (h == kVP61 || h == kLowerVP61) ? kVP61 : kVP62;
  return dxSetup(d);
}

int32_t vp6vfwsDelete(VP6DriverInstance* d) {
  if (!d) return ICERR_ERROR;
  // Closing in the middle of compression ends it first, so nothing of the encoders is left behind.
  cxEnd(d);
  YV12SourceDelete(d->converter);
  // The error counters belong to the process, so closing one instance clears them for the others
  // too.
  g_cxCriticalErrors = 0;
  removeFirstPassFiles(d->main.Mode, d->main.DeleteFirstPassFiles, d->main.FirstPassFile);
  removeFirstPassFiles(d->alphaSettings.Mode, d->alphaSettings.DeleteFirstPassFiles, d->alphaSettings.FirstPassFile);
  // Must come before the reference frame is released: SetReference may have given the decoder a
  // pointer to it.
  dxv_DecodeDelete(d->dx);
  g_dxCriticalErrors = 0;
  brix_free(d->alphaBuffer);
  BrixYV12_DeAllocFrameBuffer(&d->reference);
  brix_free(d);
  return 0;
}

// ---- Compression --------------------------------------------------------------------------------

int32_t cxQuery(VP6DriverInstance* d, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!d) return ICERR_ERROR;
  if (!in || !YV12Source_CanConvert(in->biCompression, in->biBitCount)) return ICERR_BADFORMAT;
  // Odd or empty sizes have no 4:2:0 form; they are refused here rather than read past.
  if (YV12Source_InputSize(in->biCompression, in->biBitCount, in->biWidth, in->biHeight) == 0) return ICERR_BADFORMAT;
  // Without an output header only the input format is judged; cxGetFormat uses it this way.
  if (!out) return ICERR_OK;
  // The output must carry the code chosen at open and the input's width. Heights may differ in
  // sign, but no scaling is accepted.
  if (out->biCompression != d->fourcc || out->biWidth != in->biWidth || Abs(out->biHeight) != Abs(in->biHeight))
    return ICERR_BADFORMAT;
  return ICERR_OK;
}

// Two bytes a pixel plus 4096: 320x240 gives 157696. cx takes the same figure as the buffer's
// capacity when the output header states no size, so a caller that states none must have allocated
// at least this much.
int32_t cxGetSize(const BITMAPINFOHEADER* in) {
  if (!in) return 0;
  return Abs(in->biHeight) * in->biWidth * 2 + 4096;
}

int32_t cxGetFormat(VP6DriverInstance* d, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  if (!d) return ICERR_ERROR;
  if (const int32_t rc = cxQuery(d, in, nullptr)) return rc;
  // A null output asks for the format's size, the 40 bytes of a bitmap header.
  if (!out) return 40;
  std::memcpy(out, in, sizeof(BITMAPINFOHEADER));
  out->biCompression = d->fourcc;
  out->biSizeImage = static_cast<uint32_t>(cxGetSize(in));
  return ICERR_OK;
}

int32_t cxBegin(VP6DriverInstance* d, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (const int32_t rc = cxQuery(d, in, out)) return rc;
  if (!d->dx || d->kind != kVP6CompressorKind) {
    ++g_cxCriticalErrors;
    return ICERR_ERROR;
  }
  // Beginning twice would otherwise lose the running encoders. The call also withdraws a pending
  // pointer into the old encoder.
  cxEnd(d);
  // The height keeps its sign; cx compares magnitudes, so single pictures may come the other way
  // up.
  d->inputWidth = in->biWidth;
  d->inputHeight = in->biHeight;
  if (YV12Source_Resize(in->biWidth, in->biHeight, &d->input, d->converter) != 0) return ICERR_MEMORY;
  const int32_t version = d->fourcc == kVP60 ? 0 : d->fourcc == kVP61 ? 3 : 4;
  VP6CompressorSettings& m = d->main;
  // Width goes in the upper 16 bits and height in the lower: 320x240 becomes 0x014000F0. The
  // values come from the resized input picture, not from the caller's header.
  m.FrameSize = (d->input.lumaWidth << 16) + Abs(d->input.lumaHeight);
  // For 320x240 this is 560 / 5 = 112.
  m.KeyFrameDataTarget = (d->input.lumaWidth + Abs(d->input.lumaHeight)) / 5;
  // Zero means that no frequency was given, and the forced key-frame interval stands in for it.
  if (m.KeyFrameFrequency == 0) m.KeyFrameFrequency = m.ForceKeyFrameEvery;
  m.CodecVersion = version;
  if (StartEncoder(&d->encoder, &m) != 1) return ICERR_MEMORY;
  // The next decoder begin attaches the encoder's reconstruction, so the preview shows it.
  d->dx->pendingId = 4;
  // The pointer is good only while this encoder lives, which is why cxEnd withdraws parameter 4
  // when it stops the encoder.
  d->dx->pendingValue = reinterpret_cast<intptr_t>(VPGetPB(d->encoder));
  if (d->alpha) {
    // The alpha encoder must match the main one in version and frame size, since the two frames
    // travel in one packet and are combined pixel by pixel after decoding.
    VP6CompressorSettings& a = d->alphaSettings;
    a.CodecVersion = version;
    a.FrameSize = m.FrameSize;
    a.KeyFrameDataTarget = m.KeyFrameDataTarget;
    if (a.KeyFrameFrequency == 0) a.KeyFrameFrequency = a.ForceKeyFrameEvery;
    if (StartEncoder(&d->alphaEncoder, &a) != 1) {
      // The main encoder is already running here, so it has to be stopped before the failure is
      // reported.
      cxEnd(d);
      return ICERR_MEMORY;
    }
  }
  return ICERR_OK;
}

int32_t cx(VP6DriverInstance* d, ICCOMPRESS* c) {
  if (!d) return ICERR_ERROR;
  if (!c || !d->encoder || !c->lpbiInput || !c->lpInput || !c->lpbiOutput || !c->lpOutput) return ICERR_BADPARAM;
  const BITMAPINFOHEADER& in = *c->lpbiInput;
  // The picture must be the one compression began with, and as long as its format says.
  if (in.biWidth != d->inputWidth || Abs(in.biHeight) != Abs(d->inputHeight)) return ICERR_BADFORMAT;
  const size_t need = YV12Source_InputSize(in.biCompression, in.biBitCount, in.biWidth, in.biHeight);
  if (need == 0) return ICERR_BADFORMAT;
  if (in.biSizeImage < need) return ICERR_BADSIZE;

  // Either flag word can ask for a key frame; the request goes to the encoder before the picture
  // is encoded.
  if ((c->lpdwFlags && (*c->lpdwFlags & AVIIF_KEYFRAME)) || (c->dwFlags & ICCOMPRESS_KEYFRAME))
    ChangeCompressorSetting(d->encoder, 0, 0);
  // With alpha on, the main frame is written three bytes in, leaving room for its length, which is
  // not known until it has been encoded.
  const int offset = d->alpha ? 3 : 0;
  // The orientation belongs to this picture alone.
  d->converter->flip = in.biHeight < 0;
  if (YV12Source_Convert(in.biCompression, in.biBitCount, static_cast<const unsigned char*>(c->lpInput), &d->input,
                         d->converter) != 0)
    return ICERR_BADFORMAT;

  // The output buffer: the size the caller states in the output header, else the size it was told.
  const int64_t stated = c->lpbiOutput->biSizeImage;
  const int64_t capacity = stated > 0 ? stated : cxGetSize(&in);
  auto* out = static_cast<unsigned char*>(c->lpOutput);
  int key = 0;
  const int bytes = Encode(d, d->encoder, &d->input, out + offset, static_cast<int>(capacity - offset), &key);
  // A failed encode must not leave old values in the caller's records, so size and flags are
  // cleared.
  if (bytes < 0) {
    c->lpbiOutput->biSizeImage = 0;
    if (c->lpdwFlags) *c->lpdwFlags = 0;
    return ICERR_MEMORY;
  }
  // This is the size for a frame without alpha, and also for an empty main frame, where it is 0. A
  // frame with an alpha part gets its full size below.
  c->lpbiOutput->biSizeImage = static_cast<uint32_t>(bytes);
  if (c->lpdwFlags) *c->lpdwFlags = key ? uint32_t{AVIIF_KEYFRAME} : 0u;

  if (d->alpha) {
    // An empty main frame carries no alpha part; its prefix says so.
    out[0] = static_cast<unsigned char>(bytes >> 16);
    // The length is stored high byte first, as dxv_dx reads it: 70000 bytes is 0x011170, written
    // as 01 11 70.
    out[1] = static_cast<unsigned char>(bytes >> 8);
    out[2] = static_cast<unsigned char>(bytes);
    VP6Picture alpha{};
    if (bytes > 0 && d->alphaEncoder && PrepareAlphaPicture(d, &alpha)) {
      // A main key frame forces an alpha key frame, so decoding can start there for both pictures.
      if (key) ChangeCompressorSetting(d->alphaEncoder, 0, 0);
      int alphaKey = 0;
      // What the prefix and the main frame leave over: a capacity of 157696 and 5000 bytes give
      // 152693. With nothing left, or when the alpha encode fails, the packet holds the main frame
      // alone.
      const int64_t room = capacity - 3 - bytes;
      const int alphaBytes = room > 0 ? Encode(d, d->alphaEncoder, &alpha, out + 3 + bytes, static_cast<int>(room), &alphaKey) : 0;
      c->lpbiOutput->biSizeImage = static_cast<uint32_t>(bytes + 3 + (alphaBytes > 0 ? alphaBytes : 0));
    }
    d->previousTimestamp[0] = d->timestamp[0];
    d->previousTimestamp[1] = d->timestamp[1];
  }
  if (c->lpckid) *c->lpckid = 0x0043004B;
  return ICERR_OK;
}

int32_t cxEnd(VP6DriverInstance* d) {
  if (!d) return ICERR_ERROR;
  // GetReference2 may have begun a decoder that draws from the encoder's own reconstruction. It
  // has to end before StopEncoder takes that picture away. A decoder begun by the caller is not
  // ended here.
  if (d->dx && d->refDecoderBegun == 1) {
    dxv_dxEnd(d->dx);
    d->refDecoderBegun = 0;
  }
  // The reconstruction the decoder half would attach goes away with the encoder.
  if (d->dx && d->dx->pendingId == 4) d->dx->pendingId = -1;
  // This also runs with no encoder started, from cxBegin and vp6vfwsDelete.
  StopEncoder(&d->encoder);
  StopEncoder(&d->alphaEncoder);
  return ICERR_OK;
}

int32_t cxInfo(VP6DriverInstance* d, const ICCOMPRESSFRAMES* f) {
  if (!d) return ICERR_ERROR;
  if (!f) return ICERR_BADPARAM;
  d->main.KeyFrameFrequency = f->lKeyRate;
  // Bytes per second become units of 1024 bits: 64000 gives 500. The product is formed in 64 bits
  // because eight times a large rate would overflow 32.
  d->main.TargetBitRate = static_cast<int32_t>(static_cast<int64_t>(f->lDataRate) * 8 / 1024);
  // Rates below 128 bytes per second come out as 0, which selects a fixed quantiser instead of a
  // target rate.
  if (d->main.TargetBitRate == 0) d->main.FixedQ = 1;
  // Rounds to whole frames per second, so 30000 / 1001 becomes 30. A zero scale keeps the earlier
  // rate.
  if (f->dwScale != 0) d->main.FrameRate = static_cast<int32_t>(static_cast<double>(f->dwRate) / f->dwScale + 0.5);
  return ICERR_OK;
}

int32_t getInfo(VP6DriverInstance* d, ICINFO* info, int32_t size) {
  if (!d) return ICERR_ERROR;
  if (!info) return static_cast<int32_t>(sizeof(ICINFO));
  // A record that is too small gets 0 and is not written to. In a filled one the three text fields
  // stay as the caller left them.
  if (size < static_cast<int32_t>(sizeof(ICINFO))) return 0;
  info->dwSize = sizeof(ICINFO);
  info->fccType = MakeFourCC('v', 'i', 'd', 'c');
  info->fccHandler = d->fourcc;
  info->dwFlags = 0x2E;
  info->dwVersion = 0x10000;
  info->dwVersionICM = 0x104;
  return static_cast<int32_t>(sizeof(ICINFO));
}

// ---- Private messages ---------------------------------------------------------------------------

int32_t SetReference(VP6DriverInstance* d, const BITMAPINFOHEADER* h, const void* pixels) {
  if (!d) return ICERR_ERROR;
  if (!h || !pixels || !YV12Source_CanConvert(h->biCompression, h->biBitCount)) return ICERR_BADFORMAT;
  const size_t need = YV12Source_InputSize(h->biCompression, h->biBitCount, h->biWidth, h->biHeight);
  // The header's stated size must cover the whole picture, since the conversion below reads that
  // much.
  if (need == 0 || h->biSizeImage < need) return ICERR_BADFORMAT;
  const auto* px = static_cast<const unsigned char*>(pixels);
  d->converter->flip = h->biHeight < 0;
  // While compressing, the picture is converted into the encoder's input and passed on by address.
  // Without an encoder the rest of the function prepares it for the decoder instead.
  if (d->encoder) {
    if (h->biWidth != d->inputWidth || h->biHeight != d->inputHeight) return ICERR_BADFORMAT;
    if (YV12Source_Convert(h->biCompression, h->biBitCount, px, &d->input, d->converter) != 0) return ICERR_BADFORMAT;
    ChangeCompressorSetting(d->encoder, 263, reinterpret_cast<intptr_t>(&d->input));
    return ICERR_OK;
  }
  // The height must equal the magnitude of the one begun with, so a negative height is refused on
  // this path.
  if (h->biWidth != d->inputWidth || h->biHeight != Abs(d->inputHeight)) return ICERR_BADFORMAT;
  if (YV12Source_Resize(h->biWidth, h->biHeight, &d->input, d->converter) != 0) return ICERR_MEMORY;
  d->converter->flip = 0;
  if (YV12Source_Convert(h->biCompression, h->biBitCount, px, &d->input, d->converter) != 0) return ICERR_BADFORMAT;
  // The decoder half copies from a bordered frame of the coded size, kept here until it is taken.
  BrixYV12Buffer& ref = d->reference;
  // An existing frame of the same size is used again. The allocation is tested too, since a failed
  // attempt may leave none.
  if (!ref.allocation || ref.lumaWidth != d->input.lumaWidth || ref.lumaHeight != d->input.lumaHeight) {
    BrixYV12_DeAllocFrameBuffer(&ref);
    if (BrixYV12_AllocFrameBuffer(&ref, d->input.lumaWidth, d->input.lumaHeight, kFrameBorder) != 0)
      return ICERR_MEMORY;
  }
  const VP6Picture& p = d->input;
  // Copied row by row because the bordered frame and the input picture have strides of their own.
  for (int32_t r = 0; r < p.lumaHeight; ++r)
    std::memcpy(ref.lumaStart + r * ref.lumaStride, p.y + static_cast<ptrdiff_t>(r) * p.lumaStride, p.lumaWidth);
  for (int32_t r = 0; r < p.chromaHeight; ++r) {
    std::memcpy(ref.uStart + r * ref.chromaStride, p.u + static_cast<ptrdiff_t>(r) * p.chromaStride, p.chromaWidth);
    std::memcpy(ref.vStart + r * ref.chromaStride, p.v + static_cast<ptrdiff_t>(r) * p.chromaStride, p.chromaWidth);
  }
  // Must follow the copies, as the borders are made from the picture's edge pixels.
  BrixYV12_ExtendFrameBorders(&ref);
  // The decoder is given the address of the instance's frame, which therefore stays allocated
  // until vp6vfwsDelete. The parameter also remains pending and is sent again at the next begin.
  dxv_dxSetParameter(d->dx, 7, reinterpret_cast<intptr_t>(&ref));
  return ICERR_OK;
}

int32_t GetReference2(VP6DriverInstance* d, BITMAPINFOHEADER* h, void* pixels, int32_t cpu_free, int32_t post_level) {
  if (!d || !d->dx) return ICERR_ERROR;
  if (!h || !pixels) return ICERR_ERROR;
  BITMAPINFOHEADER src{};
  src.biSize = 40;
  src.biWidth = d->inputWidth;
  src.biHeight = d->inputHeight;
  src.biPlanes = 1;
  src.biBitCount = 24;
  src.biCompression = d->fourcc;
  ICDECOMPRESSEX r{};
  // lpSrc stays null, which tells the decoder half to draw the picture it already has instead of
  // decoding.
  r.lpbiSrc = &src;
  r.lpbiDst = h;
  r.lpDst = pixels;
  r.dxDst = r.dxSrc = d->inputWidth;
  r.dyDst = r.dySrc = d->inputHeight;
  const int32_t savedFree = dxv_getcpuFree(d->dx), savedLevel = dxv_getpostProcessingLevel(d->dx);
  // Without a decoder one is begun here; while compressing, the pending parameter 4 attaches it to
  // the encoder's reconstruction. The flag set below tells cxEnd that this decoder has to end with
  // the encoder.
  if (!d->dx->image) {
    const int rc = dxv_dxBegin(d->dx, &r);
    if (rc != 0) {
      dxv_dxEnd(d->dx);
      return rc;
    }
    d->refDecoderBegun = 1;
  }
  // The caller's two values apply to this one picture. They are put back below whether or not the
  // drawing succeeds, and the level is sent to the image both times.
  dxv_setcpuFree(d->dx, cpu_free);
  dxv_setpostProcessingLevel(d->dx, post_level);
  const int rc = dxv_dx_getref(d->dx, &r);
  dxv_setcpuFree(d->dx, savedFree);
  dxv_setpostProcessingLevel(d->dx, savedLevel);
  return rc;
}

int32_t GetReference(VP6DriverInstance* d, BITMAPINFOHEADER* h, void* pixels) {
  return GetReference2(d, h, pixels, 0, 0);
}

int32_t SetInternalSize(VP6DriverInstance* d, const char* text) {
  if (!d) return ICERR_ERROR;
  if (!d->encoder || !text) return ICERR_OK;
  int a = 0, b = 0, c = 0, e = 0;
  // The settings change only when all four numbers are read; the text goes to the encoder either
  // way. Without a running encoder the request has no effect and still answers OK.
  if (std::sscanf(text, "%d %d %d %d", &a, &b, &c, &e) == 4) {
    d->main.HRatio = a;
    d->main.HScale = b;
    d->main.VRatio = c;
    d->main.VScale = e;
  }
  ChangeCompressorSetting(d->encoder, 261, reinterpret_cast<intptr_t>(text));
  return ICERR_OK;
}

int32_t SetRecoveryFrame(VP6DriverInstance* d) {
  if (!d) return ICERR_ERROR;
  if (d->encoder) ChangeCompressorSetting(d->encoder, 262, 1);
  BRIX_Log("Encoder: Recovery Frame:%d\n", d->encoder ? 1 : 0);
  return ICERR_OK;
}

int32_t cxSetEncodeAlpha(VP6DriverInstance* d, int32_t value) {
  if (!d) return ICERR_BADPARAM;
  // The alpha encoder is created in cxBegin, so the choice cannot change while compression runs.
  if (d->encoder) return ICERR_UNSUPPORTED;
  d->alpha = value;
  return ICERR_OK;
}

int32_t cxGetEncodeAlpha(VP6DriverInstance* d, int32_t* out) {
  if (!d || !out) return ICERR_BADPARAM;
  *out = d->alpha;
  return ICERR_OK;
}

// Sets the same field as cxSetEncodeAlpha but without its check for a running encoder. The decoder
// half picks it up at the next dxBegin.
int32_t SetAlphaEncoded(VP6DriverInstance* d, int32_t value) {
  if (!d) return ICERR_ERROR;
  d->alpha = value;
  return ICERR_OK;
}

int32_t cxGetCriticalErr() { return g_cxCriticalErrors; }
void cxSetCriticalErr() { g_cxCriticalErrors = 0; }
int32_t dxGetCriticalErr() { return g_dxCriticalErrors; }
void dxSetCriticalErr() { g_dxCriticalErrors = 0; }

int32_t configure(VP6DriverInstance* d) {
  const VP6StateTarget t = Target(d, nullptr);
  settings2registry(t);
  return 0;
}

// ---- The procedure ------------------------------------------------------------------------------

intptr_t DriverProcVP6(uintptr_t driver_id, uintptr_t, uint32_t message, intptr_t p1, intptr_t p2) {
  // The id is the instance address that DRV_OPEN returned. It is 0 for messages sent without an
  // instance, and the handlers answer an error for null where they need one.
  auto* d = reinterpret_cast<VP6DriverInstance*>(driver_id);
  auto hdr = [](intptr_t p) { return reinterpret_cast<BITMAPINFOHEADER*>(p); };
  switch (message) {
    case DRV_LOAD:
      vp6vfwsDrvLoad();
      return 1;
    case DRV_OPEN: {
      const auto* open = reinterpret_cast<const ICOPEN*>(p2);
      const uint32_t flags = open ? open->dwFlags : 0;
      // Loads the library before the instance is made. A successful open keeps this use until
      // DRV_CLOSE.
      vp6vfwsDrvLoad();
      VP6DriverInstance* inst = nullptr;
      // Other flag values leave inst null, so the open answers 0.
      if (flags == ICMODE_COMPRESS || flags == ICMODE_DECOMPRESS) vp6vfwsInit(&inst, flags);
      if (!inst || (open && vp6vfwsOpen(inst, open) != 0)) {
        // Nobody closes an open that answered 0: its use of the library ends here.
        if (inst) vp6vfwsDelete(inst);
        vp6vfwsDrvFree();
        return 0;
      }
      return reinterpret_cast<intptr_t>(inst);
    }
    case DRV_CLOSE:
      // The library use is given back even when no instance came with the message.
      if (d) vp6vfwsDelete(d);
      vp6vfwsDrvFree();
      return 1;
    case DRV_FREE:
      vp6vfwsDrvFree();
      return 1;
    case ICM_COMPRESS_GET_FORMAT:
      return cxGetFormat(d, hdr(p1), hdr(p2));
    case ICM_COMPRESS_GET_SIZE:
      return cxGetSize(hdr(p1));
    case ICM_COMPRESS_QUERY:
      return cxQuery(d, hdr(p1), hdr(p2));
    case ICM_COMPRESS_BEGIN:
      return cxBegin(d, hdr(p1), hdr(p2));
    case ICM_COMPRESS:
      return cx(d, reinterpret_cast<ICCOMPRESS*>(p1));
    case ICM_COMPRESS_END:
      return cxEnd(d);
    case ICM_COMPRESS_FRAMES_INFO:
      return cxInfo(d, reinterpret_cast<const ICCOMPRESSFRAMES*>(p1));
    case ICM_DECOMPRESS_GET_FORMAT:
      return dxGetFormat(d, hdr(p1), hdr(p2));
    case ICM_DECOMPRESS_QUERY: {
      if (!d || !d->dx) return ICERR_ERROR;
      // The record lives on this stack frame and is used for the length of the call alone.
      const ICDECOMPRESSEX r = FromHeaders(hdr(p1), hdr(p2));
      return dxv_dxQuery(d->dx, &r);
    }
    case ICM_DECOMPRESS_BEGIN: {
      const ICDECOMPRESSEX r = FromHeaders(hdr(p1), hdr(p2));
      return dxBegin(d, &r);
    }
    case ICM_DECOMPRESS: {
      if (!d || !d->dx) return ICERR_ERROR;
      const auto* in = reinterpret_cast<const ICDECOMPRESS*>(p1);
      if (!in) return ICERR_BADPARAM;
      // The short message carries no rectangles, so they are taken from the headers to cover both
      // pictures. Its flags are copied because the top three bits ask for decoding without
      // drawing.
      ICDECOMPRESSEX r = FromHeaders(in->lpbiInput, in->lpbiOutput);
      r.dwFlags = in->dwFlags;
      r.lpSrc = in->lpInput;
      r.lpDst = in->lpOutput;
      return dxv_dx(d->dx, &r);
    }
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_END:
      return d && d->dx ? dxv_dxEnd(d->dx) : ICERR_ERROR;
    case ICM_DECOMPRESSEX_BEGIN:
      return dxBegin(d, reinterpret_cast<const ICDECOMPRESSEX*>(p1));
    case ICM_DECOMPRESSEX_QUERY:
      return d && d->dx ? dxv_dxQuery(d->dx, reinterpret_cast<const ICDECOMPRESSEX*>(p1)) : ICERR_ERROR;
    case ICM_DECOMPRESSEX:
      return d && d->dx ? dxv_dx(d->dx, reinterpret_cast<const ICDECOMPRESSEX*>(p1)) : ICERR_ERROR;
    case VP6_SET_REFERENCE:
      return SetReference(d, hdr(p1), reinterpret_cast<const void*>(p2));
    case VP6_SET_INTERNAL_SIZE:
      return SetInternalSize(d, reinterpret_cast<const char*>(p1));
    case VP6_SET_RECOVERY_FRAME:
      return SetRecoveryFrame(d);
    case VP6_GET_REFERENCE:
      return GetReference(d, hdr(p1), reinterpret_cast<void*>(p2));
    case VP6_SET_CPU_FREE:
      return d ? dxv_setcpuFree(d->dx, static_cast<int32_t>(p1)) : ICERR_ERROR;
    case VP6_SET_POST_LEVEL:
      return d ? dxv_setpostProcessingLevel(d->dx, static_cast<int32_t>(p1)) : ICERR_ERROR;
    case VP6_SET_ENCODE_ALPHA:
      // This message passes the address of the value, whereas VP6_SET_ALPHA_ENCODED below passes
      // the value itself.
      if (!p1) return ICERR_BADPARAM;
      return cxSetEncodeAlpha(d, *reinterpret_cast<const int32_t*>(p1));
    case VP6_GET_ENCODE_ALPHA:
      if (!p1) return ICERR_BADPARAM;
      return cxGetEncodeAlpha(d, reinterpret_cast<int32_t*>(p1));
    case VP6_SET_ALPHA_ENCODED:
      return SetAlphaEncoded(d, static_cast<int32_t>(p1));
    case VP6_SET_TIMESTAMP:
      if (!d) return ICERR_ERROR;
      if (!p1) return ICERR_BADPARAM;
      // Copied, so the caller's record need not outlive the message. cx reads the copy for each
      // frame until another one arrives.
      std::memcpy(d->timestamp, reinterpret_cast<const void*>(p1), sizeof d->timestamp);
      return ICERR_OK;
    case VP6_GET_SIMILARITY:
      if (!d) return ICERR_ERROR;
      if (!p1) return ICERR_BADPARAM;
      *reinterpret_cast<int32_t*>(p1) = VPGetSimilarity(d->encoder);
      return ICERR_OK;
    case ICM_GETSTATE: {
      const VP6StateTarget t = Target(d, nullptr);
      return getState(t, reinterpret_cast<void*>(p1), static_cast<int32_t>(p2));
    }
    case ICM_SETSTATE: {
      // Lives for this one call and carries the change to the running encoders and the input
      // picture.
      StateSink sink(d);
      const VP6StateTarget t = Target(d, &sink);
      return setState(t, reinterpret_cast<const void*>(p1), static_cast<int32_t>(p2));
    }
    case ICM_GETINFO:
      return getInfo(d, reinterpret_cast<ICINFO*>(p1), static_cast<int32_t>(p2));
    case ICM_ABOUT:
      // -1 asks whether there is an about box without showing one, and gets OK; a request to show
      // it is answered as unsupported.
      return p1 == -1 ? ICERR_OK : ICERR_UNSUPPORTED;
    default:
      return ICERR_UNSUPPORTED;
  }
}
