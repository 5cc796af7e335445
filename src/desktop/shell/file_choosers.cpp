#include "desktop/shell/file_choosers.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "platform/ui/toolkit.h"

namespace FileChoosers {
namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

bool Choose(mrkui::ui::ModalRequest::Kind kind, const std::u16string& title, const std::u16string& start,
            const std::vector<Filter>& filters, int selected, std::u16string& chosen, QWidget* parent) {
    mrkui::ui::ModalRequest request;
    request.kind = kind;
    request.title = title;
    request.path = start;
    QStringList offered;
    for (const Filter& filter : filters) {
        // The description names its pattern already; one without it gets the extension's.
        QString text = Q(filter.description);
        if (!text.contains('(')) text += " (*." + Q(filter.extension) + ")";
        offered << text;
        request.filters.push_back(text.toStdU16String());
    }
    request.filter = selected >= 0 && selected < int(filters.size()) ? selected : -1;
    const int result = mrkui::ui::RunModalRequest(request, [&] {
        QString chosenFilter = request.filter >= 0 ? offered[request.filter] : QString();
        const QString all = offered.join(";;");
        const QString file = kind == mrkui::ui::ModalRequest::kFileOpen
                                 ? QFileDialog::getOpenFileName(parent, Q(title), Q(start), all, &chosenFilter)
                                 : QFileDialog::getSaveFileName(parent, Q(title), Q(start), all, &chosenFilter);
        request.path = file.toStdU16String();
        return file.isEmpty() ? 0 : 1;
    });
    if (result != 1 || request.path.empty()) return false;
    chosen = QFileInfo(Q(request.path)).absoluteFilePath().toStdU16String();
    return true;
}

}  // namespace

bool Open(const std::u16string& title, const std::u16string& start, const std::vector<Filter>& filters,
          int selected, std::u16string& chosen, QWidget* parent) {
    return Choose(mrkui::ui::ModalRequest::kFileOpen, title, start, filters, selected, chosen, parent);
}

bool Save(const std::u16string& title, const std::u16string& start, const std::vector<Filter>& filters,
          int selected, std::u16string& chosen, QWidget* parent) {
    return Choose(mrkui::ui::ModalRequest::kFileSave, title, start, filters, selected, chosen, parent);
}

}  // namespace FileChoosers
