// DialogPreview: the main window's preview panel. In one scroll view it holds the input and output
// pictures (CPreviewView) with their captions and zoom choices, the two sound level meters
// (CAudioPreviewView) with the mute button, and, while encoding, the choice of the stream the output
// picture shows. Its layout is PreviewLayout::Compute applied to the widgets.
//
// Contract
// - Made once by the main window's construction from the "main" layout's id map (the layout holds
//   main_preview_view and preview_scroll_view; everything else is made here), owned by CTidewellDlg.
//   UI thread only, except the callables handed out by Get...Callback, which the engine's filters
//   call on their threads (they reach the views' thread-safe entries only).
// - The views live as long as the panel's widgets; a callable handed out must be taken back from
//   the engine (CTidewellDlg::DisablePreviewCallbacks with the panel gone) before the panel goes.
// - The zoom and stream choices and the mute button call back into the application object.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "desktop/preview/audio_preview_view.h"
#include "desktop/preview/preview_view.h"

class DialogPreview {
public:
    template <typename T>
    using Ref = mrkui::ui::UI_NodeRef<T>;

    DialogPreview(const mrkui::ui::IdMap& ids, std::function<void(bool)> updatePreview);
    ~DialogPreview();
    DialogPreview(const DialogPreview&) = delete;
    DialogPreview& operator=(const DialogPreview&) = delete;

    void UpdatePreview(bool showInput, bool showOutput, bool showAudio, int inW, int inH, int outW, int outH,
                       bool cropOn, CPreviewView::tStructCrop crop, int channels, bool previewMode);

    std::function<void(IMediaSample*)> GetInputPreviewCallback();
    std::function<void(IMediaSample*)> GetOutputPreviewCallback();
    std::function<void()> GetInputMakeLastIMediaSampleNullCallback();
    std::function<void()> GetOutputMakeLastIMediaSampleNullCallback();
    std::function<void(float)> GetAudioChannel1Callback();
    std::function<void(float)> GetAudioChannel2Callback();

    void MakeLastIMediaSampleNULL();
    void SetModeToPreview(bool preview);
    int GetInputZoomValue() const;
    int GetOutputZoomValue() const;
    std::u16string GetInputZoom() const;
    std::u16string GetOutputZoom() const;
    void SetInputZoom(const std::u16string& text);
    void SetOutputZoom(const std::u16string& text);
    void Default(bool unused);
    void FillPreviewStreamComboBox(int count);
    int GetSelectedPreviewIndex() const;
    bool IsMute() const { return m_mute; }
    void SetMute(bool mute) { m_mute = mute; }
    mrkui::RectT<float> GetLocalRectF() const;
    void SetLocalRectF(const mrkui::RectT<float>& rect);

    // Handlers.
    void OnCbnSelChangeZoom();
    void OnCbnSelChangePreviews();
    void OnBnClickedMuteUnmute();
    void GetMuteBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);

    Ref<mrkui::controls::UI_View> main_preview_view;
    Ref<mrkui::controls::UI_ScrollView> preview_scroll_view;
    Ref<CPreviewView> inputView;
    Ref<CPreviewView> outputView;
    Ref<CAudioPreviewView> meter1;
    Ref<CAudioPreviewView> meter2;
    Ref<mrkui::controls::UI_StaticText> inputCaption;
    Ref<mrkui::controls::UI_PopupList> inputZoom;
    Ref<mrkui::controls::UI_StaticText> outputCaption;
    Ref<mrkui::controls::UI_PopupList> outputZoom;
    Ref<mrkui::controls::UI_PopupList> streamChoice;
    Ref<mrkui::controls::UI_PictureButton> muteButton;

private:
    QWidget* m_content = nullptr;  // the scroll view's content, owned by the scroll view
    std::map<int, std::pair<int, std::u16string>> m_zooms;
    std::function<void(bool)> m_updatePreview;
    bool m_mute = false;
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
};
