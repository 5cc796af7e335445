// The preview panel: its widgets in the scroll view, the layout applied, the zoom, stream and mute
// choices.
#include "desktop/preview/dialog_preview.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "desktop/preview/preview_layout.h"
#include "desktop/shell/tidewell_dlg.h"

namespace {

using namespace mrkui::controls;

// The scroll view's content: it frames every shown picture with two one-pixel rings just outside
// it, an inner and an outer colour, since a view draws only inside itself.
class PreviewContent : public QWidget {
public:
    explicit PreviewContent(QWidget* parent) : QWidget(parent) {}
    // QPointer turns null when its widget is destroyed, so paintEvent can skip a picture that has
    // gone.
    std::vector<QPointer<QWidget>> framed;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor inner(90, 90, 90), outer(30, 30, 30);
        for (const auto& view : framed) {
            if (!view || view->isHidden()) continue;
            // The pictures are children of this widget, so their geometry is already in the
            // painter's coordinates.
            const QRect g = view->geometry();
            const int X = g.x(), Y = g.y(), W = g.width(), H = g.height();
            // For a picture at (10, 20) of 100 x 50, the four inner strips cover column 9, row 70,
            // column 110 and row 19, which leaves the picture's own pixels untouched.
            painter.fillRect(X - 1, Y, 1, H + 1, inner);
            painter.fillRect(X - 1, Y + H, W + 2, 1, inner);
            painter.fillRect(X + W, Y - 1, 1, H + 1, inner);
            painter.fillRect(X - 1, Y - 1, W + 1, 1, inner);
            painter.fillRect(X - 2, Y, 1, H + 2, outer);
            painter.fillRect(X - 2, Y + H + 1, W + 4, 1, outer);
            painter.fillRect(X + W + 1, Y - 2, 1, H + 2, outer);
            painter.fillRect(X - 2, Y - 2, W + 2, 1, outer);
        }
    }
};

// Hands the widget to the content, which as its Qt parent deletes it later. The explicit hide
// keeps it from appearing along with its parent; it stays hidden until UpdatePreview places it
// with its shown flag set.
template <typename T>
T* Push(QWidget* content, T* widget) {
    widget->setParent(content);
    widget->hide();
    return widget;
}

UI_PopupList* MakeChoice(QWidget* content) {
    auto* popup = Push(content, new UI_PopupList());
    popup->setFrame(false);
    popup->setFocusPolicy(Qt::StrongFocus);
    return popup;
}

// The geometry is set even for a hidden widget, with fractions cut off, so position and visibility
// change together in one call.
void Place(QWidget* widget, const PreviewLayout::tRect& r, bool shown) {
    if (!widget) return;
    widget->setGeometry(int(r.x), int(r.y), int(r.w), int(r.h));
    widget->setVisible(shown);
}

// The layout's caption widths suit a smaller system font: a caption keeps its place but is never cut.
void PlaceCaption(QWidget* widget, PreviewLayout::tRect r, bool shown) {
    if (!widget) return;
    // r is a copy, so widening it leaves the layout's own rectangle alone: a caption given 31
    // pixels whose hint is 40 gets 40. The cast gives std::max two arguments of one type.
    r.w = std::max(r.w, decltype(r.w)(widget->sizeHint().width()));
    Place(widget, r, shown);
}

}  // namespace

