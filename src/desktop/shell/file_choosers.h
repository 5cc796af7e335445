// The open and save file choosers of the profile commands and the Browse button: Qt's own dialogs
// run through the modal hook, so tests answer them.
//
// Contract: UI thread only; each call blocks in a modal run until the user (or the hook) answers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace FileChoosers {

// One file type offered: its description as shown, which names its pattern ("Profiles (*.xml)"),
// and its extension without the dot.
struct Filter {
    Filter(std::u16string description, std::u16string extension,
           std::function<std::u16string(const std::u16string& typed)> savedName = {})
        : description(std::move(description)), extension(std::move(extension)), savedName(std::move(savedName)) {}
    std::u16string description;
    std::u16string extension;
    // Set for a type whose extension is always the file's (a profile): the name a typed one is saved
    // under. Save puts it in the name field before the dialog asks about replacing a file, so a
    // name with another extension is asked about as the file that will be written. Unset, only a
    // name typed without an extension is given this one, and a caller that changes it later must
    // keep an existing file safe itself.
    std::function<std::u16string(const std::u16string& typed)> savedName;
};

// A file to open, offered `filters` with the one at `selected` preselected; `start` is the folder or
// file the dialog starts at. False when cancelled; else `chosen` holds the absolute path.
bool Open(const std::u16string& title, const std::u16string& start, const std::vector<Filter>& filters,
          int selected, std::u16string& chosen, QWidget* parent);
// The same for a file to save to (asking before replacing one that exists); a name typed without an
// extension gets the extension of the file type chosen at that moment.
bool Save(const std::u16string& title, const std::u16string& start, const std::vector<Filter>& filters,
          int selected, std::u16string& chosen, QWidget* parent);

}  // namespace FileChoosers
