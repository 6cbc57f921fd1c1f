/*
 * Answers the core's dialog requests with Qt. Error boxes become modal critical message boxes over
 * the owner window. Choosing a file reuses the window's one file dialog, which gets a new title
 * and new filters on each call. qtNameFilters turns the core's pipe-separated filter into Qt's
 * name filters.
 */
#include "burnertool/QtDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace burner {

QStringList qtNameFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Takes description and pattern two at a time, and drops an odd trailing part; e.g.
    // "Hex|*.hex;*.bin" gives "Hex (*.hex *.bin)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return filters;
}

void QtDialogs::errorBox(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    owner_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<std::string> QtDialogs::openFile(const std::string& title, const std::string& filter) {
    openDialog_->setWindowTitle(QString::fromStdString(title));
    openDialog_->setNameFilters(qtNameFilters(filter));
    if (openDialog_->exec() != QDialog::Accepted) return std::nullopt;
    QStringList files = openDialog_->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

}  // namespace burner