// Builds the panel in dependent steps: the zoom table, the two controls from the id map, the
// scroll view's content, the widgets inside it, and last the handlers. The panel shows nothing of
// its own until UpdatePreview runs.
DialogPreview::DialogPreview(const mrkui::ui::IdMap& ids, std::function<void(bool)> updatePreview)
    : m_updatePreview(std::move(updatePreview)) {
    for (int i = 0; i < PreviewLayout::kZoomChoices; ++i) {
        // The zoom texts hold only digits and a percent sign, so copying them character by
        // character to UTF-16 is exact.
        const std::wstring text = PreviewLayout::kZoomTexts[i];
        m_zooms[i] = {PreviewLayout::ZoomPercent(i), std::u16string(text.begin(), text.end())};
    }
    main_preview_view = mrkui::ui::GetTypedControlForID<UI_View>(ids, "main_preview_view");
    preview_scroll_view = mrkui::ui::GetTypedControlForID<UI_ScrollView>(ids, "preview_scroll_view");

    auto* content = new PreviewContent(nullptr);
    // The scroll view takes ownership of the content here, so m_content is a plain pointer that
    // must not be deleted.
    preview_scroll_view->setWidget(content);
    // With automatic resizing off, the content keeps the size that UpdatePreview gives it;
    // otherwise the scroll view would resize it to fit.
    preview_scroll_view->setWidgetResizable(false);
    preview_scroll_view->setFrameShape(QFrame::NoFrame);
    m_content = content;

    meter1 = Push(content, new CAudioPreviewView());
    meter2 = Push(content, new CAudioPreviewView());
    inputView = Push(content, new CPreviewView(false));
    outputView = Push(content, new CPreviewView(true));
    content->framed = {inputView.get(), outputView.get()};
    inputCaption = Push(content, new UI_StaticText());
    inputCaption->SetText(u"Input");
    inputZoom = MakeChoice(content);
    outputCaption = Push(content, new UI_StaticText());
    outputCaption->SetText(u"Output");
    outputZoom = MakeChoice(content);
    streamChoice = MakeChoice(content);
    // The map is walked in ascending key order, so a row's position in either list equals its
    // PreviewLayout index. GetInputZoomValue and GetOutputZoomValue depend on this when they turn
    // a selected row into a percentage.
    for (const auto& [index, zoom] : m_zooms) {
        inputZoom->AddItem(zoom.second);
        outputZoom->AddItem(zoom.second);
    }
    muteButton = Push(content, new UI_PictureButton());
    muteButton->setFlat(true);
    // Names for finding the parts by id, as the layout's controls are found.
    inputView->setObjectName("input_preview_view");
    outputView->setObjectName("output_preview_view");
    meter1->setObjectName("audio_meter_1");
    meter2->setObjectName("audio_meter_2");
    inputZoom->setObjectName("input_zoom_combo");
    outputZoom->setObjectName("output_zoom_combo");
    streamChoice->setObjectName("preview_stream_combo");
    muteButton->setObjectName("mute_btn");

    // The handlers are attached after the lists are filled, so adding the zoom entries cannot call
    // them while the panel is half built.
    inputZoom->NotifyWhenChanged([this] { OnCbnSelChangeZoom(); });
    outputZoom->NotifyWhenChanged([this] { OnCbnSelChangeZoom(); });
    streamChoice->NotifyWhenChanged([this] { OnCbnSelChangePreviews(); });
    muteButton->NotifyWhenChanged([this] { OnBnClickedMuteUnmute(); });
    muteButton->SetImageSupply([this](UI_PictureSupplyMessage* message) { GetMuteBtnImage(message); });
    // The argument order is top, bottom, left, right. The application object is looked up at each
    // crop change, and the change is dropped if there is none.
    inputView->onCropChanged = [](int top, int bottom, int left, int right) {
        if (auto* app = CTidewellDlg::Get()) app->UpdateCropValues(top, bottom, left, right);
    };
}

DialogPreview::~DialogPreview() { m_alive.reset(); }

