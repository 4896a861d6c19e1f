#pragma once
// Message boxes that record what they were asked to show instead of showing it.

#include <QString>
#include <vector>

#include "mainFrm/MessageBoxes.h"

class RecordingBoxes : public IMessageBoxes {
public:
    struct Shown {
        bool error;
        QString title;
        QString text;
    };
    std::vector<Shown> shown;

    void ShowMessage(const QString& title, const QString& text) override { shown.push_back({false, title, text}); }
    void ShowError(const QString& title, const QString& text) override { shown.push_back({true, title, text}); }
};
