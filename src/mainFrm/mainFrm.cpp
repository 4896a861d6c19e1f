#include "mainFrm/mainFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "codepage/CodePage.h"
#include "exchange/Exchange.h"
#include "hasp_unit/KeyId.h"
#include "mainFrm/Application.h"
#include "mainFrm/FrozenBoxes.h"
#include "store/IssuedAnswer.h"
#include "store/RegistrationRequest.h"
#include "mainFrm/InputDrop.h"
#include "mainFrm/OffWindowThread.h"
#include "store/RegistrationFile.h"
#include "mainFrm/SingleLineValidator.h"
#include "mainFrm/WaitCursor.h"
#include "platform/FolderFiles.h"
#include "platform/OrderlyEnd.h"
#include "uSafeObj/Errors.h"
#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

const char* const kTag = "tag";

QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect geometry)
{
    auto* label = new QLabel(caption, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, QLabel* label, const QString& text, QRect geometry)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(geometry);
    edit->setMaxLength(std::numeric_limits<int>::max());  // no length limit (Qt's default is 32767)
    // A pasted spreadsheet cell must not send a second line the box never showed.
    edit->setValidator(new SingleLineValidator(edit));
    label->setBuddy(edit);  // screen readers name the box after its label
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, QRect geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QString CountdownCaption(int seconds)
{
    return QStringLiteral("获取验证码(%1s)").arg(seconds);
}

// Once a handler is done, focus goes back to the control that had it, if that
// control is enabled by then (a disabled button parks it on the window). The
// window's own focus widget counts: without a window manager the window holds
// keyboard input without ever being active, and the application's is then null.
ScopeExit<> KeepFocus(QWidget* window)
{
    return ScopeExit<>([window, focused = QPointer<QWidget>(window->focusWidget())] {
        if (focused && focused->window() == window && focused->isEnabled())
            focused->setFocus(Qt::OtherFocusReason);
    });
}

// A refusal's message as its box shows it: a server could send a million
// characters, which no box can lay out in reasonable time.
QString MessageForBox(const std::u16string& text)
{
    constexpr qsizetype kShown = 4000;
    QString message = QString::fromStdU16String(text);
    if (message.size() <= kShown)
        return message;
    qsizetype cut = kShown;
    if (message.at(cut - 1).isHighSurrogate())
        --cut;  // never half a character
    message.truncate(cut);
    return message + u'…';
}

RegistrationRequest RequestFrom(const TForm1& form, const QString& code)
{
    return {form.edtID->text().toStdU16String(), form.edtName->text().toStdU16String(),
            form.edtMobile->text().toStdU16String(), code.toStdU16String()};
}

}  // namespace

TForm1::TForm1(TApplication& application, ITransport& transport, IKeyRuntime& keyRuntime, QWidget* parent)
    : QWidget(parent), application_(application), transport_(transport), keyRuntime_(keyRuntime)
{
    setWindowTitle(QStringLiteral("场所注册"));
    resize(644, 234);
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(19);
    font.setWeight(QFont::Normal);
    setFont(font);

    Label1 = MakeLabel(this, QStringLiteral("加密狗ID："), {36, 26, 96, 25});
    Label2 = MakeLabel(this, QStringLiteral("场所名称："), {37, 81, 95, 25});
    Label3 = MakeLabel(this, QStringLiteral("注册人手机："), {18, 125, 114, 25});
    Label4 = MakeLabel(this, QStringLiteral("验证码："), {56, 179, 76, 25});
    edtID = MakeEdit(this, Label1, QStringLiteral("123"), {139, 21, 294, 33});
    edtID->setPlaceholderText(QStringLiteral("未检测到加密狗，可手动输入"));  // an empty box says why, and that it takes typing
    btnReg = MakeButton(this, QStringLiteral("获取注册文件"), {479, 48, 150, 48});
    edtName = MakeEdit(this, Label2, QString(), {139, 73, 294, 33});
    edtMobile = MakeEdit(this, Label3, QString(), {139, 123, 294, 33});
    btnCode = MakeButton(this, QStringLiteral("获取验证码"), {479, 125, 150, 48});
    edtCode = MakeEdit(this, Label4, QString(), {139, 177, 294, 33});
    SetCountdownSeconds(0);
    const std::pair<QWidget*, const char*> names[] = {
        {Label1, "Label1"}, {Label2, "Label2"}, {Label3, "Label3"}, {Label4, "Label4"}, {edtID, "edtID"},
        {btnReg, "btnReg"}, {edtName, "edtName"}, {edtMobile, "edtMobile"}, {btnCode, "btnCode"}, {edtCode, "edtCode"}};
    for (const auto& [widget, name] : names)
        widget->setObjectName(QLatin1String(name));

    setTabOrder(edtID, btnReg);
    setTabOrder(btnReg, edtName);
    setTabOrder(edtName, edtMobile);
    setTabOrder(edtMobile, btnCode);
    setTabOrder(btnCode, edtCode);

    tmCode = new QTimer(this);
    tmCode->setInterval(1000);

    connect(btnCode, &QPushButton::clicked, this, [this] { HandleClick(&TForm1::btnCodeClick); });
    connect(btnReg, &QPushButton::clicked, this, [this] { HandleClick(&TForm1::btnRegClick); });
    connect(tmCode, &QTimer::timeout, this, [this] { application_.Run([this] { tmCodeTimer(); }); });

    application_.Run([this] { FormCreate(); });
}