// Gathers the view size, the picture sizes and the current zoom choices into one input, has
// PreviewLayout::Compute place everything, and applies the result to the widgets. The content area
// is sized last, from the computed extent.
void DialogPreview::UpdatePreview(bool showInput, bool showOutput, bool showAudio, int inW, int inH, int outW,
                                  int outH, bool cropOn, CPreviewView::tStructCrop crop, int channels,
                                  bool previewMode) {
    if (!preview_scroll_view) return;
    PreviewLayout::tInput in;
    const auto view = preview_scroll_view->UI_GetLocalRectF(false);
    in.viewW = view.width;
    in.viewH = view.height;
    in.showInput = showInput;
    in.showOutput = showOutput;
    in.showAudio = showAudio;
    in.inW = inW;
    in.inH = inH;
    in.outW = outW;
    in.outH = outH;
    // The zooms are read from the lists on each run, so a zoom change takes effect with the next
    // update and needs no stored copy.
    in.inputZoom = GetInputZoomValue();
    in.outputZoom = GetOutputZoomValue();
    in.channels = channels;
    in.previewMode = previewMode;
    const PreviewLayout::tLayout l = PreviewLayout::Compute(in);

    Place(meter1.get(), l.meter1, l.meter1Shown);
    Place(meter2.get(), l.meter2, l.meter2Shown);
    Place(muteButton.get(), l.mute, l.muteShown);
    // The view gets both the source size and the zoomed size, the latter from the layout, so it
    // agrees with the geometry that Place sets below.
    inputView->UpdateWidthHeightCropZoom(inW, inH, l.iw, l.ih, cropOn, crop, in.inputZoom);
    PlaceCaption(inputCaption.get(), l.inputCaption, l.inputShown);
    Place(inputZoom.get(), l.inputZoom, l.inputShown);
    Place(inputView.get(), l.inputView, l.inputShown);
    outputView->UpdateWidthHeightCropZoom(outW, outH, l.ow, l.oh, cropOn, crop, in.outputZoom);
    PlaceCaption(outputCaption.get(), l.outputCaption, l.outputShown);
    Place(outputZoom.get(), l.outputZoom, l.outputShown);
    Place(outputView.get(), l.outputView, l.outputShown);
    Place(streamChoice.get(), l.streamChoice, l.streamChoiceShown);
    // The content area scrolls once it is larger than the view; smaller, it still covers the view, as
    // the pictures are centred in the view and not in the content area. The room is taken from the
    // view's own size, less a scroll bar the other way: its viewport is laid out only once the window
    // shows, and until then it is far smaller than the view.
    const QSize room = preview_scroll_view->maximumViewportSize();
    const int bar = preview_scroll_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                              preview_scroll_view.get());
    // A bar along one side takes room from the other. With a room of 600 x 400, content of 800 x
    // 300 and a bar of 16, only wide holds, so the content becomes 800 x 384 and the filler height
    // does not call up a vertical bar as well.
    const bool wide = l.contentW > room.width(), tall = l.contentH > room.height();
    m_content->resize(std::max(l.contentW, room.width() - (tall ? bar : 0)),
                      std::max(l.contentH, room.height() - (wide ? bar : 0)));
    // The frames are painted by the content around the pictures, so it must be repainted when a
    // picture moves or hides, even if its own size stays the same.
    m_content->update();
}

// The view pointer is read here, once, and captured by itself, so a call on a filter's thread does
// not touch the panel's members. The pointer does not keep the view alive.
std::function<void(IMediaSample*)> DialogPreview::GetInputPreviewCallback() {
    CPreviewView* view = inputView.get();
    return [view](IMediaSample* sample) { view->UpdateSample(sample); };
}

std::function<void(IMediaSample*)> DialogPreview::GetOutputPreviewCallback() {
    CPreviewView* view = outputView.get();
    return [view](IMediaSample* sample) { view->UpdateSample(sample); };
}

std::function<void()> DialogPreview::GetInputMakeLastIMediaSampleNullCallback() {
    CPreviewView* view = inputView.get();
    return [view] { view->MakeLastIMediaSampleNULL(); };
}

std::function<void()> DialogPreview::GetOutputMakeLastIMediaSampleNullCallback() {
    CPreviewView* view = outputView.get();
    return [view] { view->MakeLastIMediaSampleNULL(); };
}

// Levels may come faster than the meter draws them: UpdateValue drops a level while an earlier one
// is still waiting for the UI thread.
std::function<void(float)> DialogPreview::GetAudioChannel1Callback() {
    CAudioPreviewView* meter = meter1.get();
    return [meter](float level) { meter->UpdateValue(level); };
}

// The second meter stands to the left of the first and is shown only for two channels; a level
// that arrives while it is hidden just updates its state.
std::function<void(float)> DialogPreview::GetAudioChannel2Callback() {
    CAudioPreviewView* meter = meter2.get();
    return [meter](float level) { meter->UpdateValue(level); };
}

