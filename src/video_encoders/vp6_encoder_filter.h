// brixds::FilterVP62Glint8E: the VP6 encoder filter. One input of multi-size carriers becomes up to
// ten VP6 streams, one per output pin, each compressed by an encoder instance of its own on its own
// thread (the last instance's frames on the delivering thread, which would otherwise only wait);
// the instances meet the filter on a barrier once per frame. Also the factory
// brixds::CreateInstanceVP62Glint8E.
//
// Contract
// - Lifetime: made by the factory (kaze::DS::create_filter); instances exist only between leaving
//   and entering the stopped state; the instance table (which instance encodes which stream)
//   survives stops and is rebuilt only by set_OutputVideoSizes.
// - Threads: the upstream delivery thread runs the input pin's Receive, which calls transform and
//   preview under the filter lock; each instance runs its codec on its own thread, the last one
//   compressing on the delivery thread inside transform; the engine's threads call the control
//   interfaces at any time.
// - Locks, in this order: the filter lock (state, connections, Receive, transform), the encoder lock
//   (the instance table, the instances and the barrier), the settings lock (every value the control
//   interfaces set: taken only for the copy in or out, never across a call). Setters therefore
//   never wait for a frame; what they change reaches the codec at the next frame.
// - Blocking: transform waits on the frame barrier until every instance has compressed the frame
//   (an instance that fails still arrives, so the wait always ends). Stop waits for a frame in
//   progress.
// - Persistence: IPersistStream holds the 4,113-byte stream (record, AlphaOn, AlphaPercentBitRate).
//   First-pass names must be bare file names: the codec keeps such files in its own private folder.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/threads/sync_object.h"
#include "video_encoders/encoder_filter.h"
#include "video_encoders/vp6_encoder_instance.h"
#include "video_encoders/vp6_encoder_interfaces.h"
#include "video_encoders/vp6_input_pin.h"

