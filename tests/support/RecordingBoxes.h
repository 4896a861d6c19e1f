#pragma once
// Message boxes that record what they were asked to show instead of showing it.

#include <QString>
#include <QStringList>
#include <functional>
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
    // Questions are recorded as shown, their choices after the text; the
    // test's script answers them, or else the last choice is taken.
    std::function<int(const QString& text, const QStringList& choices)> choose;
    std::function<QString()> saveFileName;
    // Runs as a message is shown, while the operator would be reading it.
    std::function<void(const QString& text)> whileShown;

    void ShowMessage(const QString& title, const QString& text) override
    {
        shown.push_back({false, title, text});
        if (whileShown)
            whileShown(text);
    }
    void ShowError(const QString& title, const QString& text) override { shown.push_back({true, title, text}); }
    int Choose(const QString& title, const QString& text, const QStringList& choices, int escape) override
    {
        shown.push_back({false, title, text + " [" + choices.join('|') + "]"});
        (void)escape;
        return choose ? choose(text, choices) : int(choices.size()) - 1;
    }
    QString AskSaveFileName(const QString&, const QString&) override { return saveFileName ? saveFileName() : QString(); }
};