void DialogPreview::MakeLastIMediaSampleNULL() {
    if (inputView) inputView->MakeLastIMediaSampleNULL();
    if (outputView) outputView->MakeLastIMediaSampleNULL();
}

void DialogPreview::SetModeToPreview(bool preview) {
    if (inputView) inputView->SetModeToPreview(preview);
    if (outputView) outputView->SetModeToPreview(preview);
}

// Without the list the index is -1, which ZoomPercent turns into 100, as it does any index outside
// its table.
int DialogPreview::GetInputZoomValue() const { return PreviewLayout::ZoomPercent(inputZoom ? inputZoom->GetValue() : -1); }
int DialogPreview::GetOutputZoomValue() const {
    return PreviewLayout::ZoomPercent(outputZoom ? outputZoom->GetValue() : -1);
}
std::u16string DialogPreview::GetInputZoom() const { return inputZoom ? inputZoom->GetText() : std::u16string(); }
std::u16string DialogPreview::GetOutputZoom() const { return outputZoom ? outputZoom->GetText() : std::u16string(); }
// The choice is set by its text rather than its index, so a string taken from GetInputZoom can be
// passed back here.
void DialogPreview::SetInputZoom(const std::u16string& text) {
    if (inputZoom) inputZoom->SetValue(inputZoom->FindItem(text));
}
void DialogPreview::SetOutputZoom(const std::u16string& text) {
    if (outputZoom) outputZoom->SetValue(outputZoom->FindItem(text));
}

// Resets the two zooms alone; the argument is ignored, and the mute state and stream choice stay
// as they are.
void DialogPreview::Default(bool) {
    SetInputZoom(u"100%");
    SetOutputZoom(u"100%");
}

void DialogPreview::FillPreviewStreamComboBox(int count) {
    if (!streamChoice) return;
    // Clearing first lets the list be refilled for a new stream count without leaving old entries
    // behind.
    streamChoice->Clear();
    for (int i = 1; i <= count; ++i) {
        const std::string text = "Video " + std::to_string(i);
        streamChoice->AddItem(std::u16string(text.begin(), text.end()));
    }
    // Entry texts count from 1 but indexes from 0, so Video 1 is index 0. With no streams the
    // index is set to -1, for no selection.
    streamChoice->SetValue(count >= 1 ? 0 : -1);
}

int DialogPreview::GetSelectedPreviewIndex() const { return streamChoice ? streamChoice->GetValue() : -1; }

mrkui::RectT<float> DialogPreview::GetLocalRectF() const {
    // The panel's place in the window: the scroll view fills it.
    return main_preview_view ? main_preview_view->UI_GetLocalRectF(true) : mrkui::RectT<float>{};
}

// The panel takes the whole rectangle and the scroll view only its size: {200, 40, 600, 400} gives
// the scroll view {0, 0, 600, 400}.
void DialogPreview::SetLocalRectF(const mrkui::RectT<float>& rect) {
    if (main_preview_view) main_preview_view->UI_SetLocalRect(rect);
    // The scroll view fills the panel, whose own children start at its origin.
    if (preview_scroll_view) preview_scroll_view->UI_SetLocalRect({0, 0, rect.width, rect.height});
}

void DialogPreview::OnCbnSelChangeZoom() {
    // Calling an empty std::function throws, so a panel made without a callable skips the update.
    if (m_updatePreview) m_updatePreview(false);
}

void DialogPreview::OnCbnSelChangePreviews() {
    if (auto* app = CTidewellDlg::Get()) app->ChangeOutputPreview(GetSelectedPreviewIndex());
}

void DialogPreview::OnBnClickedMuteUnmute() {
    // The flag is flipped before the other steps because both the application call and
    // GetMuteBtnImage use the new value.
    m_mute = !m_mute;
    if (auto* app = CTidewellDlg::Get()) app->OnMute(m_mute);
    if (muteButton) muteButton->update();
}

void DialogPreview::GetMuteBtnImage(UI_PictureSupplyMessage* message) {
    // The picture shows the present state, not what a click would do: muted gives the mute
    // picture.
    message->picture = zep::app::GetNamedPicture(m_mute ? "mute" : "speaker");
}
