/*
 * Builds the main window from its XML layouts and keeps its parts in place as the window changes
 * size. Creation reads the main layout, binds its controls to the application's pointers, hooks up
 * their callbacks, and then adds the preview panel and the two tabs. Later size changes arrive
 * through UI_SizeChanged and go to ResizeControls, which places the tab area and the status row
 * and then fits the preview panel into the height that is left. The show/hide button changes the
 * tab area directly, and both paths share tabsShown.
 */
#include <QPainter>

#include <algorithm>

#include "desktop/preview/dialog_preview.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/picture_text_button.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"

namespace {
// The layout rules' fixed distances: the tab area's travel when it hides, its loss of height, and
// the status row's place below the top of the tab area.
constexpr float kTabTravel = 365;
// Three less than the travel: hiding moves the top down by 365 and takes 362 off the height, so
// the bottom edge ends 3 lower.
constexpr float kTabShrink = 362;
// Counted from the top of the shown tab area. Hidden, that top lies about one travel lower, so the
// row goes 389 - 365 = 24 below it and keeps roughly its place in the window.
constexpr float kStatusBelowTabs = 389;
constexpr float kBottomMargin = 48;
}  // namespace

std::shared_ptr<zep::workspace::TopLevelWindow> KAZEWorkspace::CreateMainTopLevelWindow() {
    auto window = std::make_shared<KAZETopLevelWindow>(*this);
    AddChild(window);
    CTidewellDlg* app = CTidewellDlg::Get();
    window->SetTitle(u"Halvane 3.1");

    CTidewellDlg::IdMap mainIds;
    QWidget* root = app->ReadResource("main", "xml", mainIds);
    // The order matters: ReadResource fills the id map, this call turns ids into control pointers,
    // and the registration after it skips pointers that are still null.
    app->InitializeDialogControls(mainIds);
    app->RegisterCallBacksForControls();

    auto* container = new KAZEOSViewContainer();
    window->AddContainer(container);
    const QSize rootSize = root ? root->size() : QSize(1024, 600);
    container->setGeometry(0, 0, rootSize.width(), rootSize.height());

    // First placement: 15 taller than the layout, centred on the first monitor. Centred on the part
    // of it the window manager leaves to windows, frame and title bar included, and smaller when that
    // part is: on a small screen the whole screen would put the title bar above it and the buttons
    // below it or under a panel.
    window->PlaceInUsableArea(0, rootSize.width(), rootSize.height() + 15);

    if (root) {
        container->AddChild(root);
        root->show();
    }
    container->show();
    // The focus given before the layout had a window takes effect now that it has one.
    if (app->start_btn) app->start_btn->SetKeyboardFocus();

    // The panel may ask for an update from here on, but UpdatePreview returns at once until the
    // settings panel is set below.
    app->SetPreviewDialogInstance(new DialogPreview(mainIds, [app](bool drop) { app->UpdatePreview(drop); }));

    auto addTab = [&](const char* layout, const char16_t* title) {
        CTidewellDlg::IdMap ids;
        QWidget* content = app->ReadResource(layout, "xml", ids);
        // The ids go back even when no page can be added, so the caller always has a map to build
        // its panel from.
        if (!app->tab_container || !content) return ids;
        auto* page = new mrkui::controls::UI_TabView();
        content->setParent(page);
        app->tab_container->AddTab(page, title);
        content->show();
        return ids;
    };
    const CTidewellDlg::IdMap settingsIds = addTab("EncodingTab", u"Encoding Options");
    app->SetTabSettingsInstance(new CTabSettings(settingsIds, app));
    app->TabSettings()->m_volumeChanged = [app](int volume) { app->SetAudioInputVolume(volume); };
    const CTidewellDlg::IdMap logIds = addTab("EncodingLog", u"Encoding Log");
    if (app->tab_container) app->tab_container->SetFrontTabIndex(0);
    app->SetTabLogInstance(new CEncodingLog(logIds, app));
    // The statistics tabs live inside the log panel, so it has to be set before this loop.
    for (auto [layout, name] : {std::pair{"EncoderStats", "Encoding"}, {"ServerStats", "Publishing"}}) {
        CTidewellDlg::IdMap ids;
        QWidget* content = app->ReadResource(layout, "xml", ids);
        app->TabLog()->CreateStatsTab(content, ids, name);
    }

    app->InitializeUI();
    // Connected after the preview and both tab panels are in place, so a tick delivered through
    // this window finds them set.
    window->GetNode()->SetTimerNotify([app](int id) { app->OnTimer(id); });
    SetupMenuBar();
    return window;
}

