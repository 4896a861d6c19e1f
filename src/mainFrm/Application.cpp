#include "mainFrm/Application.h"

#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QSessionManager>

#include "store/IssuedAnswer.h"
#include "platform/OrderlyEnd.h"
#include "uSafeObj/Errors.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// What Qt says right before it ends the process because the display
// connection broke: through exit() on X11, through _exit() on Wayland.
bool DisplayConnectionBroke(QtMsgType type, const QString& message)
{
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection broke")));
}

void WatchForALostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (DisplayConnectionBroke(type, message))
        EndAfterRequestsNow();  // an issued file is stored before the process goes
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), boxes_(std::make_unique<QtMessageBoxes>())
{
    WatchTheDisplayConnection();
    title_ = TitleFromExecutable(QCoreApplication::applicationFilePath());
    InstallTranslations(QLocale::system());
    // The built-in PNGs, never the theme's icon: that may be the SVG alone,
    // which Qt draws only with qt6-svg installed, and the title bar, the
    // taskbar and Alt+Tab (X11's _NET_WM_ICON) would show none.
    // Named here, or the linker leaves the static ui library's resources out.
    Q_INIT_RESOURCE(resources);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/venue-register.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // Wayland names the window by its desktop entry, whose icon the compositor shows.
    setDesktopFileName(QStringLiteral("venue-register"));
#ifndef QT_NO_SESSIONMANAGER
    // A logout or shutdown asks first (Windows' WM_QUERYENDSESSION, a
    // session manager's save-yourself): while a registration file is on its
    // way, the answer is "wait", and the desktop names this program. An
    // answer the window holds is kept first, and "wait" is the answer only
    // when nowhere could take it (the window then says why).
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager& manager) {
        if (AnyRequestInFlight() || !KeepHeldAnswer(false))
            manager.cancel();
    });
#endif
    connect(this, &QCoreApplication::aboutToQuit, this, [this] {
        // Windows ends the process right after a forced logout's
        // WM_ENDSESSION, whose only word is this signal: the answer in
        // flight, or held by the window, is kept first.
        if (AnyRequestInFlight() || TIssuedAnswer::AnyHeld())
            EndAfterRequestsNow();
        terminated_.store(true);
        WakeLogWriters();  // the writer sleeps until woken: let it see the flag now
    });
}

TApplication::~TApplication()
{
    qInstallMessageHandler(previousHandler);
}

void TApplication::WatchTheDisplayConnection()
{
    const QtMessageHandler current = qInstallMessageHandler(WatchForALostDisplay);
    if (current != WatchForALostDisplay)
        previousHandler = current;
}

bool TApplication::InstallTranslations(const QLocale& locale)
{
    removeTranslator(&qtTranslator_);
    // Qt's folder where Qt is installed; built into the program where it is
    // linked in (Windows).
    if (!qtTranslator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !qtTranslator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QStringLiteral(":/translations")))
        return false;
    return installTranslator(&qtTranslator_);
}

QString TApplication::TitleFromExecutable(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::ErrorReportText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void TApplication::HandleException(std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return;
        } catch (const Exception& e) {
            boxes_->ShowError(title_, ErrorReportText(QString::fromStdU16String(e.Message())));
        } catch (const std::exception& e) {
            boxes_->ShowError(title_, ErrorReportText(QString::fromUtf8(e.what())));
        } catch (...) {
            boxes_->ShowError(title_, ErrorReportText(QStringLiteral("未知错误")));
        }
    } catch (...) {
        // Showing the report failed as well (out of memory): nothing left to tell.
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