namespace brixds {

HRESULT CreateInstanceVP62Glint8E(long* lockCounter, IUnknown* outer, REFIID iid, void** out);

class FilterVP62Glint8E final : public EncoderFilter,
                                public IPersistStream,
                                public ISpecifyPropertyPages,
                                public IAMVideoCompression,
                                public IAMStreamConfig,
                                public IVP62Glint8E2,
                                public IVP62Glint8Prop {
public:
    using tSize = IVP62Glint8E::tSize;
    struct tBitrateIndex {
        int32_t bitrate;
        int32_t index;
    };
    struct tSizeBitrateIndexes {
        tSize size;
        std::vector<tBitrateIndex> streams;
    };
    struct tEncoderInfo {
        std::unique_ptr<CBrixVp6Encoder> encoder;
    };

    FilterVP62Glint8E(long* lockCounter, IUnknown* outer);
    ~FilterVP62Glint8E() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }
    HRESULT GetClassID(CLSID* clsid) override { return CommonFilter::GetClassID(clsid); }

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IPersistStream
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // IAMVideoCompression
    HRESULT put_KeyFrameRate(LONG rate) override;
    HRESULT get_KeyFrameRate(LONG* rate) override;
    HRESULT put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
    HRESULT get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Quality(double q) override;
    HRESULT get_Quality(double* q) override;
    HRESULT put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
    HRESULT get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
    HRESULT GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes, LONG* keyFrameRate,
                    LONG* pFramesPerKey, double* quality, LONG* capabilities) override;
    HRESULT OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
    HRESULT OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

    // IVP62Glint8E
    HRESULT set_Default(int, int) override { return E_INVALIDARG; }
    HRESULT set_OutputStreams(int n) override;
    HRESULT set_Key(int) override { return E_NOTIMPL; }
    HRESULT set_Flip(bool) override { return E_NOTIMPL; }
    HRESULT set_AlphaOn(bool on) override;
    HRESULT set_AlphaPercentBitRate(int percent) override;
    HRESULT set_TargetBitRate(int kbps) override;
    HRESULT set_MultiTargetBitRate(int n, int* kbps) override;
    HRESULT set_QuantizerMax(int q) override;
    HRESULT set_MultiQuantizerMax(int n, int* q) override;
    HRESULT set_KeyFrameDataTarget(int v) override;
    HRESULT set_OutputVideoSizes(int n, tSize* sizes) override;
    HRESULT set_AutoKeyFrameEnabled(int v) override;
    HRESULT set_AutoKeyFrameThreshold(int v) override;
    HRESULT set_MinimumDistanceToKeyFrame(int v) override;
    HRESULT set_ForceKeyFrameEvery(int v) override;
    HRESULT set_NoiseSensitivity(int v) override;
    HRESULT set_AllowDF(int v) override;
    HRESULT set_Speed(int v) override;
    HRESULT set_FixedQ(int v) override;
    HRESULT set_StartingBufferLevel(int v) override;
    HRESULT set_OptimalBufferLevel(int v) override;
    HRESULT set_DropFramesWaterMark(int v) override;
    HRESULT set_ErrorResilientMode(int v) override;
    HRESULT set_BestAllowedQ(int v) override;
    HRESULT set_UnderShootPct(int v) override;
    HRESULT set_MaxAllowedDatarate(int v) override;
    HRESULT set_MaximumBufferLevel(int v) override;
    HRESULT set_TwoPassVBREnabled(int v) override;
    HRESULT set_TwoPassVBRBias(int v) override;
    HRESULT set_TwoPassVBRMaxSection(int v) override;
    HRESULT set_TwoPassVBRMinSection(int v) override;
    HRESULT set_Mode(int v) override;
    HRESULT set_EndUsage(int v) override;
    HRESULT set_Sharpness(int v) override;
    HRESULT set_FirstPassFile(char* name) override;
    HRESULT set_DeleteFirstPassFile(int v) override;
    HRESULT get_AlphaEdit(bool* editable) override;
    HRESULT get_AlphaOn(bool* on) override;
    HRESULT get_Flip(bool*) override { return E_NOTIMPL; }
    HRESULT get_FlipEnabled(bool*) override { return E_NOTIMPL; }
    HRESULT get_CurrentFrame(int*) override { return E_NOTIMPL; }
    HRESULT get_CurrentBitRate(double*) override { return E_NOTIMPL; }
    HRESULT get_CurrentFrameRate(double*) override { return E_NOTIMPL; }
    HRESULT get_AlphaPercentBitRate(int* percent) override;
    HRESULT get_TargetBitRate(int stream, int* kbps) override;
    HRESULT get_QuantizerMax(int* q) override;
    HRESULT get_KeyFrameDataTarget(int* v) override;
    HRESULT get_AutoKeyFrameEnabled(int* v) override;
    HRESULT get_AutoKeyFrameThreshold(int* v) override;
    HRESULT get_MinimumDistanceToKeyFrame(int* v) override;
    HRESULT get_ForceKeyFrameEvery(int* v) override;
    HRESULT get_NoiseSensitivity(int* v) override;
    HRESULT get_AllowDF(int* v) override;
    HRESULT get_Speed(int* v) override;
    HRESULT get_FixedQ(int* v) override;
    HRESULT get_StartingBufferLevel(int* v) override;
    HRESULT get_OptimalBufferLevel(int* v) override;
    HRESULT get_DropFramesWaterMark(int* v) override;
    HRESULT get_ErrorResilientMode(int* v) override;
    HRESULT get_BestAllowedQ(int* v) override;
    HRESULT get_UnderShootPct(int* v) override;
    HRESULT get_MaxAllowedDatarate(int* v) override;
    HRESULT get_MaximumBufferLevel(int* v) override;
    HRESULT get_TwoPassVBREnabled(int* v) override;
    HRESULT get_TwoPassVBRBias(int* v) override;
    HRESULT get_TwoPassVBRMaxSection(int* v) override;
    HRESULT get_TwoPassVBRMinSection(int* v) override;
    HRESULT get_Mode(int* v) override;
    HRESULT get_EndUsage(int* v) override;
    HRESULT get_Sharpness(int* v) override;
    HRESULT get_FirstPassFile(char** name, int size) override;
    HRESULT get_DeleteFirstPassFile(int* v) override;
    HRESULT get_Similarity(int*) override { return E_NOTIMPL; }
    HRESULT get_lastTimeEncoded(long long*) override { return E_NOTIMPL; }
    HRESULT set_PreviewIndex(int stream) override { return request_preview(stream); }
    HRESULT get_StreamEncoderInfo(int stream, bool* shared) override;
    // IVP62Glint8E2
    HRESULT set_KeyFrameInterval(int ms) override;
    HRESULT get_KeyFrameInterval(int* ms) override;
    HRESULT set_TargetBitRateDynamic(int stream, int kbps, bool keyNow) override;
    HRESULT set_OutputFrameRateDynamic(int, int percent) override;
    HRESULT get_EncoderFramerateCurr(double& fps) override;
    HRESULT get_EncoderFramerateAvg(double& fps) override;
    HRESULT get_EncoderDroppedFrameCurr(double& frames) override;
    HRESULT get_EncoderDroppedFrameAvg(double& frames) override;
    // IVP62Glint8Prop
    HRESULT set_PropSettings(Config* settings) override;
    HRESULT get_PropSettings(Config** settings) override;
    HRESULT set_PropDirty(int dirty) override;
    HRESULT get_PropDirty(int* dirty) override;

    // EncoderFilter
    EncoderInputPin& input() override { return m_input; }
    const EncoderInputPin& input() const override { return m_input; }
    GUID output_subtype() const override;
    void offered_output_types(std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE* in) const override;

    // Called by the input pin under the filter lock. `in` holds the pictures by stream index, `out`
    // one output sample per stream in table order.
    HRESULT transform(IMediaSample* const* in, IMediaSample* const* out);
    // Writes the previewed stream's reconstruction into `out` (sized for the preview type).
    HRESULT preview(IMediaSample* carrier, IMediaSample* out);

    // Under the filter lock: the instance table, in encoding order.
    const std::vector<tSizeBitrateIndexes>& instance_table() const { return m_instanceTable; }
    // Under the filter lock, while streaming: the instance of table entry k (null when none).
    CBrixVp6Encoder* instance(int k);
    // The driver entry the instances use; the codec's own unless set (tests script one).
    void set_driver(VP6DriverEntry driver) { m_driver = driver; }

