#pragma once
// Modal message boxes behind a seam, so tests can answer them.

#include <QString>

class QWidget;

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // No icon, one OK button; Esc and the close box close it too.
    virtual void ShowMessage(const QString& title, const QString& text) = 0;
    // The general error report: the stop icon and one OK button.
    virtual void ShowError(const QString& title, const QString& text) = 0;
};

class QtMessageBoxes : public IMessageBoxes {
public:
    void ShowMessage(const QString& title, const QString& text) override;
    void ShowError(const QString& title, const QString& text) override;
};
