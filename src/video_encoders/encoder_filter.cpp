// The pins, size table, preview choice, frame-rate limit and statistics both encoder filters share.
#include "video_encoders/encoder_filter.h"

#include <cstdio>

#include "video_encoders/encoder_input_pin.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

EncoderFilter::EncoderFilter(long* lockCounter, IUnknown* outer)
    : CommonFilter(lockCounter, outer), m_preview(this) {
    // The whole table is filled, not just the entry for the one stream in use at first, so
    // output_size finds a usable size for every index from 0 to 9 before any size is set.
    for (EncoderSize& s : m_outputSizes) s = {320, 240};
}

EncoderFilter::~EncoderFilter() = default;

// This must run before anything calls primary_output or check_transform, because both take
// m_outputs.front(), which does not exist while the list is empty.
void EncoderFilter::initialise() {
    Hold hold(lock(), kInfinite);
    create_next_output_pin();
}

int EncoderFilter::pins() const {
    Hold hold(lock(), kInfinite);
    // The two extra pins are input and preview, so a filter with only its first output pin reports
    // 3.
    return int(m_outputs.size()) + 2;
}

IPin* EncoderFilter::pin(int index) {
    Hold hold(lock(), kInfinite);
    if (index == 0) return &input();
    if (index == 1) return &m_preview;
    // The first test is what turns a negative index away here. Index 2 gives output 0. The pointer
    // comes back without an added reference.
    if (index < 2 || index - 2 >= int(m_outputs.size())) return nullptr;
    return m_outputs[std::size_t(index - 2)].get();
}

EncoderOutputPin* EncoderFilter::output(int position) const {
    if (position < 0 || position >= int(m_outputs.size())) return nullptr;
    return m_outputs[std::size_t(position)].get();
}

int EncoderFilter::position_of(const EncoderOutputPin* pin) const {
    for (std::size_t n = 0; n < m_outputs.size(); ++n)
        if (m_outputs[n].get() == pin) return int(n);
    return -1;
}

void EncoderFilter::create_next_output_pin() {
    wchar_t id[20];
    // The counter goes up before it is printed, so the first pin is "Output1". Even ten digits
    // plus the terminator need only 17 of the 20 characters.
    std::swprintf(id, 20, L"Output%d", ++m_outputCounter);
    // The list holds pointers, so its growth moves only those; an output pin keeps its address
    // when later ones are added.
    m_outputs.push_back(std::make_unique<EncoderOutputPin>(this, id));
    m_outputs.back()->update_mediatypes(true);
    increment_pins_version();
}

int EncoderFilter::streams() const {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    return m_Streams;
}

bool EncoderFilter::output_size(int stream, EncoderSize& size) const {
    // The limit is the table's length, not m_Streams, so a stream not in use still gets its stored
    // size.
    if (stream < 0 || stream >= kMaxStreams) return false;
    std::lock_guard<std::mutex> hold(m_settingsLock);
    size = m_outputSizes[stream];
    return size.width > 0 && size.height > 0;
}

const AM_MEDIA_TYPE& EncoderFilter::input_type() const { return input().connection_type(); }

namespace {

// With `size` given, the measurements in `out` are not looked at: a 640x480 input fails against a
// size of 320x240 even if `out` says 640x480.
bool sizes_agree(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, const EncoderSize* size) {
    const int w = size ? size->width : kaze::ds_width(out);
    const int h = size ? size->height : kaze::ds_height(out);
    return kaze::ds_width(in) == w && kaze::ds_height(in) == h;
}

}  // namespace

bool EncoderFilter::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, const EncoderSize* size) const {
    // The first output pin answers for the type here, whichever stream is meant; a stream's own
    // size comes in only through `size`.
    return input().check_mediatype(in) && m_outputs.front()->check_mediatype(out) && sizes_agree(in, out, size);
}

bool EncoderFilter::check_preview(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, const EncoderSize* size) const {
    return input().check_mediatype(in) && m_preview.check_mediatype(out) && sizes_agree(in, out, size);
}

HRESULT EncoderFilter::request_preview(int stream) {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (stream < 0 || stream >= m_Streams) return E_INVALIDARG;
    // There is one slot for the wish, so a second request before the next frame replaces the
    // first.
    m_requestedPreview = stream;
    m_previewChange = true;
    return S_OK;
}

int EncoderFilter::preview_index() const {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    return m_previewIndex;
}

bool EncoderFilter::preview_change_pending(int& requested) const {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    requested = m_requestedPreview;
    return m_previewChange;
}

// A change that could not be applied leaves the index as it was and still clears the wish, so it
// is not tried again at the next frame.
void EncoderFilter::preview_change_done(bool applied) {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (applied) m_previewIndex = m_requestedPreview;
    m_previewChange = false;
}

void EncoderFilter::set_frame_rate_limit(int percent) {
    // Integer division cuts the value down: 75 becomes 70, and 100 to 109 all become 100, which
    // switches the limit off.
    const int p = percent / 10 * 10;
    std::lock_guard<std::mutex> hold(m_settingsLock);
    m_limitPercent = p;
    if (p == 100) {
        m_limitOn = false;
        input().log().LogString("Outgoing Fps set to Max.\n");
        return;
    }
    m_limitOn = true;
    m_dropCounter = 0;
    // 100 has already returned, so the divisor is never zero. 70 gives 100 / 30 + 0.5 = 3.83, cut
    // to 3: one frame in three is dropped. 50 gives 2, and 90 gives 10.
    m_dropDivisor = int32_t(100.0 / (100 - p) + 0.5);
    input().log().LogString("Outgoing Fps set to [%d] percent[%d].\n", p, m_dropDivisor);
}

bool EncoderFilter::limit_drops_frame() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (!m_limitOn) return false;
    // With a divisor of 3 the counter passes frames at 0 and 1, then drops the one at 2 and starts
    // again. With 1 the test holds at 0 each time, so no frame passes.
    if (m_dropCounter == m_dropDivisor - 1) {
        m_dropCounter = 0;
        return true;
    }
    ++m_dropCounter;
    return false;
}

double EncoderFilter::encoder_framerate_curr() const { return input().frames_in_window(); }
double EncoderFilter::encoder_framerate_avg() const { return input().frames_average(); }
double EncoderFilter::encoder_dropped_curr() const { return input().dropped_in_window(); }
// This is the count of drops since the input pin's last reinit, not a rate.
double EncoderFilter::encoder_dropped_avg() const { return input().dropped_total(); }

}  // namespace brixds
