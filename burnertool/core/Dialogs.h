// The modal dialogs the flash utility opens: its error boxes and the file-open dialog. The window answers them
// with Qt's dialogs; tests answer them themselves.
#pragma once

#include <optional>
#include <string>

namespace burner {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A modal message box owned by the window, with the error icon and one OK button. Returns once it is closed.
    virtual void errorBox(const std::string& text, const std::string& title) = 0;

    // The file-open dialog with its title and filter (description '|' pattern). The chosen file, or nullopt when
    // the user cancels.
    virtual std::optional<std::string> openFile(const std::string& title, const std::string& filter) = 0;
};

}  // namespace burner
