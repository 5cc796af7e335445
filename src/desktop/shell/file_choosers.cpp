#include "desktop/shell/file_choosers.h"

#include <QFileDialog>
#include <QFileInfo>

#include "platform/ui/toolkit.h"

namespace FileChoosers {
namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

bool Choose(mrkui::ui::ModalRequest::Kind kind, const std::u16string& title, const std::u16string& start,
            const std::u16string& description, const std::u16string& extension, std::u16string& chosen,
            QWidget* parent) {
    mrkui::ui::ModalRequest request;
    request.kind = kind;
    request.title = title;
    request.path = start;
    const int result = mrkui::ui::RunModalRequest(request, [&] {
        const QString filter = Q(description) + " (*." + Q(extension) + ")";
        const QString file = kind == mrkui::ui::ModalRequest::kFileOpen
                                 ? QFileDialog::getOpenFileName(parent, Q(title), Q(start), filter)
                                 : QFileDialog::getSaveFileName(parent, Q(title), Q(start), filter);
        request.path = file.toStdU16String();
        return file.isEmpty() ? 0 : 1;
    });
    if (result != 1 || request.path.empty()) return false;
    chosen = QFileInfo(Q(request.path)).absoluteFilePath().toStdU16String();
    return true;
}

}  // namespace

bool Open(const std::u16string& title, const std::u16string& start, const std::u16string& description,
          const std::u16string& extension, std::u16string& chosen, QWidget* parent) {
    return Choose(mrkui::ui::ModalRequest::kFileOpen, title, start, description, extension, chosen, parent);
}

bool Save(const std::u16string& title, const std::u16string& start, const std::u16string& description,
          const std::u16string& extension, std::u16string& chosen, QWidget* parent) {
    return Choose(mrkui::ui::ModalRequest::kFileSave, title, start, description, extension, chosen, parent);
}

}  // namespace FileChoosers