protected:
    const GUID& class_id() const override { return CLSID_VP62Glint8E; }
    void* face(REFIID iid) override;
    HRESULT start_streaming() override;
    void stop_streaming() override;

private:
    void CaluculateEncoderInstancesAndRole();
    HRESULT ConfigureEncoderInstances();
    void DestroyEncoderInstances();
    void setup_vars_(const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE& out);
    void default_params_(Config& c);
    bool alpha_editable();
    template <class Field>
    HRESULT set_checked(Field& field, int value, int low, int high, bool marks = true);
    template <class Field>
    HRESULT get_value(const Field& field, int* out);
    HRESULT load_record(const Config& c, const uint8_t* alphaOn, const int32_t* alphaPercent);

    PinInputVP62Glint8E m_input;
    VP6DriverEntry m_driver;

    // Guarded by the settings lock (settings_lock()): every value up to the filter-lock group.
    int32_t m_bitrates[kMaxStreams] = {};
    int32_t m_quantizers[kMaxStreams];
    int32_t m_ForceKeyFrameEvery = 360;
    int32_t m_keyFrameInterval = -1;  // milliseconds; negative: never forced by time
    int64_t m_lastKeyTime;            // 100 ns; kNoKeyFrame while none is recorded
    int32_t m_Mode = 1, m_EndUsage = 1, m_AllowDF = 0, m_NoiseSensitivity = 0, m_Speed = 7;
    int32_t m_MaximumBufferLevel = 200, m_OptimalBufferLevel = 200, m_StartingBufferLevel = 200;
    Config m_config;
    Config m_configCopy;
    bool m_settingsChanged = false;
    bool m_bitrateChanged = false;
    bool m_keyWithNewRate = false;
    bool m_alphaEditable = false;
    bool m_alphaOn = false;
    int32_t m_alphaPercent = 10;
    double m_quality = 0.0;
    bool m_dirty = false;

    // Guarded by the filter lock.
    BITMAPINFO m_outputHeader;
    BITMAPINFO m_inputHeader;
    int32_t m_outputWidth = 0, m_outputHeight = 0;

    // The encoder lock: the instance table, the instances and the barrier.
    kaze::OS::CriticalSection m_encoderLock;
    std::vector<tSizeBitrateIndexes> m_instanceTable;
    std::map<int, tEncoderInfo> m_ListEncoders;
    std::unique_ptr<VP6FrameBarrier> m_pBarrier;
};

}  // namespace brixds
