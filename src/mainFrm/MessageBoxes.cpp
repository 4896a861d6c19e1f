#include "mainFrm/MessageBoxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype kMaxLines = 40;

QScreen* ScreenOf(const QWidget* parent)
{
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

// Its first lines, as many as the box can show with its button still on the
// screen: at most 40, fewer where they wrap or the screen is small.
QString FitForScreen(const QString& text, const QFont& font, const QRect& available)
{
    QStringList lines = text.split(u'\n');
    bool cut = lines.size() > kMaxLines;
    if (cut)
        lines.resize(kMaxLines);
    QString shown = lines.join(u'\n');

    // Narrower than any box Qt lays out, so the estimate errs towards fewer lines;
    // room is left for the title bar, the margins and the button.
    const int width = std::max(120, std::min(available.width() / 2, 500));
    const int height = std::max(available.height() - 220, 60);
    const QFontMetrics metrics(font);
    const auto fits = [&](qsizetype length) {
        const QString part = shown.left(length) + (length < shown.size() || cut ? QStringLiteral("…") : QString());
        return metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap | Qt::TextWrapAnywhere, part)
                   .height() <= height;
    };
    if (!fits(shown.size())) {
        qsizetype low = 0;
        qsizetype high = shown.size();
        while (low + 1 < high) {  // fits(low), !fits(high)
            const qsizetype middle = low + (high - low) / 2;
            (fits(middle) ? low : high) = middle;
        }
        if (low > 0 && shown.at(low - 1).isHighSurrogate())
            --low;  // never half a character
        shown.truncate(low);
        cut = true;
    }
    return cut ? shown + QStringLiteral("…") : shown;
}

// The question on screen (a Choose()), which Interrupt() closes.
QPointer<QMessageBox> question;
bool interrupted = false;

// Plain text, cut to the screen, with the given buttons; the index chosen,
// -1 when interrupted.
int Ask(QMessageBox::Icon icon, const QString& title, const QString& text, const QStringList& choices, int escape)
{
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parent);
    // Texts come from the server and the operator: tags must show as typed,
    // never as links or images that Qt would open or load.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QScreen* screen = ScreenOf(parent);
    box.setText(screen ? FitForScreen(text, box.font(), screen->availableGeometry()) : text);
    std::vector<QPushButton*> buttons;
    if (choices.isEmpty()) {
        buttons.push_back(box.addButton(QMessageBox::Ok));
    } else {
        for (const QString& choice : choices)
            buttons.push_back(box.addButton(choice, QMessageBox::ActionRole));
    }
    const auto escapeAt = static_cast<std::size_t>(std::clamp<int>(escape, 0, int(buttons.size()) - 1));
    // The first choice is the default, as Enter chooses it; never the escape when there is another.
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons[escapeAt]);
    // Only a question can be interrupted: a message closed that way would go unread.
    const QPointer<QMessageBox> outer = question;
    if (!choices.isEmpty())
        question = &box;
    interrupted = false;
    box.exec();
    question = outer;
    if (std::exchange(interrupted, false) && !choices.isEmpty())
        return -1;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return static_cast<int>(escapeAt);
}

void Show(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    Ask(icon, title, text, {}, 0);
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

int QtMessageBoxes::Choose(const QString& title, const QString& text, const QStringList& choices, int escape)
{
    return Ask(QMessageBox::Warning, title, text, choices, escape);
}

QString QtMessageBoxes::AskSaveFileName(const QString& title, const QString& suggestedPath)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, suggestedPath);
}

void QtMessageBoxes::Interrupt()
{
    if (question) {
        interrupted = true;
        question->done(-1);
    }
}
