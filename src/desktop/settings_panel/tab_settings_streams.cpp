// The settings panel's output streams: the three rows of enable box, bit rate and output size, the
// numbering of the enabled rows, output sizes kept in the proportion of the (cropped) capture, the
// bit-rate lists of each codec and the total bit-rate labels.
#include <cmath>
#include <cwchar>

#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/settings_panel/tab_settings_text.h"
#include "engine/config/h264_levels.h"

using namespace mrkui::controls;
using TabSettingsText::Decimal;
using TabSettingsText::Truncated;

namespace {

constexpr int kStepped = mrkui::ui::kChangeStepped;
constexpr int kCommitted = mrkui::ui::kChangeCommitted;
// A typed bit rate keeps at most this many characters.
constexpr size_t kMaxBitrateLength = 6;

// Rows act on steps and commits only, or when the panel runs them itself.
bool RowMessage(CTabSettings::Msg message) {
    return !message || message->kind == kStepped || message->kind == kCommitted;
}

// The even integer nearest to x; an x that is exactly odd goes down.
int EvenNearest(double x) {
    int a = Truncated(x + 0.5);
    if (x > a) a += a & 1;
    else a &= ~1;
    return a;
}

// The leading integer of a bit-rate text made only of digits, "-" and "."; 0 for any other text.
int LeadingInteger(const std::u16string& text) {
    int value = 0;
    if (velkor::common::TWString<wchar_t>(mrkutils::ConvertToWstring(text)).IsInteger(value)) return value;
    return 0;
}

}  // namespace

void CTabSettings::UpdateMBRData() {
    bitrateRows.clear();
    for (int i = 0; i < kRows; ++i)
        bitrateRows.push_back({rowChecks[i]->IsChecked(), rowBitrates[i]->GetText(),
                               Truncated(rowWidths[i]->GetValue()), Truncated(rowHeights[i]->GetValue())});
}

void CTabSettings::UpdateMBRStaticIndexes() {
    int number = 1;
    for (int row = 0; row < kRows; ++row) rowTitles[row]->SetText(RowEnabled(row) ? Decimal(number++) : u"");
}

void CTabSettings::OnBnClickedMBRSettings(int row, Msg) {
    if (row < 0 || row >= kRows) return;
    if (int(bitrateRows.size()) < kRows) UpdateMBRData();
    bool on = rowChecks[row]->IsChecked();
    bitrateRows[row].enabled = on;
    if (GetNoOfMBRSettingsInUse() >= 1) {
        SetRowSizeToInput(row, true);
    } else {
        // The last stream cannot be switched off.
        rowChecks[row]->SetChecked(true);
        bitrateRows[row].enabled = on = true;
    }
    EnableMBRControls(on, row);
    UpdateTotalBitrate();
    UpdateMBRStaticIndexes();
    OnBnClickedAutoAdjust();  // refused with more than one stream
    MarkCustom();
}

void CTabSettings::OnCbnSelChangeVideoBitrate(int row, Msg message) {
    if (!RowMessage(message) || !RowEnabled(row)) return;
    std::u16string text = rowBitrates[row]->GetText();
    const bool changed = text != bitrateRows[row].bitrate;
    bitrateRows[row].bitrate = text;
    if (!changed || m_deferPreview) return;
    MarkCustom();
    if (text.size() > kMaxBitrateLength) {
        text.resize(kMaxBitrateLength);
        bitrateRows[row].bitrate = text;
        rowBitrates[row]->SetText(text);
    }
    UpdateTotalBitrate();
}

void CTabSettings::OnEnChangeOutputWidth(int row, Msg message) {
    if (!RowMessage(message) || !RowEnabled(row)) return;
    const int value = Truncated(rowWidths[row]->GetValue());
    const bool changed = value != bitrateRows[row].width;
    bitrateRows[row].width = value;
    if (!changed || m_deferPreview) return;
    MarkCustom();
    AdjustOutputVideoHeight(row);
}

void CTabSettings::OnEnChangeOutputHeight(int row, Msg message) {
    if (!RowMessage(message) || !RowEnabled(row)) return;
    const int value = Truncated(rowHeights[row]->GetValue());
    const bool changed = value != bitrateRows[row].height;
    bitrateRows[row].height = value;
    if (!changed || m_deferPreview) return;
    MarkCustom();
    AdjustOutputVideoWidth(row);
}

namespace {

// The capture size less the crop margins that fit it.
void CroppedInput(const CTabSettings& panel, int& width, int& height) {
    width = height = 0;
    panel.InputSize(width, height);
    if (!panel.cropOn) return;
    if (panel.cropLeft + panel.cropRight <= width) width -= panel.cropLeft + panel.cropRight;
    if (panel.cropTop + panel.cropBottom <= height) height -= panel.cropTop + panel.cropBottom;
}

}  // namespace

