#pragma once
// The application object: title, message boxes, the general error report and
// the termination flag that other threads read.

#include <QApplication>
#include <QLocale>
#include <QTranslator>
#include <atomic>
#include <exception>
#include <memory>

#include "mainFrm/MessageBoxes.h"

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    static TApplication* Instance() { return static_cast<TApplication*>(QCoreApplication::instance()); }

    // File name without folder, cut at its first ".", then all but the first
    // character lower-cased.
    static QString TitleFromExecutable(const QString& path);
    // Appends a full stop when the last character's code is above that of ".".
    static QString ErrorReportText(const QString& message);

    // Qt's own texts (the message box's OK button) in the given locale's
    // language, where Qt has a translation; English otherwise.
    bool InstallTranslations(const QLocale& locale);

    QString Title() const { return title_; }
    const std::atomic<bool>& Terminated() const noexcept { return terminated_; }

    // Tests swap the boxes for a recorder; the application keeps ownership.
    void SetMessageBoxes(std::unique_ptr<IMessageBoxes> boxes) { boxes_ = std::move(boxes); }
    IMessageBoxes& MessageBoxes() { return *boxes_; }

    void ShowMessage(const QString& text) { boxes_->ShowMessage(title_, text); }
    // The general error report; the silent abort is ignored.
    void HandleException(std::exception_ptr error) noexcept;

    // Qt ends the process when the display connection breaks (exit() on X11,
    // _exit() on Wayland), right after saying so: on that message, a request
    // in flight is waited for first. Chains to the message handler installed
    // before; the constructor calls it, and a test framework that installs
    // its own handler afterwards calls it again.
    static void WatchTheDisplayConnection();

    // Every event handler runs through here, so no exception reaches the event loop.
    template <class Handler>
    void Run(Handler&& handler) noexcept
    {
        try {
            handler();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QString title_;
    QTranslator qtTranslator_;
    std::unique_ptr<IMessageBoxes> boxes_;
    std::atomic<bool> terminated_{false};
};
