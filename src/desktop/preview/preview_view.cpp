// The preview panel's video view: frames taken without waiting, drawn from the sample's memory, and
// the crop rectangle edited with the mouse.
#include "desktop/preview/preview_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

Qt::CursorShape CursorFor(int id) {
    switch (id) {
        case 24: return Qt::SizeFDiagCursor;
        case 25: return Qt::SizeBDiagCursor;
        case 15: return Qt::SizeHorCursor;
        case 16: return Qt::SizeVerCursor;
        case 22: return Qt::SizeAllCursor;
        default: return Qt::ArrowCursor;
    }
}

QRectF ToQt(const CropGeometry::tRect& r) { return {r.x, r.y, r.w, r.h}; }

// Draws `image`, whose first line is the picture's bottom row, upright into `target`: QImage takes
// no negative row step, so the painter is flipped instead.
void DrawBottomUp(QPainter& painter, const QImage& image, const QRectF& target, qreal opacity) {
    painter.save();
    painter.setOpacity(opacity);
    painter.translate(target.left(), target.top() + target.height());
    painter.scale(1.0, -1.0);
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), image);
    painter.restore();
}

}  // namespace

CPreviewView::CPreviewView(bool output, QWidget* parent) : UI_Control(parent), m_output(output) {
    // Every drawing covers the whole view, and one that skips keeps what the view shows.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMouseTracking(true);
}

CPreviewView::~CPreviewView() {
    m_alive.reset();
    std::lock_guard<std::mutex> g(m_sampleLock);
    if (m_sample) m_sample->Release();
    m_sample = nullptr;
}

void CPreviewView::UpdateSample(IMediaSample* sample) {
    if (!sample || sample->GetActualDataLength() <= 0) return;
    std::unique_lock<std::mutex> held(m_sampleLock, std::try_to_lock);
    if (!held.owns_lock()) return;
    if (m_sample) m_sample->Release();
    m_sample = sample;
    m_sample->AddRef();
    std::lock_guard<std::mutex> g(m_drawLock);
    if (!m_ready) return;
    m_ready = false;
    mrkui::ui::UI_NodeManager::Get(false)->GetExecutor().PostRedraw(m_alive, [this] { Invalidate(); });
}

void CPreviewView::MakeLastIMediaSampleNULL() {
    std::lock_guard<std::mutex> held(m_sampleLock);
    // The renderer calls this while its allocator still exists, so the reference goes back now.
    if (m_sample) m_sample->Release();
    m_sample = nullptr;
    std::lock_guard<std::mutex> g(m_drawLock);
    m_ready = true;
}

void CPreviewView::UpdateWidthHeightCropZoom(int srcW, int srcH, int dispW, int dispH, bool cropOn, tStructCrop crop,
                                             int zoom) {
    m_srcW = srcW;
    m_srcH = srcH;
    m_dispW = dispW;
    m_dispH = dispH;
    m_cropOn = cropOn;
    m_crop = crop;
    m_zoom = zoom;
    const auto rect =
        CropGeometry::RectFromMargins(dispW, dispH, {crop.left, crop.right, crop.top, crop.bottom}, zoom);
    if (!m_output) SetNewCropRect(rect, false);
    else m_cropRect = rect;
    update();
}

void CPreviewView::SetNewCropRect(const CropGeometry::tRect& rect, bool report) {
    m_cropRect = rect;
    if (!report) return;
    const auto m = CropGeometry::MarginsFromRect(rect, m_dispW, m_dispH, m_zoom);
    m_crop = {m.left, m.right, m.top, m.bottom};
    if (onCropChanged) onCropChanged(m.top, m.bottom, m.left, m.right);
}

void CPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    {
        std::lock_guard<std::mutex> g(m_drawLock);
        m_ready = true;
    }
    std::unique_lock<std::mutex> held(m_sampleLock, std::try_to_lock);
    m_skippedPaint = !held.owns_lock();
    if (m_skippedPaint) {
        // The renderer is handing over a frame: the last picture stays in sight (the view paints
        // nothing over it), and the view is drawn again once the handover is done.
        if (!m_drewFrame) painter.fillRect(rect(), Qt::black);
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
        return;
    }
    painter.fillRect(rect(), Qt::black);
    m_drewFrame = false;
    if (!isVisible() || !m_sample) return;
    DrawFrame(painter, m_sample);
}

