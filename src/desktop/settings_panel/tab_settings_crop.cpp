// The settings panel's crop margins and deinterlace offer: margins that always leave a picture of
// at least 80 x 60 pixels, pairs reset when they no longer fit the capture size, and deinterlacing
// offered from 576 x 480 up.
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/settings_panel/tab_settings_text.h"
#include "desktop/shell/tidewell_dlg.h"

using namespace mrkui::controls;
using TabSettingsText::Truncated;

namespace {

// Margins exist twice, as crop members and as number fields, and the handlers keep the two in
// step. A typed margin is bounded by the capture size less the opposite margin and the smallest
// picture, then the output heights and the preview follow, and last the field limits are worked
// out again. Verification works on whole pairs and is called here when cropping is switched on.
// Deinterlacing depends on the same capture size but touches no margin.
constexpr int kMinimumWidth = 80, kMinimumHeight = 60;
constexpr int kDeinterlaceWidth = 576, kDeinterlaceHeight = 480;

}  // namespace

void CTabSettings::SetCropLimits(int top, int bottom, int left, int right) {
    int w = 0, h = 0;
    InputSize(w, h);
    // Without a capture size the limits would be negative: the fields stay at 0.
    auto limit = [](UI_NumberField* field, int maximum) { field->SetLimits(0, std::max(0, maximum)); };
    // Each limit leaves room for the opposite margin and the smallest picture: at 640x480 with a
    // bottom margin of 20, top may reach 480 - 20 - 60 = 400.
    limit(top_hottext.get(), h - bottom - kMinimumHeight);
    limit(bottom_hottext.get(), h - top - kMinimumHeight);
    limit(left_hottext.get(), w - right - kMinimumWidth);
    limit(right_hottext.get(), w - left - kMinimumWidth);
}

void CTabSettings::CurrentCropLimits() {
    // Reads the fields rather than the crop members, so a handler must have corrected the fields
    // before calling this.
    SetCropLimits(Truncated(top_hottext->GetValue()), Truncated(bottom_hottext->GetValue()),
                  Truncated(left_hottext->GetValue()), Truncated(right_hottext->GetValue()));
}

// At a width of 320, margins 200 and 40 just fit (200 + 40 + 80 = 320), while 200 and 60 make 340
// and both return to 0. Width and height are judged separately, so a bad horizontal pair leaves
// top and bottom alone.
void CTabSettings::VerifyCropValues() {
    int w = 0, h = 0;
    InputSize(w, h);
    // A pair that no longer fits goes back to 0 as a whole.
    if (cropLeft + cropRight + kMinimumWidth > w) {
        cropLeft = cropRight = 0;
        left_hottext->SetValue(0);
        right_hottext->SetValue(0);
    }
    if (cropTop + cropBottom + kMinimumHeight > h) {
        cropTop = cropBottom = 0;
        top_hottext->SetValue(0);
        bottom_hottext->SetValue(0);
    }
}

void CTabSettings::CropMarginTyped(UI_NumberField* field, int& member, int opposite, bool horizontal) {
    int w = 0, h = 0;
    InputSize(w, h);
    const double typed = field->GetValue();
    member = Truncated(typed);
    const int bound = horizontal ? w - opposite - kMinimumWidth : h - opposite - kMinimumHeight;
    // The untruncated value is compared: with a bound of 400, typing 400.5 already truncates to
    // 400, yet the field still has to be rewritten. A negative bound means no margin fits, and
    // then nothing is clamped.
    if (bound >= 0 && typed > bound) {
        member = bound;
        field->SetValue(bound);
    }
    AdjustAllOutputVideoHeight();
    if (m_owner) m_owner->UpdatePreview(false);
    // Comes last because the new margin changes how far the opposite field may go.
    CurrentCropLimits();
}

void CTabSettings::OnEnChangeCropTop(Msg) { CropMarginTyped(top_hottext.get(), cropTop, cropBottom, false); }
void CTabSettings::OnEnChangeCropBottom(Msg) { CropMarginTyped(bottom_hottext.get(), cropBottom, cropTop, false); }
void CTabSettings::OnEnChangeCropLeft(Msg) { CropMarginTyped(left_hottext.get(), cropLeft, cropRight, true); }
void CTabSettings::OnEnChangeCropRight(Msg) { CropMarginTyped(right_hottext.get(), cropRight, cropLeft, true); }

void CTabSettings::UpdateCropValues(int top, int bottom, int left, int right) {
    // The limits are built from the incoming margins, since the fields still hold the old ones at
    // this point.
    SetCropLimits(top, bottom, left, right);
    cropTop = top;
    cropBottom = bottom;
    cropLeft = left;
    cropRight = right;
    top_hottext->SetValue(top);
    bottom_hottext->SetValue(bottom);
    left_hottext->SetValue(left);
    right_hottext->SetValue(right);
    AdjustAllOutputVideoHeight();
}

void CTabSettings::OnBnClickedCrop(Msg) {
    cropOn = crop_check->IsChecked();
    // The capture size handlers skip this check while cropping is off, so margins kept from an
    // earlier size are tested now.
    if (cropOn) VerifyCropValues();
    EnableCropControls(cropOn);
    AdjustAllOutputVideoHeight();
    if (m_owner) m_owner->UpdatePreview(false);
    CurrentCropLimits();
}

void CTabSettings::OnBnClickedMaintainAspectRatio(Msg) {
    maintainAspect = maintain_aspect_check->IsChecked();
    AdjustAllOutputVideoHeight();
}

void CTabSettings::EnableDeinterlace(bool enable) {
    int w = 0, h = 0;
    InputSize(w, h);
    const bool capable = h >= kDeinterlaceHeight && w >= kDeinterlaceWidth;
    // Both dimensions must qualify: 720x480 does, 640x360 does not. Falling short clears the
    // choice, and a later larger size enables the box without ticking it again.
    if (!capable) {
        deinterlaceOn = false;
        deinterlace_check->SetChecked(false);
    }
    deinterlace_check->Enable(enable && capable);
}
