#pragma once
// Modal message boxes behind a seam, so tests can answer them.

#include <QString>
#include <QStringList>

class QWidget;

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // No icon, one OK button; Esc and the close box close it too.
    virtual void ShowMessage(const QString& title, const QString& text) = 0;
    // The general error report: the stop icon and one OK button.
    virtual void ShowError(const QString& title, const QString& text) = 0;
    // A question answered with one of `choices` (left to right): the index
    // of the one chosen. Esc and the close box choose `escape`.
    virtual int Choose(const QString& title, const QString& text, const QStringList& choices, int escape) = 0;
    // A file to write, asked with the desktop's save dialog; empty when cancelled.
    virtual QString AskSaveFileName(const QString& title, const QString& suggestedPath) = 0;
    // Closes the question on screen, if any, without a choice: its Choose()
    // returns -1 (the window then asks again with what has changed).
    virtual void Interrupt() {}
};

class QtMessageBoxes : public IMessageBoxes {
public:
    void ShowMessage(const QString& title, const QString& text) override;
    void ShowError(const QString& title, const QString& text) override;
    int Choose(const QString& title, const QString& text, const QStringList& choices, int escape) override;
    QString AskSaveFileName(const QString& title, const QString& suggestedPath) override;
    void Interrupt() override;
};
