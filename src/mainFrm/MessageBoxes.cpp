#include "mainFrm/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

void Show(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, QApplication::activeWindow());
    // Texts come from the server and the operator: tags must show as typed,
    // never as links or images that Qt would open or load.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace

void QtMessageBoxes::ShowMessage(const QString& title, const QString& text)
{
    Show(QMessageBox::NoIcon, title, text);
}

void QtMessageBoxes::ShowError(const QString& title, const QString& text)
{
    Show(QMessageBox::Critical, title, text);
}
