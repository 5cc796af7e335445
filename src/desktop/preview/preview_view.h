// CPreviewView: one video picture of the preview panel. The engine's preview renderer hands it
// frames on the renderer's thread; the view keeps the last one and draws it on the UI thread, scaled
// to its zoomed size and framed by two rings. The input view, while previewing with crop on, dims
// the picture outside the crop rectangle, draws the rectangle with eight handles and lets the mouse
// move or resize it (CropCapture carries one drag); every step goes to the main window as margins.
//
// Contract
// - UpdateSample: the renderer's thread, under the renderer's display lock; it never waits: the
//   sample lock is only tried (the frame is dropped while a drawing holds it), and at most one
//   redraw request is outstanding (the ready flag). The request is bound to the view's life.
// - MakeLastIMediaSampleNULL: any thread (the renderer when it stops, the panel); it takes the
//   sample lock and then the draw lock, both waiting, and releases the held sample.
// - Everything else runs on the UI thread. The drawing only tries the sample lock; one that finds it
//   held paints nothing, so the last picture stays on screen, and asks to be drawn again.
// - Lock order: sample lock, then draw lock; the draw lock is a leaf.
// - A frame is drawn only when the sample holds every byte the drawing will read.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "desktop/preview/crop_geometry.h"
#include "graph/interfaces.h"
#include "platform/ui/controls.h"

class CPreviewView : public mrkui::ui::UI_Control<QWidget> {
public:
    struct tStructCrop {
        int left = 0, right = 0, top = 0, bottom = 0;
        bool operator==(const tStructCrop&) const = default;
    };
    // The pixel layouts a frame may have: 1 is 3 bytes a pixel, any other 4.
    enum PixelLayout { kRGB24 = 1, kRGB32 = 3 };

    explicit CPreviewView(bool output, QWidget* parent = nullptr);
    ~CPreviewView() override;

    void UpdateSample(IMediaSample* sample);
    void MakeLastIMediaSampleNULL();
    void UpdateMediaType(PixelLayout layout) { m_layout = layout; }
    void SetModeToPreview(bool preview) { m_previewMode = preview; }
    void UpdateWidthHeightCropZoom(int srcW, int srcH, int dispW, int dispH, bool cropOn, tStructCrop crop, int zoom);
    void SetNewCropRect(const CropGeometry::tRect& rect, bool report);
    void Invalidate() { update(); }

    bool IsOutput() const { return m_output; }
    CropGeometry::tRect CropRect() const { return m_cropRect; }
    // Whether the last drawing showed a frame (tests and the screenshot check read it).
    bool DrewFrame() const { return m_drewFrame; }
    // Whether the last drawing found the renderer handing over a frame and drew nothing: on screen
    // the view keeps its picture, but a grab() of that drawing holds none (tests grab again).
    bool SkippedLastPaint() const { return m_skippedPaint; }
    // Called with the margins (top, bottom, left, right) at every step of a crop drag.
    std::function<void(int, int, int, int)> onCropChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Crop editing is offered: the input view, previewing, with crop on.
    bool CropEditable() const { return !m_output && m_previewMode && m_cropOn; }
    void DrawFrame(QPainter& painter, IMediaSample* sample);

    // One drag of the crop rectangle, from mouse-down to mouse-up.
    struct CropCapture {
        CropGeometry::tDrag drag;
        CropGeometry::tRect rect;
        float lastX, lastY;
    };

    const bool m_output;
    PixelLayout m_layout = kRGB32;
    int m_srcW = 320, m_srcH = 240, m_dispW = 320, m_dispH = 240;
    bool m_previewMode = true;
    bool m_cropOn = false;
    tStructCrop m_crop;
    int m_zoom = 100;
    CropGeometry::tRect m_cropRect;
    std::optional<CropCapture> m_capture;
    bool m_drewFrame = false;
    bool m_skippedPaint = false;  // UI thread only

    std::mutex m_sampleLock;
    IMediaSample* m_sample = nullptr;  // guarded by m_sampleLock; one reference held
    std::mutex m_drawLock;
    bool m_ready = true;  // guarded by m_drawLock: no redraw request is outstanding
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);  // redraw requests are bound to it
};