KAZETopLevelWindow::KAZETopLevelWindow(zep::workspace::Workspace& workspace) : TopLevelWindow(workspace) {
    SetMinimumSize();
}

void KAZETopLevelWindow::UI_SizeChanged(const mrkui::RectT<float>& rect) {
    TopLevelWindow::UI_SizeChanged(rect);
    // A size change can come before the window has its container or controls; ResizeControls tests
    // for each and returns early.
    if (auto* app = CTidewellDlg::Get()) app->ResizeControls(rect);
}

void KAZETopLevelWindow::SetMinimumSize() { GetPlatformWindow()->setMinimumSize(1024, 600); }

void KAZEOSViewContainer::UI_Draw(QPainter& painter) { painter.fillRect(rect(), QColor::fromRgbF(0.35, 0.35, 0.35, 1.0)); }

QWidget* CTidewellDlg::ReadResource(const char* name, const char* type, IdMap& ids) {
    std::string bytes;
    zep::app::ReadResource(name, type, bytes);
    mrkui::ui::UI_NodeBuilder builder(std::move(bytes));
    return builder.Build(ids, [this](const std::u16string& typeName) { return BuildCustomNodes(typeName); });
}

QWidget* CTidewellDlg::BuildCustomNodes(const std::u16string& typeName) {
    if (typeName == u"KAZEStartBtn") return new KAZEPictureTextButton(u"Start");
    if (typeName == u"KAZEStopBtn") return new KAZEPictureTextButton(u"Stop");
    if (typeName == u"KAZERadioGroup") return new mrkui::controls::UI_RadioGroup(false);
    return nullptr;
}

void CTidewellDlg::InitializeDialogControls(const IdMap& ids) {
    using namespace mrkui::controls;
    using mrkui::ui::GetTypedControlForID;
    preview_check_static = GetTypedControlForID<UI_StaticText>(ids, "preview_check_static");
    input_video_preview_check = GetTypedControlForID<UI_Checkbox>(ids, "input_video_preview_check");
    output_video_preview_check = GetTypedControlForID<UI_Checkbox>(ids, "output_video_preview_check");
    audio_preview_check = GetTypedControlForID<UI_Checkbox>(ids, "audio_preview_check");
    showhide_btn = GetTypedControlForID<UI_DisclosureButton>(ids, "showhide_btn");
    tab_container = GetTypedControlForID<UI_TabContainer>(ids, "tab_container");
    enc_status_image = GetTypedControlForID<UI_StaticImage>(ids, "enc_status_image");
    enc_status_text = GetTypedControlForID<UI_StaticText>(ids, "enc_status_text");
    start_btn = GetTypedControlForID<UI_PictureButton>(ids, "start_btn");
    stop_btn = GetTypedControlForID<UI_PictureButton>(ids, "stop_btn");
    tab_settings_view = GetTypedControlForID<UI_View>(ids, "tab_settings_view");
    dvr_chk = GetTypedControlForID<UI_Checkbox>(ids, "dvr_chk");
    dvr_record_pause_btn = GetTypedControlForID<UI_TextButton>(ids, "dvr_record_pause_btn");
    start_btn->SetKeyboardFocus();
}

void CTidewellDlg::RegisterCallBacksForControls() {
    if (showhide_btn) showhide_btn->NotifyWhenChanged([this] { OnBnClickedShowHideTabs(); });
    if (input_video_preview_check) input_video_preview_check->NotifyWhenChanged([this] { OnBnClickedPreviewVideoIn(); });
    if (output_video_preview_check)
        output_video_preview_check->NotifyWhenChanged([this] { OnBnClickedPreviewVideoOut(); });
    if (audio_preview_check) audio_preview_check->NotifyWhenChanged([this] { OnBnClickedPreviewAudio(); });
    if (start_btn) start_btn->NotifyWhenChanged([this] { OnBnClickedStart(); });
    if (stop_btn) stop_btn->NotifyWhenChanged([this] { OnBnClickedStop(); });
    if (dvr_record_pause_btn) dvr_record_pause_btn->NotifyWhenChanged([this] { OnBnClickedRecordPause(); });
    if (start_btn) start_btn->SetImageSupply([this](auto* message) { GetStartBtnImage(message); });
    if (stop_btn) stop_btn->SetImageSupply([this](auto* message) { GetStopBtnImage(message); });
    if (enc_status_image) enc_status_image->SetImageSupply([this](auto* message) { GetStatusImage(message); });
}

