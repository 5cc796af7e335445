#include "desktop/shell/file_choosers.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>

#include <utility>

#include "platform/ui/toolkit.h"

namespace FileChoosers {
namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Qt's own dialog, which asks about replacing the file named in its name field when Save is
// pressed: a type with a saved name gets that name there first, so the question is about the file
// that will be written and No leaves that file alone.
class FileDialog final : public QFileDialog {
public:
    FileDialog(QWidget* parent, const QString& title, const QString& start, std::vector<Filter> filters)
        : QFileDialog(parent, title, start), m_filters(std::move(filters)) {}

protected:
    void accept() override {
        auto* edit = findChild<QLineEdit*>("fileNameEdit");
        const qsizetype type = nameFilters().indexOf(selectedNameFilter());
        if (acceptMode() == AcceptSave && edit && !edit->text().isEmpty() && type >= 0 &&
            size_t(type) < m_filters.size() && m_filters[size_t(type)].savedName) {
            const QString typed = edit->text();
            // "~" is the home folder here as in the dialog's own completion.
            QString path = typed;
            if (path == "~" || path.startsWith("~/")) path.replace(0, 1, QDir::homePath());
            // A folder's name opens the folder, as the dialog would were it not for its default
            // suffix, which turns "sub" into "sub.xml".
            const QFileInfo named(directory(), path);
            if (named.isDir()) {
                setDirectory(named.absoluteFilePath());
                edit->clear();
                return;
            }
            // A file picked in the list outranks the name field in the dialog's choice; after a
            // pick the name may have been typed over, and the field is what is written.
            for (auto* view : findChildren<QAbstractItemView*>())
                if (view->objectName() == "listView" || view->objectName() == "treeView") view->clearSelection();
            edit->setText(Q(m_filters[size_t(type)].savedName(typed.toStdU16String())));
        }
        QFileDialog::accept();
    }

private:
    const std::vector<Filter> m_filters;
};

bool Choose(mrkui::ui::ModalRequest::Kind kind, const std::u16string& title, const std::u16string& start,
            const std::vector<Filter>& filters, int selected, std::u16string& chosen, QWidget* parent) {
    const bool save = kind == mrkui::ui::ModalRequest::kFileSave;
    FileDialog dialog(parent, Q(title), Q(start), filters);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt's own dialog adds the file type's extension before it asks about replacing a file; a
    // desktop's dialog may ask about the name as typed and leave the extension to be added after.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    mrkui::ui::ModalRequest request;
    request.kind = kind;
    request.title = title;
    request.path = start;
    request.dialog = &dialog;
    QStringList offered;
    for (const Filter& filter : filters) {
        // The description names its pattern already; one without it gets the extension's.
        QString text = Q(filter.description);
        if (!text.contains('(')) text += " (*." + Q(filter.extension) + ")";
        offered << text;
        request.filters.push_back(text.toStdU16String());
    }
    dialog.setNameFilters(offered);
    request.filter = selected >= 0 && selected < int(filters.size()) ? selected : -1;
    if (request.filter >= 0) dialog.selectNameFilter(offered[request.filter]);
    if (save) {
        // A name typed without an extension is saved with the chosen file type's, so the question
        // about replacing a file names the file that will be written.
        const auto suffixOf = [&](int index) { return index >= 0 ? Q(filters[size_t(index)].extension) : QString(); };
        dialog.setDefaultSuffix(suffixOf(request.filter >= 0 ? request.filter : filters.empty() ? -1 : 0));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&](const QString& filter) { dialog.setDefaultSuffix(suffixOf(int(offered.indexOf(filter)))); });
    }
    const int result = mrkui::ui::RunModalRequest(request, [&] {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
        request.path = dialog.selectedFiles().first().toStdU16String();
        return 1;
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