void TForm1::HandleClick(void (TForm1::*handler)())
{
    if (handling_)
        return;  // input is dropped while a request is in flight; a click made in code is too
    handling_ = true;
    application_.Run([this, handler] { (this->*handler)(); });
    handling_ = false;
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (handling_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::FormCreate()
{
    edtID->setText(QString::fromStdU16String(ReadKeyId(keyRuntime_)));
}

int TForm1::CountdownSeconds() const
{
    return btnCode->property(kTag).toInt();
}

void TForm1::SetCountdownSeconds(int seconds)
{
    btnCode->setProperty(kTag, seconds);
}

void TForm1::DisableButton(QPushButton* button)
{
    // Qt would move focus off a disabled button into the next box and select
    // its text; the window itself holds it instead until the handler ends.
    if (focusWidget() == button)
        setFocus(Qt::OtherFocusReason);
    button->setEnabled(false);
}

void TForm1::RequireText(QLineEdit* edit, const QString& message)
{
    if (edit->text().isEmpty()) {
        application_.ShowMessage(message);
        throw EAbort();
    }
}

void TForm1::RequireSendable(QLineEdit* edit, QLabel* label, ScopeExit<>& focus)
{
    const std::u16string unsendable = codepage::FirstUnsendable(edit->text().toStdU16String());
    if (unsendable.empty())
        return;
    QString caption = label->text();
    if (caption.endsWith(u'：') || caption.endsWith(u':'))
        caption.chop(1);
    application_.ShowMessage(caption + QStringLiteral("含有无法发送的字符：") + QString::fromStdU16String(unsendable));
    focus.Dismiss();  // the box to mend gets it, not the button
    edit->setFocus(Qt::OtherFocusReason);
    throw EAbort();
}

template <class Work>
auto TForm1::WhileTheServerThinks(Work&& work)
{
    // Loaded before the exit's wait is registered, so that exit() runs the
    // wait before it unloads them under the transfer.
    PrepareExchange(transport_);
    WaitForRequestsAtExit();
    WaitCursor wait;
    InputDrop drop(this);
    FrozenBoxes frozen({edtID, edtName, edtMobile, edtCode});
    // The server may take up to the transport's time limit: meanwhile the
    // window paints, its countdown ticks and it answers the desktop's pings.
    return RunOffWindowThread(std::forward<Work>(work));
}

ExchangeOutcome TForm1::ExchangeWithServer(const QString& code)
{
    const RegistrationRequest request = RequestFrom(*this, code);
    // A code request has nothing to keep and holds no ending up; once one has begun, it is not sent.
    return WhileTheServerThinks([&] {
        if (EndingHasBegun())
            throw EAbort();
        return Exchange(request, transport_);
    });
}

bool TForm1::Accepted(const ExchangeOutcome& outcome, const QString& failedMessage)
{
    switch (outcome.kind) {
    case ExchangeOutcome::Kind::NoAnswer:
    case ExchangeOutcome::Kind::Unreadable:
        application_.ShowMessage(failedMessage);
        throw EAbort();
    case ExchangeOutcome::Kind::Refused:
        application_.ShowMessage(MessageForBox(outcome.text));
        return false;
    case ExchangeOutcome::Kind::Accepted:
        break;
    }
    return true;
}

void TForm1::btnCodeClick()
{
    auto focus = KeepFocus(this);
    RequireText(edtID, QStringLiteral("请输入加密狗ID"));
    RequireText(edtName, QStringLiteral("请输入场所名称"));
    RequireText(edtMobile, QStringLiteral("请输入手机号"));
    for (const auto& [edit, label] : {std::pair{edtID, Label1}, {edtName, Label2}, {edtMobile, Label3}})
        RequireSendable(edit, label, focus);

    DisableButton(btnCode);
    // Whatever goes wrong from here on, the button must not stay dead.
    ScopeExit enableAgain([this] { btnCode->setEnabled(true); });
    if (!Accepted(ExchangeWithServer(QString()), QStringLiteral("获取验证码出错")))
        return;

    enableAgain.Dismiss();  // the countdown enables it
    SetCountdownSeconds(60);
    btnCode->setText(CountdownCaption(60));
    tmCode->start();
    edtCode->setFocus(Qt::OtherFocusReason);  // the operator's next step: the code from the SMS
}

void TForm1::tmCodeTimer()
{
    const int seconds = CountdownSeconds();
    if (seconds != 0) {
        SetCountdownSeconds(seconds - 1);
        btnCode->setText(CountdownCaption(seconds - 1));
        return;
    }
    tmCode->stop();
    btnCode->setEnabled(true);
    btnCode->setText(QStringLiteral("获取验证码"));
}

void TForm1::btnRegClick()
{
    auto focus = KeepFocus(this);
    RequireText(edtID, QStringLiteral("请输入加密狗ID"));
    RequireText(edtName, QStringLiteral("请输入场所名称"));
    RequireText(edtCode, QStringLiteral("请输入验证码"));
    RequireText(edtMobile, QStringLiteral("请输入手机号"));
    for (const auto& [edit, label] :
         {std::pair{edtID, Label1}, {edtName, Label2}, {edtMobile, Label3}, {edtCode, Label4}})
        RequireSendable(edit, label, focus);

    DisableButton(btnReg);
    ScopeExit enableAgain([this] { btnReg->setEnabled(true); });

    // Prepared, asked, stored and cleaned up on the request's own thread.
    const RegistrationRequest request = RequestFrom(*this, edtCode->text());
    const RegistrationOutcome outcome =
        WhileTheServerThinks([&] { return FetchRegistrationFile(request, transport_); });
    if (outcome.refusal)
        std::rethrow_exception(outcome.refusal);  // refused before asking: the code is still unused
    if (!outcome.sent)
        throw EAbort();  // the program is ending
    if (!Accepted(outcome.exchange, QStringLiteral("获取注册文件出错")))
        return;
    switch (outcome.answer->Now()) {
    case TIssuedAnswer::State::Held:
        HoldUnkeptAnswer(*outcome.answer);
        return;
    case TIssuedAnswer::State::KeptAside:
        // Not stored, but in the recovery folder, as the message says.
        if (const std::exception_ptr failure = outcome.answer->Failure())
            std::rethrow_exception(failure);
        throw Exception(outcome.answer->Message());
    case TIssuedAnswer::State::Kept:
        application_.ShowMessage(QStringLiteral("程序被要求退出，注册文件已保存为 \"%1\"")
                                     .arg(QString::fromStdU16String(outcome.answer->Where())));
        return;
    case TIssuedAnswer::State::Placed:
        application_.ShowMessage(QStringLiteral("获取注册文件成功"));
        return;
    default:
        throw EAbort();  // lost to an ending that went ahead: the program is on its way out, and said so
    }
}

namespace {

// The answer written whole to a file the operator chose: counted as saved
// only once its bytes are on the disk. Unbuffered, so that a full disk shows
// at the write (a buffered QSaveFile meets it only in the flush inside
// commit(), which it does not report), then synced, then put in place. The
// system's reason, or empty when saved.
QString SaveWhole(const QString& path, const std::string& bytes)
{
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return target.errorString();
    const char* data = bytes.data();
    qint64 left = qint64(bytes.size());
    while (left > 0) {
        const qint64 written = target.write(data, left);
        if (written <= 0) {
            const QString why = target.errorString();
            target.cancelWriting();
            return why;
        }
        data += written;
        left -= written;
    }
    int error = 0;
    if (!SyncHandleToDisk(target.handle(), error)) {
        target.cancelWriting();
        return QString::fromStdU16String(ErrorText(error));
    }
    if (!target.commit())
        return target.errorString();
    return {};
}

}  // namespace

void TForm1::HoldUnkeptAnswer(TIssuedAnswer& held)
{
    using State = TIssuedAnswer::State;
    const QString title = application_.Title();
    IMessageBoxes& boxes = application_.MessageBoxes();
    const std::u16string venueName = held.VenueName();
    // What the file would be stored as must not change under it, by keys or
    // by accessibility, while it is held.
    FrozenBoxes frozen({edtID, edtName, edtMobile, edtCode});
    // An ending that kept it, or was called off for want of a place, shows
    // here at once: the question on screen is closed and asked again.
    TIssuedAnswer::SetNotice([this, &boxes] {
        QMetaObject::invokeMethod(this, [&boxes] { boxes.Interrupt(); }, Qt::QueuedConnection);
    });
    ScopeExit noNotice([] { TIssuedAnswer::SetNotice({}); });
    held.TakeUp();
    // Each step that writes runs off this thread, as a request does: the
    // window paints and answers pings while a slow stick takes the bytes.
    const auto offThread = [this](auto&& work) {
        InputDrop drop(this);
        WaitCursor wait;
        return RunOffWindowThread(work);
    };
    const QStringList choices{QStringLiteral("重试"), QStringLiteral("另存为…"), QStringLiteral("放弃")};
    for (;;) {
        switch (held.Now()) {
        case State::Kept:
            application_.ShowMessage(QStringLiteral("程序被要求退出，注册文件已保存为 \"%1\"")
                                         .arg(QString::fromStdU16String(held.Where())));
            return;
        case State::Placed:
            application_.ShowMessage(
                QStringLiteral("获取注册文件成功\n%1").arg(QString::fromStdU16String(held.Where())));
            return;
        case State::KeptAside:
            // Not stored, but kept in the recovery folder, as the message says.
            application_.ShowMessage(QString::fromStdU16String(held.Message()));
            return;
        case State::Saved:
            application_.ShowMessage(
                QStringLiteral("注册文件已保存为 \"%1\"").arg(QString::fromStdU16String(held.Where())));
            return;
        case State::Dropped:
        case State::Lost:
            return;
        default:
            break;
        }
        QString text = QString::fromStdU16String(held.Message()) +
                       QStringLiteral("\n\n注册文件还在本窗口中，没有丢失。腾出磁盘空间后点“重试”，"
                                      "或点“另存为…”保存到别的文件夹。");
        if (const std::u16string calledOff = held.CalledOff(); !calledOff.empty())
            text = QStringLiteral("程序被要求退出，但注册文件无处保存（%1），所以程序没有退出；再次要求退出时，注册文件就丢失了。\n\n")
                       .arg(QString::fromStdU16String(calledOff)) +
                   text;
        const int choice = boxes.Choose(title, text, choices, 2);
        if (choice < 0)
            continue;  // interrupted: asked again with what has changed
        if (choice == 0) {
            offThread([&] { return held.Retry(); });
        } else if (choice == 1) {
            QString name = QString::fromStdU16String(venueName);
            name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
            const QString path = boxes.AskSaveFileName(
                title, QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name + ".dat"));
            if (path.isEmpty())
                continue;
            const std::u16string shown = QDir::toNativeSeparators(path).toStdU16String();
            offThread([&] {
                return held.SaveAs(shown, [&](const std::string& bytes) { return SaveWhole(path, bytes).toStdU16String(); });
            });
        } else {
            const int sure = boxes.Choose(
                title, QStringLiteral("放弃后，服务器发来的注册文件就丢失了，验证码也已用掉。确定放弃吗？"),
                {QStringLiteral("返回"), QStringLiteral("放弃注册文件")}, 0);
            if (sure == 1 && held.Drop())
                return;
        }
    }
}