void CPreviewView::DrawFrame(QPainter& painter, IMediaSample* sample) {
    if (m_srcW <= 0 || m_srcH <= 0) return;
    const int bpp = m_layout == kRGB24 ? 3 : 4;
    const QImage::Format format = bpp == 3 ? QImage::Format_BGR888 : QImage::Format_RGB32;
    const qsizetype rowBytes = qsizetype(m_srcW) * bpp;
    // The output view previewing shows the cropped part of the whole capture frame.
    const bool croppedOutput = m_output && m_previewMode;
    const int left = croppedOutput ? m_crop.left : 0, right = croppedOutput ? m_crop.right : 0;
    const int bottom = croppedOutput ? m_crop.bottom : 0;
    if (left < 0 || right < 0 || bottom < 0) return;
    const qsizetype stride = croppedOutput ? qsizetype(left + m_srcW + right) * bpp : rowBytes;
    const qsizetype first = qsizetype(bottom) * stride + qsizetype(left) * bpp;
    // Every byte read: from the first shown pixel to the end of the top row's shown part. Sizes of
    // a re-layout in progress may be stale, so this holds in every case, cropped output included.
    const qsizetype needed = first + (qsizetype(m_srcH) - 1) * stride + rowBytes;
    const LONG length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (length < rowBytes * m_srcH || length < needed || FAILED(sample->GetPointer(&data)) || !data) return;

    const QImage whole(data + first, m_srcW, m_srcH, stride, format);
    const bool dimmed = !m_output && m_previewMode && m_cropOn;
    const QRectF target(0, 0, m_dispW, m_dispH);
    DrawBottomUp(painter, whole, target, dimmed ? 0.3 : 1.0);
    m_drewFrame = true;
    if (!dimmed) return;

    const int cw = m_srcW - m_crop.left - m_crop.right, ch = m_srcH - m_crop.top - m_crop.bottom;
    if (cw > 0 && ch > 0 && m_crop.left >= 0 && m_crop.bottom >= 0) {
        const QImage part(data + qsizetype(m_crop.bottom) * rowBytes + qsizetype(m_crop.left) * bpp, cw, ch,
                          rowBytes, format);
        DrawBottomUp(painter, part, ToQt(m_cropRect), 1.0);
    }
    QPainterPath handles;
    for (const auto& h : CropGeometry::Handles(m_cropRect)) handles.addRect(ToQt(h));
    painter.fillPath(handles, Qt::white);
    QPainterPath outline;
    outline.addRect(ToQt(m_cropRect));
    painter.strokePath(outline, QPen(Qt::white, 1.0));
}

void CPreviewView::mousePressEvent(QMouseEvent* event) {
    if (!CropEditable() || event->button() != Qt::LeftButton) return event->ignore();
    const QPointF p = event->position();
    const auto hit = CropGeometry::HitTest(m_cropRect, float(p.x()), float(p.y()), true);
    if (!hit) return event->ignore();
    const float s = float(m_zoom) / 100.0f;
    CropCapture capture;
    capture.drag = {hit->hit, {0, 0, float(m_dispW), float(m_dispH)}, float(int(s * CropGeometry::kMinimumWidth)),
                    float(int(s * CropGeometry::kMinimumHeight))};
    capture.rect = m_cropRect;
    capture.lastX = float(p.x());
    capture.lastY = float(p.y());
    m_capture = capture;
    setCursor(CursorFor(hit->cursor));
    event->accept();
}

void CPreviewView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (m_capture) {
        const float mx = float(p.x()), my = float(p.y());
        m_capture->rect = CropGeometry::DragStep(m_capture->drag, m_capture->rect, mx, my, mx - m_capture->lastX,
                                                 my - m_capture->lastY);
        m_capture->lastX = mx;
        m_capture->lastY = my;
        SetNewCropRect(m_capture->rect, true);
        return event->accept();
    }
    if (!CropEditable()) {
        unsetCursor();
        return event->ignore();
    }
    // Hovering shows the handles' cursors; the inside keeps the arrow until it is dragged.
    const auto hit = CropGeometry::HitTest(m_cropRect, float(p.x()), float(p.y()), false);
    if (hit) setCursor(CursorFor(hit->cursor));
    else unsetCursor();
    event->accept();
}

void CPreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_capture) return event->ignore();
    m_capture.reset();
    unsetCursor();
    event->accept();
}