// Places everything from the tab area's own size: centred across, its bottom 48 above the
// window's. For a 1024 x 700 window and a 1000 x 400 tab area, x0 is 12 and y0 is 700 - 448 = 252,
// and the status picture goes to 42, 641. With the tabs hidden the height is 38, so y0 is 614 and
// the picture goes to 42, 638.
void CTidewellDlg::ResizeControls(const mrkui::RectT<float>& r) {
    auto* window = GetTopLevelWindow();
    auto* container = window ? window->GetContainer() : nullptr;
    if (!container) return;
    container->UI_SetLocalRect(r);
    if (QWidget* root = container->GetRoot()) root->setGeometry(int(r.left), int(r.top), int(r.width), int(r.height));
    else return;
    if (!tab_settings_view) return;

    // Moves a control without changing its size; a control missing from the layout is skipped.
    auto place = [](auto& control, float left, float top) {
        if (!control) return;
        auto own = control->UI_GetLocalRectF(true);
        control->UI_SetLocalRect({left, top, own.width, own.height});
    };
    const auto tabs = tab_settings_view->UI_GetLocalRectF(true);
    const float x0 = (r.width - tabs.width) * 0.5f;
    const float y0 = r.height - (tabs.height + kBottomMargin);
    place(tab_settings_view, x0, y0);
    place(enc_status_image, x0 + 30, y0 + (tabsShown ? kStatusBelowTabs : kStatusBelowTabs - kTabTravel));
    // Reads back the position just set, so the calls below form a chain and must keep their order.
    // From x0 the lefts come to 77 for the text, 373 for Start, 521 for Stop, 795 for the DVR
    // check box and 914 for its button.
    auto at = [](auto& control) { return control ? control->UI_GetLocalRectF(true) : mrkui::RectT<float>{}; };
    place(enc_status_text, at(enc_status_image).left + 47, at(enc_status_image).top + 6);
    place(start_btn, at(enc_status_text).left + 296, at(enc_status_text).top - 2);
    place(stop_btn, at(start_btn).left + 148, at(start_btn).top);
    place(dvr_chk, at(stop_btn).left + 274, at(stop_btn).top + 8);
    place(dvr_record_pause_btn, at(dvr_chk).left + 119, at(dvr_chk).top - 3);
    // Last, because the panel's height is taken from the tab area's new top.
    FitPreviewPanel(r.width);
}

void CTidewellDlg::FitPreviewPanel(float width) {
    if (!pPreview || !tab_settings_view) return;
    // The views' callbacks are taken out before the panel's rectangle changes; UpdatePreview puts
    // them back at its end. Its false argument keeps the last frames, as only the size has
    // changed.
    DisablePreviewCallbacks();
    // The panel keeps its place below the preview switches and reaches down to the tab area, so it
    // neither leaves a band above the tab area nor runs under it.
    const auto panel = pPreview->GetLocalRectF();
    const float tabsTop = tab_settings_view->UI_GetLocalRectF(true).top;
    // A tab area above the panel's top gives height 0 instead of a negative one: top 80 and
    // tabsTop 60 would otherwise make -20.
    pPreview->SetLocalRectF({panel.left, panel.top, width, std::max(0.0f, tabsTop - panel.top)});
    UpdatePreview(false);
}

void CTidewellDlg::OnBnClickedShowHideTabs() {
    if (!tab_settings_view || !tab_container) return;
    auto view = tab_settings_view->UI_GetLocalRectF(true);
    auto tabs = tab_container->UI_GetLocalRectF(true);
    // Plus hides and minus shows, so the same sums undo each other: top 252 and height 400 become
    // 617 and 38, then 252 and 400 again. tabsShown flips only after the sums have used it.
    const float sign = tabsShown ? 1.0f : -1.0f;
    view.top += sign * kTabTravel;
    view.height -= sign * kTabShrink;
    tabs.height -= sign * kTabShrink;
    tab_settings_view->UI_SetLocalRect(view);
    tab_container->UI_SetLocalRect(tabs);
    tab_container->SetFocusedTabView(tab_container->GetTabView(tab_container->GetFrontTabIndex()));
    tabsShown = !tabsShown;
    // The width stays as it is; only the height follows the tab area's new top.
    if (pPreview) FitPreviewPanel(pPreview->GetLocalRectF().width);
}
