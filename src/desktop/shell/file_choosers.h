// The open and save file choosers of the profile commands and the Browse button: Qt's own dialogs
// run through the modal hook, so tests answer them.
//
// Contract: UI thread only; each call blocks in a modal run until the user (or the hook) answers.
#pragma once

#include <string>

class QWidget;

namespace FileChoosers {

// A file to open, filtered to `description` with `extension` (no dot); `start` is the folder or
// file the dialog starts at. False when cancelled; else `chosen` holds the absolute path.
bool Open(const std::u16string& title, const std::u16string& start, const std::u16string& description,
          const std::u16string& extension, std::u16string& chosen, QWidget* parent);
// The same for a file to save to (asking before replacing one that exists).
bool Save(const std::u16string& title, const std::u16string& start, const std::u16string& description,
          const std::u16string& extension, std::u16string& chosen, QWidget* parent);

}  // namespace FileChoosers