// Derives one dimension of the row from the other in the proportion of the cropped capture: the
// height from the width, or the width from the height.
void CTabSettings::AdjustOutputSize(int row, bool height) {
    if (!maintainAspect) return;
    int iw = 0, ih = 0;
    CroppedInput(*this, iw, ih);
    // Without a capture size there is no proportion to keep.
    if (!RowEnabled(row) || iw <= 0 || ih <= 0) return;
    tBitrateSizeInfo& info = bitrateRows[row];
    int& derived = height ? info.height : info.width;
    const double x = height ? double(ih) * info.width / iw : double(iw) * info.height / ih;
    if (std::fabs(derived - x) <= 1.0) return;
    derived = EvenNearest(x);
    (height ? rowHeights : rowWidths)[row]->SetValue(derived);
}

void CTabSettings::AdjustOutputVideoWidth(int row) { AdjustOutputSize(row, false); }
void CTabSettings::AdjustOutputVideoHeight(int row) { AdjustOutputSize(row, true); }

void CTabSettings::AdjustAllOutputVideoWidth() {
    for (int row = 0; row < kRows; ++row) AdjustOutputVideoWidth(row);
}

void CTabSettings::AdjustAllOutputVideoHeight() {
    for (int row = 0; row < kRows; ++row) AdjustOutputVideoHeight(row);
}

HRESULT CTabSettings::GetSupportedBitrates(std::vector<std::u16string>& out) const {
    out.clear();
    if (GetVideoFormat() != 2) {
        out = {u"100", u"200", u"350", u"500", u"650", u"800", u"950", u"1000", u"1200", u"1500", u"1800",
               u"2000", u"2500"};
        return S_OK;
    }
    if (h264Profile < 0 || h264Profile >= int(TWCore::supportedH264Bitrates.size())) return E_FAIL;
    if (h264Level < 0 || h264Level >= TWCore::kH264LevelCount) return E_FAIL;
    // The maps hold their rows in level order, so the level index finds the row.
    const TWCore::LevelBitrateMap& limit = (*TWCore::supportedH264Bitrates[h264Profile].table)[h264Level];
    for (const wchar_t* text : TWCore::str_H264_display_bitrates)
        if (std::wcstol(text, nullptr, 10) < limit.maxBitrate) out.push_back(mrkutils::ConvertToUTF16(text));
    out.push_back(mrkutils::ConvertToUTF16(limit.maxBitrateText));
    return S_OK;
}

void CTabSettings::FillVideoBitrateComboBox() {
    for (auto& list : rowBitrates) list->Clear();
    std::vector<std::u16string> texts;
    GetSupportedBitrates(texts);
    for (const auto& text : texts)
        if (!text.empty())
            for (auto& list : rowBitrates) list->AddItem(text);
    for (int row = 0; row < kRows; ++row) {
        UI_PopupList& list = *rowBitrates[row].get();
        if (list.GetItemCount() == 0) {
            list.SetValue(-1);
            OnCbnSelChangeVideoBitrate(row, nullptr);
            continue;
        }
        // A typed bit rate survives a codec change as the list's text.
        const std::u16string bitrate = row < int(bitrateRows.size()) ? bitrateRows[row].bitrate : u"";
        const int entry = list.FindItem(bitrate);
        if (entry >= 0) list.SetValue(entry);
        else list.SetText(bitrate);
    }
}

void CTabSettings::UpdateTotalBitrate() {
    int audio = 0;
    if (audioOn) audio = std::max(0, LeadingInteger(audioBitrate));
    std::vector<long long> sums;
    long long total = 0;
    if (videoOn) {
        for (int row = 0; row < kRows; ++row) {
            if (!RowEnabled(row)) continue;
            const int video = LeadingInteger(bitrateRows[row].bitrate);
            const long long sum = video >= 1 ? (long long)audio + video : audio;
            sums.push_back(sum);
            total += sum;
        }
    }
    const std::u16string grandCaption = totalLabels[3]->GetText();
    auto kbps = [](long long value) { return Decimal(value) + u" Kbps"; };
    auto show = [this](int shown) {
        for (int n = 0; n < 4; ++n) {
            totalLabels[n]->Show(n < shown);
            totalValues[n]->Show(n < shown);
        }
    };
    const int k = int(sums.size());
    if (k >= 1) {
        for (int n = 0; n < k; ++n) {
            totalLabels[n]->SetText(u"Total Video " + Decimal(n + 1) + u" + Audio Bit Rate:");
            totalValues[n]->SetText(kbps(sums[n]));
        }
        totalLabels[k]->SetText(grandCaption);
        totalValues[k]->SetText(kbps(total));
        show(k + 1);
    } else if (audioOn) {
        totalLabels[0]->SetText(u"Total Video 1 + Audio Bitrate:");
        totalValues[0]->SetText(kbps(audio));
        totalLabels[1]->SetText(grandCaption);
        totalValues[1]->SetText(kbps(audio));
        show(2);
    } else {
        totalLabels[0]->SetText(grandCaption);
        totalValues[0]->SetText(u"0 Kbps");
        show(1);
    }
}
