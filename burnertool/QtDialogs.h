// The flash utility's dialogs on Qt: modal error boxes owned by the window, and its file-open dialog.
#pragma once

#include <QStringList>

#include "burnertool/core/Dialogs.h"

class QFileDialog;
class QWidget;

namespace burner {

class QtDialogs : public Dialogs {
public:
    QtDialogs(QWidget* owner, QFileDialog* openDialog) : owner_(owner), openDialog_(openDialog) {}

    void errorBox(const std::string& text, const std::string& title) override;
    std::optional<std::string> openFile(const std::string& title, const std::string& filter) override;

private:
    QWidget* owner_;
    QFileDialog* openDialog_;
};

// A filter of the form "description|pattern[|description|pattern...]" as Qt's name filters.
QStringList qtNameFilters(const std::string& filter);

}  // namespace burner
