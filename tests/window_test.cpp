// The registration window, offscreen, with a scripted transport.

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

#include "codepage/CodePage.h"
#include "exchange/Envelope.h"
#include "mainFrm/Application.h"
#include "store/IssuedAnswer.h"
#include "store/StoreSeams.h"
#include "platform/StateFolder.h"
#include "mainFrm/mainFrm.h"
#include "support/ExfatStick.h"
#include "support/FakeKeyRuntime.h"
#include "support/FakeTransport.h"
#include "support/RecordingBoxes.h"
#include "support/TempWorkDir.h"

// Drives a real TForm1 with a scripted transport, a fake key runtime and recording message boxes,
// and checks what it shows, sends and stores. init builds a fresh window before a test and cleanup
// takes it down. A test typically fills the boxes, queues the server's answer in
// transport->answers, presses a button or calls its handler, then reads boxes->shown,
// transport->calls and the widgets. Relative paths such as 注册文件/V.dat land in the temporary
// working directory. After UseRealBoxes the pointer boxes is null, so such tests read seenBoxes
// instead. The application object, environment variables and store seams outlive a test and carry
// over unless put back.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeTransport> transport;
    FakeKeyRuntime keyRuntime;
    // Declared after transport and keyRuntime, which it is built on: members are destroyed in
    // reverse order, so the window goes first even if cleanup has not run.
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TempWorkDir> workDir;  // registration files land here
    // Not owned: init hands the object to the application and keeps this pointer to read the
    // record. Null once UseRealBoxes has replaced the recorder.
    RecordingBoxes* boxes = nullptr;

    TApplication& app() { return *TApplication::Instance(); }

    // Writes the four boxes, the code box included, so a call without a code also clears what
    // stood there. The ID given here replaces the one read from the key. The order is ID, name,
    // mobile, code; some data tables list them otherwise.
    void Fill(const QString& id, const QString& name, const QString& mobile, const QString& code = {})
    {
        form->edtID->setText(id);
        form->edtName->setText(name);
        form->edtMobile->setText(mobile);
        form->edtCode->setText(code);
    }

    // Flattens the record to one string per box, with "error: " in front of error reports, so that
    // one comparison checks the number, order, kind and text of the boxes. Titles are left out.
    // Needs the recording boxes: boxes must not be null.
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto& shown : boxes->shown)
            texts << (shown.error ? "error: " : "") + shown.text;
        return texts;
    }

    // Real message boxes: each one is looked at as it opens, then closed with its OK button.
    struct SeenBox {
        QString text;
        // True when both the box and its label are set to plain text and the mouse cannot open
        // links in it.
        bool plain;
        QString okText;
        QRect frame;      // on the screen
        QRect okButton;   // on the screen
        QRect available;  // the screen's available area
    };
    std::vector<SeenBox> seenBoxes;
    std::unique_ptr<QTimer> boxCloser;

    // Switches the application to real QMessageBoxes and starts a timer that presses their OK
    // button. A modal box runs its own event loop inside the click that opened it, and the timer
    // fires in that loop; without it the test would wait for an operator. Call it before the
    // click, and do not use Texts or boxes afterwards.
    void UseRealBoxes()
    {
        app().SetMessageBoxes(std::make_unique<QtMessageBoxes>());
        boxes = nullptr;
        boxCloser = std::make_unique<QTimer>();
        connect(boxCloser.get(), &QTimer::timeout, [this] {
            // The timer also runs while no box is open; those ticks find no modal message box and
            // do nothing.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Qt's own object name for the label that holds a message box's text. Reading the
            // label gives what is really displayed, with the format it is displayed in.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            seenBoxes.push_back({label->text(),
                                 box->textFormat() == Qt::PlainText && label->textFormat() == Qt::PlainText &&
                                     !(label->textInteractionFlags() & Qt::LinksAccessibleByMouse),
                                 ok->text(), box->frameGeometry(), QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()),
                                 box->screen()->availableGeometry()});
            // Comes last, because the click closes the box: texts and screen positions have to be
            // recorded while it is still open.
            box->button(QMessageBox::Ok)->click();
        });
        boxCloser->start(5);
    }

    // The state in which a new code can be asked for: button enabled with its plain caption, timer
    // stopped, countdown at 0. A failing check here returns from this helper only; the calling
    // test is marked as failed but runs on.
    void ExpectIdle()
    {
        QVERIFY(form->btnCode->isEnabled());
        QCOMPARE(form->btnCode->text(), QStringLiteral("获取验证码"));
        QVERIFY(!form->tmCode->isActive());
        QCOMPARE(form->CountdownSeconds(), 0);
    }

private slots:
    void init()
    {
        auto recording = std::make_unique<RecordingBoxes>();
        // Taken before the move below, which leaves the local pointer empty.
        boxes = recording.get();
        app().SetMessageBoxes(std::move(recording));
        transport = std::make_unique<FakeTransport>();
        // Runs a test's `during` function on the window's thread and holds the caller until it is
        // done. The function can therefore touch widgets and plain local variables without locks.
        // A blocking queued call deadlocks when made from the receiver's own thread, so this must
        // be called from another thread while the window's thread processes events.
        transport->runDuring = [](const std::function<void()>& f) {
            QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
        };
        workDir = std::make_unique<TempWorkDir>();
        // Starts from a fresh fake so that status, answer and call counts of the previous test are
        // gone. It has to be ready before the window is built, since the key ID is read during
        // construction: this is where the 123 in the ID box comes from.
        keyRuntime = FakeKeyRuntime{};
        keyRuntime.answer = R"(<haspscope><hasp id="123"/></haspscope>)";
        form = std::make_unique<TForm1>(app(), *transport, keyRuntime);
        form->show();
    }

    // Stops the timer that closes boxes first, then removes the window before the transport it
    // uses, and the working directory last. One test also calls this together with init to start
    // afresh halfway through.
    void cleanup()
    {
        boxCloser.reset();
        seenBoxes.clear();
        form.reset();
        transport.reset();
        workDir.reset();
    }

    void layoutMatchesTheDesign()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("场所注册"));
        QCOMPARE(form->size(), QSize(644, 234));
        QCOMPARE(form->font().pixelSize(), 19);
        const struct { QWidget* widget; QRect geometry; QString text; } rows[] = {
            {form->Label1, {36, 26, 96, 25}, "加密狗ID："},
            {form->Label2, {37, 81, 95, 25}, "场所名称："},
            {form->Label3, {18, 125, 114, 25}, "注册人手机："},
            {form->Label4, {56, 179, 76, 25}, "验证码："},
            {form->edtID, {139, 21, 294, 33}, "123"},
            {form->btnReg, {479, 48, 150, 48}, "获取注册文件"},
            {form->edtName, {139, 73, 294, 33}, ""},
            {form->edtMobile, {139, 123, 294, 33}, ""},
            {form->btnCode, {479, 125, 150, 48}, "获取验证码"},
            {form->edtCode, {139, 177, 294, 33}, ""},
        };
        // The three widget classes are not derived from one another, so exactly one cast succeeds
        // for a row and supplies the text to compare.
        for (const auto& row : rows) {
            QCOMPARE(row.widget->geometry(), row.geometry);
            QString text;
            if (auto* label = qobject_cast<QLabel*>(row.widget)) text = label->text();
            if (auto* edit = qobject_cast<QLineEdit*>(row.widget)) text = edit->text();
            if (auto* button = qobject_cast<QPushButton*>(row.widget)) text = button->text();
            QCOMPARE(text, row.text);
        }
        // QLineEdit cuts text at 32767 characters unless told otherwise, so 100000 characters show
        // that this limit has been raised.
        const QString longText(100000, u'字');
        form->edtName->setText(longText);
        QCOMPARE(form->edtName->text(), longText);  // no length limit
        QCOMPARE(form->Label1->buddy(), form->edtID);
        QCOMPARE(form->Label4->buddy(), form->edtCode);
        QVERIFY(!form->btnCode->isDefault() && !form->btnCode->autoDefault());
        QVERIFY(!form->btnReg->isDefault() && !form->btnReg->autoDefault());
        QCOMPARE(form->tmCode->interval(), 1000);
        QVERIFY(!form->tmCode->isActive());

        // Tab goes from the ID box to the button 获取注册文件 beside it, then to the name. The loop asks
        // for direct neighbours: the focus chain also holds widgets that take no focus, so a label
        // between two of these would fail it. What follows edtCode is not checked.
        const QList<QWidget*> order = {form->edtID, form->btnReg, form->edtName,
                                       form->edtMobile, form->btnCode, form->edtCode};
        for (qsizetype i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(order[i]->nextInFocusChain(), order[i + 1]);
    }

    void keyIdFillsTheBoxAtCreation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("box");
        QTest::newRow("a key") << 0 << R"(<haspscope><hasp id="A9"/></haspscope>)" << "A9";
        QTest::newRow("no key") << 0 << "<haspscope/>" << "";
        QTest::newRow("runtime error") << 7 << "" << "";
    }

    // Builds a second window with its own runtime, because the one from init has already read its
    // key. In the three rows freeCalls ends at 1, the runtime error included, and neither a
    // missing key nor an error opens a box.
    void keyIdFillsTheBoxAtCreation()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, box);
        FakeKeyRuntime runtime;
        runtime.status = status;
        runtime.answer = answer.toStdString();
        TForm1 created(app(), *transport, runtime);
        QCOMPARE(created.edtID->text(), box);
        QCOMPARE(runtime.freeCalls, 1);
        QVERIFY(boxes->shown.empty());
    }

    // Without a key the box stays empty, showing only a hint, and takes a typed ID.
    void anEmptyKeyIdBoxHintsThatNoKeyWasFound()
    {
        FakeKeyRuntime runtime;
        runtime.answer = "<haspscope/>";
        TForm1 created(app(), *transport, runtime);
        created.show();
        QVERIFY(QTest::qWaitForWindowExposed(&created));
        QCOMPARE(created.edtID->placeholderText(), QStringLiteral("未检测到加密狗，可手动输入"));
        QCOMPARE(created.edtID->text(), QString());
        QVERIFY(!created.edtID->isReadOnly());
        created.edtID->setFocus();
        QTest::keyClicks(created.edtID, QStringLiteral("A7"));
        QCOMPARE(created.edtID->text(), QStringLiteral("A7"));
    }

    // The component fails while the window is being built, and the constructor still returns: the
    // operator gets one error report and a window with 123 in the ID box.
    void failingXmlComponentIsReportedAndTheBoxKeepsItsText()
    {
        FakeKeyRuntime runtime;
        runtime.failXml = true;
        TForm1 created(app(), *transport, runtime);
        QCOMPARE(created.edtID->text(), QStringLiteral("123"));
        QCOMPARE(Texts(), QStringList{"error: XML component unavailable."});
    }

    // The rows fix the order of the checks: ID, name, mobile. With several boxes empty just the
    // first is named, so "no name", whose mobile is empty too, asks for the name alone.
    void requiredFields_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<QString>("message");
        QTest::newRow("all empty") << "" << "" << "" << "请输入加密狗ID";
        QTest::newRow("no id") << "" << "V" << "1" << "请输入加密狗ID";
        QTest::newRow("no name") << "A1" << "" << "" << "请输入场所名称";
        QTest::newRow("no mobile") << "A1" << "V" << "" << "请输入手机号";
    }

    // A missing field ends the click before anything goes out: one box under the application's
    // title, no call on the transport, and the button ready for another try without a countdown.
    void requiredFields()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, mobile);
        QFETCH(QString, message);
        Fill(id, name, mobile);
        QTest::mouseClick(form->btnCode, Qt::LeftButton);
        QCOMPARE(Texts(), QStringList{message});
        QCOMPARE(boxes->shown[0].title, app().Title());
        QVERIFY(transport->calls.empty());
        ExpectIdle();
    }

    // Boxes are tested for being empty and are not trimmed first: a single space in each passes
    // the checks and the request is sent.
    void spacesCountAsText()
    {
        Fill(" ", " ", " ");
        transport->answers.push_back(R"({"EC":1,"EM":"no"})");
        form->btnCodeClick();
        QCOMPARE(transport->calls.size(), size_t(1));
    }

    // Asking for a code leaves the code box out: it holds 999 here, yet the envelope has an empty
    // fourth field. The wait is watched from `during`, which runs on the window's thread while the
    // request is in flight.
    void sendsTheBoxesWithoutTheCodeAndWaitsDisabled()
    {
        Fill("A1", "场所", "13800000000", "999");
        transport->answers.push_back(R"({"EC":1,"EM":"x"})");
        bool disabledMeanwhile = false;
        bool waitCursorMeanwhile = false;
        transport->during = [&] {
            disabledMeanwhile = !form->btnCode->isEnabled();
            waitCursorMeanwhile = QGuiApplication::overrideCursor() &&
                                  QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        };
        form->btnCodeClick();
        QVERIFY(disabledMeanwhile);
        QVERIFY(waitCursorMeanwhile);
        // Qt keeps override cursors on a stack, so a null here shows that the wait cursor was
        // taken off again after the request.
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(transport->calls.at(0).body, BuildEnvelope({u"A1", u"场所", u"13800000000", u""}));
    }

    // A refusal shows EM as it came, even when empty, and a number is shown as its text (1.5). No
    // answer, an empty one and one that is not JSON share the general message. JSON with EC
    // missing, or with an EM that is null or an object, gives an error report instead. Names are
    // case-sensitive: "ec" does not count as EC.
    void outcomesThatEndIdle_data()
    {
        QTest::addColumn<QString>("answer");  // "-" is no answer at all
        QTest::addColumn<QString>("shown");
        QTest::newRow("refused") << R"({"EC":3,"EM":"太频繁"})" << "太频繁";
        QTest::newRow("refused, empty message") << R"({"EC":3,"EM":""})" << "";
        QTest::newRow("refused, numeric message") << R"({"EC":3,"EM":1.5})" << "1.5";
        QTest::newRow("no answer") << "-" << "获取验证码出错";
        QTest::newRow("empty answer") << "" << "获取验证码出错";
        QTest::newRow("unreadable") << "ok" << "获取验证码出错";
        QTest::newRow("no EC") << R"({"ec":0})" << "error: 注册服务器的应答中没有 EC.";
        QTest::newRow("EM null") << R"({"EC":1,"EM":null})" << "error: 注册服务器的应答中 EM 不是文本.";
        QTest::newRow("EM object") << R"({"EC":1,"EM":{}})" << "error: 注册服务器的应答中 EM 不是文本.";
    }

    // The row's text is converted with codepage::Narrow because answers travel as bytes in the
    // server's code page, not as UTF-8. In each row exactly one box appears and no countdown
    // starts.
    void outcomesThatEndIdle()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        Fill("A1", "V", "13800000000");
        if (answer == "-")
            transport->answers.push_back(std::nullopt);
        else
            transport->answers.push_back(codepage::Narrow(answer.toStdU16String()));
        QTest::mouseClick(form->btnCode, Qt::LeftButton);  // through the real signal and wrapper
        QCOMPARE(Texts(), QStringList{shown});
        ExpectIdle();
    }

    // From 60 the loop makes 60 ticks, showing 59 down to 0, and the button stays disabled even at
    // "(0s)"; the next tick restores the caption and enables it. The ticks are called by hand, and
    // as no event loop runs between them the real timer cannot add one.
    void acceptedCountsDownFromSixtyThenGoesIdle()
    {
        Fill("A1", "V", "13800000000");
        transport->answers.push_back(R"({"EC":0,"EM":""})");
        form->btnCodeClick();
        QVERIFY(boxes->shown.empty());
        QVERIFY(!form->btnCode->isEnabled());
        QVERIFY(form->tmCode->isActive());
        QCOMPARE(form->btnCode->text(), QStringLiteral("获取验证码(60s)"));
        for (int seconds = 59; seconds >= 0; --seconds) {
            form->tmCodeTimer();
            QCOMPARE(form->btnCode->text(), QStringLiteral("获取验证码(%1s)").arg(seconds));
            QVERIFY(!form->btnCode->isEnabled());
        }
        form->tmCodeTimer();  // the 61st tick
        ExpectIdle();
        QVERIFY(form->btnReg->isEnabled());
    }

    // Here the code is asked for between name and mobile, and the rows list the boxes in that
    // order.
    void registrationRequiredFields_data()
    {
        QTest::addColumn<QStringList>("boxes");  // id, name, code, mobile
        QTest::addColumn<QString>("message");
        QTest::newRow("all empty") << QStringList{"", "", "", ""} << "请输入加密狗ID";
        QTest::newRow("no name") << QStringList{"A1", "", "", ""} << "请输入场所名称";
        QTest::newRow("no code") << QStringList{"A1", "V", "", "13800000000"} << "请输入验证码";
        QTest::newRow("no mobile") << QStringList{"A1", "V", "123456", ""} << "请输入手机号";
    }

    void registrationRequiredFields()
    {
        // Hides the member of the same name inside this function; Texts still reads the member.
        QFETCH(QStringList, boxes);
        QFETCH(QString, message);
        // Indexes 3 and 2 are swapped on purpose: the row has the code before the mobile, Fill
        // takes the mobile first.
        Fill(boxes[0], boxes[1], boxes[3], boxes[2]);
        QTest::mouseClick(form->btnReg, Qt::LeftButton);
        QCOMPARE(Texts(), QStringList{message});
        QVERIFY(transport->calls.empty());
        QVERIFY(form->btnReg->isEnabled());
    }

    void registrationOutcomes_data()
    {
        QTest::addColumn<QString>("answer");  // "-" is no answer at all
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("stored");
        QTest::newRow("accepted") << R"({"EC":0,"FILE":"许可"})" << "获取注册文件成功" << true;
        QTest::newRow("refused") << R"({"EC":4,"EM":"验证码错误"})" << "验证码错误" << false;
        QTest::newRow("no answer") << "-" << "获取注册文件出错" << false;
        QTest::newRow("unreadable") << "<html>" << "获取注册文件出错" << false;
        QTest::newRow("EM list") << R"({"EC":4,"EM":[]})" << "error: 注册服务器的应答中 EM 不是文本." << false;
    }

    // Unlike the code request, this one carries the code, 123456, as the envelope's fourth field.
    // On EC 0 the file is named after the venue and holds the server's whole answer byte for byte,
    // JSON included, not just the FILE value. Refused or unreadable answers leave no such file.
    void registrationOutcomes()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QFETCH(bool, stored);
        Fill("A1", "场所", "13800000000", "123456");
        transport->answers.push_back(answer == "-" ? std::nullopt
                                                   : std::optional(codepage::Narrow(answer.toStdU16String())));
        bool disabledMeanwhile = false;
        transport->during = [&] { disabledMeanwhile = !form->btnReg->isEnabled(); };
        QTest::mouseClick(form->btnReg, Qt::LeftButton);
        QVERIFY(disabledMeanwhile);
        QCOMPARE(Texts(), QStringList{shown});
        QVERIFY(form->btnReg->isEnabled());
        QCOMPARE(transport->calls.at(0).body, BuildEnvelope({u"A1", u"场所", u"13800000000", u"123456"}));
        const auto file = std::filesystem::u8path(u8"注册文件/场所.dat");
        QCOMPARE(std::filesystem::exists(file), stored);
        if (stored)
            QCOMPARE(ReadBytes(file), codepage::Narrow(answer.toStdU16String()));
    }

    void registrationStoreFailureIsReportedAndTheButtonComesBack()
    {
        // A plain file takes the folder's name, so no file can be made below it. The report names
        // the full path, which starts with the temporary directory; that is why only its beginning
        // and end are compared.
        WriteBytes(std::filesystem::u8path(u8"注册文件"), "a file where the folder should be");
        Fill("A1", "V", "13800000000", "123456");
        transport->answers.push_back(R"({"EC":0})");
        form->btnReg->click();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].error);
        QVERIFY(boxes->shown[0].text.startsWith("Cannot create file \""));
        QVERIFY(boxes->shown[0].text.endsWith("/注册文件/V.dat\". Not a directory."));
        QVERIFY(form->btnReg->isEnabled());
    }

    // An issued file that neither the store nor the recovery folder can take
    // stays in the window until the operator has it stored, saved elsewhere,
    // or twice says to drop it.
    void anAnswerKeptNowhereStaysInTheWindow_data()
    {
        QTest::addColumn<QStringList>("script");  // the choices made, in order
        QTest::addColumn<QString>("stored");      // where the answer ends up ("" for nowhere)
        QTest::addColumn<QString>("last");        // the last box shown
        // "mend" is no button but a step for the test itself. The first 重试 fails because the
        // folder is still in the way; at the second question "mend" removes it and the following
        // 重试 stores the file.
        QTest::newRow("retried once there is room")
            << QStringList{"重试", "mend", "重试"} << "注册文件/V.dat" << "获取注册文件成功\n@/注册文件/V.dat";
        QTest::newRow("saved elsewhere after a cancelled dialog")
            << QStringList{"另存为…", "cancel", "另存为…", "save"} << "elsewhere/V-copy.dat"
            << "注册文件已保存为 \"@/elsewhere/V-copy.dat\"";  // @: the working directory
        // 返回 leads back to the first question, so the second 放弃 asks for confirmation again.
        // Questions are recorded with their choices in brackets, and the confirmation being the
        // last box shows that no message follows the drop.
        QTest::newRow("dropped only when confirmed")
            << QStringList{"放弃", "返回", "放弃", "放弃注册文件"} << ""
            << "放弃后，服务器发来的注册文件就丢失了，验证码也已用掉。确定放弃吗？ [返回|放弃注册文件]";
    }

    void anAnswerKeptNowhereStaysInTheWindow()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, stored);
        QFETCH(QString, last);
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        // XDG_STATE_HOME is pointed at a plain file, so no folder can be created below it and the
        // copy in the state folder fails as well.
        WriteBytes("state", "a file where the state folder should be");
        qputenv("XDG_STATE_HOME", QDir::current().filePath("state").toUtf8());
        std::filesystem::create_directory("elsewhere");
        const std::string answer = R"({"EC":0,"FILE":"许可"})";
        Fill("A1", "V", "13800000000", "123456");
        transport->answers.push_back(answer);
        // The folder at the name appears while the server answers: the rename fails.
        transport->during = [] { std::filesystem::create_directories(std::filesystem::u8path(u8"注册文件/V.dat")); };
        // Each box and each save dialog takes the next step of the script.
        // Meanwhile the boxes say what is held, to keys and accessibility alike.
        bool frozen = true;
        bool temporaryWhileHeld = false;  // the request's room is given back while the answer waits
        // Stands in for the operator: looks at the window while the question is open, then returns
        // the index of the script's next choice among those offered.
        boxes->choose = [&](const QString&, const QStringList& choices) {
            for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(u8"注册文件")))
                temporaryWhileHeld = temporaryWhileHeld || entry.path().filename().string().starts_with(".tmp-");
            frozen = frozen && form->edtName->isReadOnly() && form->edtCode->isReadOnly();
            // QLineEdit::setText works on a read-only box, so the flag alone would not stop this.
            // The name must still read V, the venue the held answer belongs to.
            form->edtName->setText("W");  // as AT-SPI's setTextContents does
            frozen = frozen && form->edtName->text() == "V";
            QString step = script.takeFirst();
            if (step == "mend") {  // room made: the folder in the way goes
                std::filesystem::remove(std::filesystem::u8path(u8"注册文件/V.dat"));
                step = script.takeFirst();
            }
            return int(choices.indexOf(step));
        };
        // An empty name is what a cancelled save dialog returns; the window must then ask again
        // rather than lose the answer.
        boxes->saveFileName = [&] {
            return script.takeFirst() == "save" ? QDir::current().filePath("elsewhere/V-copy.dat") : QString();
        };
        form->btnReg->click();
        // Put back before the checks: a failing check returns at once and would leave the blocked
        // state folder to the tests that follow.
        qputenv("XDG_STATE_HOME", oldState);
        // Together with takeFirst this pins the number of questions: one too few leaves steps
        // over, one too many finds the list empty.
        QVERIFY(script.isEmpty());
        QVERIFY(frozen);
        QVERIFY(!form->edtName->isReadOnly());
        QVERIFY(boxes->shown.size() >= 2);
        QVERIFY(boxes->shown[0].text.contains("服务器发来的注册文件也无法另存"));
        QVERIFY(boxes->shown[0].text.contains("注册文件还在本窗口中"));
        QCOMPARE(boxes->shown.back().text, QString(last).replace('@', QDir::currentPath()));
        if (!stored.isEmpty())
            QCOMPARE(ReadBytes(std::filesystem::u8path(stored.toStdString())), answer);
        else
            QVERIFY(std::filesystem::is_empty("elsewhere"));
        QVERIFY(form->btnReg->isEnabled());
        QVERIFY(!temporaryWhileHeld);
    }

    // An answer held by the window, as its state would be after a failed
    // store: the venue's file, the state folder and (unless `lastResort`) the
    // last-resort folder all refuse it. `step` runs at the first question.
    void HoldAnAnswer(bool lastResort, const std::function<void()>& step, QStringList script)
    {
        // Blocks the state folder by pointing its variable at a plain file. The variable is not
        // restored here, so a caller that needs the old value has to save it first.
        WriteBytes("state", "a file where the state folder should be");
        qputenv("XDG_STATE_HOME", QDir::current().filePath("state").toUtf8());
        std::filesystem::create_directory("last");
        // The last-resort folder carries the user's ID in its name; a plain file of that name
        // keeps it from being created.
        if (!lastResort)
            WriteBytes("last/venue-register-" + std::to_string(geteuid()), "a file in the way");
        // Moves the last-resort base into the working directory, so that the test controls whether
        // it can be written. The seams are set back to their defaults as soon as the click has
        // returned.
        SetStoreSeams({.lastResortBase = QDir::current().filePath("last").toStdString()});
        Fill("A1", "V", "13800000000", "123456");
        transport->answers.push_back(R"({"EC":0})");
        // Made while the server answers and not earlier: a file that cannot be made is refused
        // before the request, and then there would be no answer to hold.
        transport->during = [] { std::filesystem::create_directories(std::filesystem::u8path(u8"注册文件/V.dat")); };
        bool first = true;
        // `step` runs once, while the first question is open and the answer is held; later
        // questions just follow the script. The function refers to locals of this helper, so it
        // must not be asked again after the helper has returned.
        boxes->choose = [&](const QString&, const QStringList& choices) {
            if (std::exchange(first, false))
                step();
            return int(choices.indexOf(script.takeFirst()));
        };
        form->btnReg->click();
        SetStoreSeams({});
        QVERIFY(script.isEmpty());
    }

    // A logout or signal while the window holds the answer tries once more
    // to keep it; the window then says where it went, or why the program
    // did not end.
    void anEndingWhileTheAnswerIsHeldKeepsItOrSaysWhyNot()
    {
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const std::string uid = std::to_string(geteuid());
        bool kept = false;
        // The last-resort folder is free here, so the ending finds a place for the answer while
        // the question is still open: one file there, with the answer's bytes, and a message that
        // names it.
        HoldAnAnswer(true, [&] { kept = KeepHeldAnswer(false); }, {"重试"});
        QVERIFY(kept);
        const std::filesystem::path last = "last/venue-register-" + uid;
        QCOMPARE(std::distance(std::filesystem::directory_iterator(last), {}), 1);
        const std::filesystem::path copy = std::filesystem::directory_iterator(last)->path();
        QCOMPARE(ReadBytes(copy), std::string(R"({"EC":0})"));
        QCOMPARE(boxes->shown.back().text, QStringLiteral("程序被要求退出，注册文件已保存为 \"%1\"")
                                               .arg(QString::fromStdString(std::filesystem::absolute(copy).string())));

        // The second half needs a new window, new boxes and an empty working directory, since the
        // first half left its folders and record behind.
        cleanup();
        init();
        // Now no place accepts the answer, so KeepHeldAnswer returns false and the second box
        // tells the operator why the program is still running. The two 放弃 steps are needed to end
        // the questions: the click does not return while the answer is held.
        HoldAnAnswer(false, [&] { kept = KeepHeldAnswer(false); }, {"重试", "放弃", "放弃注册文件"});
        qputenv("XDG_STATE_HOME", oldState);
        QVERIFY(!kept);
        QVERIFY(boxes->shown[1].text.startsWith("程序被要求退出，但注册文件无处保存（"));
        QVERIFY(boxes->shown[1].text.contains("所以程序没有退出"));
        QVERIFY(form->btnReg->isEnabled());
    }

    // Once the held answer is stored (重试) or saved (另存为…), it is held no
    // more: an ending while the operator reads that ends the program.
    void anAnswerStoredOrSavedFromTheHeldBoxIsNoLongerHeld_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("shown");  // the message during which the ending comes
        QTest::newRow("saved") << QStringList{"另存为…"} << "注册文件已保存为";
        QTest::newRow("stored") << QStringList{"重试"} << "获取注册文件成功";
    }

    void anAnswerStoredOrSavedFromTheHeldBoxIsNoLongerHeld()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, shown);
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        std::filesystem::create_directory("elsewhere");
        boxes->saveFileName = [] { return QDir::current().filePath("elsewhere/V.dat"); };
        // Empty until the expected message appears, which tells "the ending never came" apart from
        // "it came and something was still held".
        std::optional<bool> nothingHeld;
        // Plays the ending while the success message is on the screen. The other places stay
        // blocked, so KeepHeldAnswer could not return true by saving a copy; true means that there
        // was nothing left to keep.
        boxes->whileShown = [&](const QString& text) {
            if (text.startsWith(shown))
                nothingHeld = KeepHeldAnswer(false);
        };
        bool first = true;
        // Only a retry needs the folder out of the way; saving elsewhere works with it there.
        // HoldAnAnswer took its own copy of the script, so front() here is still the first choice.
        HoldAnAnswer(false, [&] {
            if (std::exchange(first, false) && script.front() == "重试")
                std::filesystem::remove(std::filesystem::u8path(u8"注册文件/V.dat"));  // room made
        }, script);
        qputenv("XDG_STATE_HOME", oldState);
        QVERIFY(nothingHeld.has_value());
        QVERIFY(*nothingHeld);
        QVERIFY(TIssuedAnswer::AnyHeld() == false);
    }

    // A save onto a full disk: refused with the system's reason, and the
    // answer still held for another try.
    void aSaveOntoAFullDiskIsRefusedAndTheAnswerStaysHeld()
    {
        if (geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        std::filesystem::create_directory("full");
        // Filling 64 KiB with 1 MiB of zeros makes head stop with an error once the disk is full.
        // That is intended, and the closing "true" keeps it from becoming the command's result.
        QCOMPARE(system("mount -t tmpfs -o size=64k tmpfs full && head -c 1M /dev/zero > full/filler 2>/dev/null; true"), 0);
        std::filesystem::create_directory("elsewhere");
        QStringList saves{"full/V.dat", "elsewhere/V.dat"};
        boxes->saveFileName = [&] { return QDir::current().filePath(saves.takeFirst()); };
        HoldAnAnswer(false, [] {}, {"另存为…", "另存为…"});
        // The system's reason follows the colon and is not fixed by the test, so just the first 40
        // characters are compared.
        QCOMPARE(boxes->shown[1].text.left(40), QStringLiteral("无法保存为 \"%1\"：").arg(QDir::current().filePath("full/V.dat")).left(40));
        QCOMPARE(ReadBytes("elsewhere/V.dat"), std::string(R"({"EC":0})"));
        // The filler being the one entry left shows that the failed save removed whatever it had
        // begun to write.
        QCOMPARE(std::filesystem::directory_iterator("full")->path().filename(), "filler");
        QCOMPARE(std::distance(std::filesystem::directory_iterator("full"), {}), 1);
        // Detached before cleanup removes the working directory that holds the mount point.
        QCOMPARE(umount2("full", MNT_DETACH), 0);
    }

    // On a USB stick's exFAT a name with ":" cannot be made: that is found
    // before the server is asked, so the code is not used up.
    void aNameTheStickCannotHoldIsRefusedWithoutAsking()
    {
        const ExfatStick stick;
        if (!stick.Mounted())
            QSKIP("needs root, exfatprogs and exfat-fuse to mount an exFAT image");
        const std::filesystem::path before = std::filesystem::current_path();
        // The store folder is relative to the working directory, so changing it puts the store on
        // the stick. It is changed back before the checks, which may return early, and before the
        // stick's object goes.
        std::filesystem::current_path(stick.Path());
        Fill("A1", "店:2", "13800000000", "123456");
        // Queued although it should not be used: if a request did go out it would succeed, and the
        // empty list of calls below would not hold.
        transport->answers.push_back(R"({"EC":0})");
        form->btnReg->click();
        std::filesystem::current_path(before);
        QVERIFY(transport->calls.empty());
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].error);
        QVERIFY(boxes->shown[0].text.endsWith(QStringLiteral("/注册文件/店:2.dat\". 此文件夹所在的文件系统不接受这个文件名.")));
        QVERIFY(form->btnReg->isEnabled());
    }

    // One tick takes the countdown from 60 to 59. A registration that succeeds meanwhile must
    // change neither the number nor the caption, nor enable the code button early.
    void registrationDuringTheCountdownLeavesItAlone()
    {
        Fill("A1", "V", "13800000000", "123456");
        transport->answers.push_back(R"({"EC":0})");
        form->btnCodeClick();
        form->tmCodeTimer();
        transport->answers.push_back(R"({"EC":0})");
        form->btnRegClick();
        QCOMPARE(Texts(), QStringList{"获取注册文件成功"});
        QCOMPARE(form->CountdownSeconds(), 59);
        QCOMPARE(form->btnCode->text(), QStringLiteral("获取验证码(59s)"));
        QVERIFY(!form->btnCode->isEnabled());
        QVERIFY(form->tmCode->isActive());
    }

    void serverAndOperatorTextsShowAsPlainText()
    {
        UseRealBoxes();
        const QString tags = R"(<b>x</b><a href="http://example.invalid/">点此</a><img src="/etc/hostname">)";
        QString json = tags;
        // Quotes inside the tags are escaped so that the text survives as a JSON string; the box
        // must then show the tags as typed, unescaped and not rendered.
        json.replace(u'"', QStringLiteral("\\\""));
        Fill("A1", "V", "13800000000");
        transport->answers.push_back(codepage::Narrow((QStringLiteral("{\"EC\":1,\"EM\":\"") + json + "\"}").toStdU16String()));
        form->btnCode->click();
        Fill("A1", "<b>x</b>/v", "13800000000", "123456");  // a subfolder that does not exist
        form->btnReg->click();
        QCOMPARE(seenBoxes.size(), size_t(2));
        QCOMPARE(seenBoxes[0].text, tags);
        QVERIFY(seenBoxes[0].plain);
        QVERIFY(seenBoxes[1].text.contains("/注册文件/<b>x</b>/v.dat\"."));
        QVERIFY(seenBoxes[1].plain);
        QCOMPARE(transport->calls.size(), size_t(1));  // the registration request was never sent
    }

    void aHugeRefusalShowsItsBeginning()
    {
        Fill("A1", "V", "13800000000");
        std::string answer = "{\"EC\":1,\"EM\":\"";
        // 3999 letters put the two bytes of 中 at places 4000 and 4001. The message keeps 4000
        // characters and adds "…", so 中 has to come through whole; a cut counted in bytes would
        // split it.
        answer += std::string(4000 - 1, 'a') + "\xD6\xD0" + std::string(1'000'000, 'b') + "\"}";
        transport->answers.push_back(answer);
        form->btnCodeClick();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(boxes->shown[0].text, QString(3999, u'a') + u'中' + u'…');
    }

    // Focus stays on the pressed button, except after an accepted code request: that button is
    // then disabled by the countdown, and focus moves to the code box, where the operator types
    // next. The rows cover endings both with and without a request.
    void focusNeverLeavesABoxWhereTypingOverwritesIt_data()
    {
        QTest::addColumn<bool>("registration");  // which button
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<QString>("answer");  // "-" is no answer at all
        QTest::addColumn<QString>("focus");   // the control that has it afterwards
        QTest::newRow("code: refused") << false << "V" << "1" << R"({"EC":3,"EM":"x"})" << "btnCode";
        QTest::newRow("code: no answer") << false << "V" << "1" << "-" << "btnCode";
        QTest::newRow("code: error report") << false << "V" << "1" << R"({"ec":0})" << "btnCode";
        QTest::newRow("code: box empty") << false << "V" << "" << "-" << "btnCode";
        QTest::newRow("code: accepted") << false << "V" << "1" << R"({"EC":0})" << "edtCode";
        QTest::newRow("file: accepted") << true << "V" << "1" << R"({"EC":0})" << "btnReg";
        QTest::newRow("file: refused") << true << "V" << "1" << R"({"EC":4,"EM":"x"})" << "btnReg";
        QTest::newRow("file: unreadable") << true << "V" << "1" << "ok" << "btnReg";
        QTest::newRow("file: cannot be stored") << true << "no/v" << "1" << "-" << "btnReg";
        QTest::newRow("file: box empty") << true << "V" << "" << "-" << "btnReg";
    }

    void focusNeverLeavesABoxWhereTypingOverwritesIt()
    {
        QFETCH(bool, registration);
        QFETCH(QString, name);
        QFETCH(QString, mobile);
        QFETCH(QString, answer);
        QFETCH(QString, focus);
        UseRealBoxes();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        Fill("A1", name, mobile, "123456");
        if (answer != "-")
            transport->answers.push_back(codepage::Narrow(answer.toStdU16String()));
        QTest::mouseClick(registration ? form->btnReg : form->btnCode, Qt::LeftButton);
        // An accepted code request is the one case without a message; the other rows show exactly
        // one.
        QCOMPARE(seenBoxes.size(), size_t(answer == R"({"EC":0})" && !registration ? 0 : 1));
        QCOMPARE(form->focusWidget()->objectName(), focus);
        // A line edit reached by Tab selects its whole text, and the next key would replace it. If
        // a disabled button passed focus along the chain, the venue name could be lost this way.
        QVERIFY(!form->edtName->hasSelectedText());  // nothing half-chosen to be overwritten later
        // Typed wherever focus ended up. The ID, name and mobile must not change; the code box is
        // not compared, because after an accepted code request the digits belong there.
        QTest::keyClicks(form->focusWidget(), "987");
        QCOMPARE(form->edtID->text(), QStringLiteral("A1"));
        QCOMPARE(form->edtName->text(), name);
        QCOMPARE(form->edtMobile->text(), mobile);
    }

    // A kiosk without a window manager: the window takes keys but is never
    // active, so Qt's application-wide focus widget is null throughout.
    void focusWithoutAWindowManager_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("answer");
        QTest::newRow("code: refused") << false << R"({"EC":3,"EM":"x"})";
        QTest::newRow("file: refused") << true << R"({"EC":4,"EM":"x"})";
        QTest::newRow("file: stored") << true << R"({"EC":0})";
    }

    void focusWithoutAWindowManager()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real X server without a window manager (run under Xvfb)");
        QFETCH(bool, registration);
        QFETCH(QString, answer);
        UseRealBoxes();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QPushButton* button = registration ? form->btnReg : form->btnCode;
        // Focus is set directly on the button, since the window does not become active here. The
        // checks afterwards use the form's own focusWidget, which is kept for inactive windows
        // too.
        button->setFocus(Qt::OtherFocusReason);
        QCOMPARE(form->focusWidget(), button);
        QVERIFY(!QApplication::activeWindow());  // the fault only shows here
        Fill("A1", "V", "1", "123456");
        transport->answers.push_back(codepage::Narrow(answer.toStdU16String()));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(seenBoxes.size(), size_t(1));
        QCOMPARE(form->focusWidget(), button);
        QVERIFY(!form->edtName->hasSelectedText());
        QTest::keyClicks(form->focusWidget(), "98");
        QCOMPARE(form->edtID->text(), QStringLiteral("A1"));
        QCOMPARE(form->edtName->text(), QStringLiteral("V"));
        QCOMPARE(form->edtMobile->text(), QStringLiteral("1"));
    }

    // A character the server's code page cannot hold is named together with its box, and focus
    // goes to that box. One with a close substitute, such as µ, is sent. The code box counts only
    // for a registration: its • does not stop a code request.
    void unsendableCharactersAreNamedAndNothingIsSent_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QStringList>("boxes");  // id, name, mobile, code
        QTest::addColumn<QString>("shown");      // empty: sent
        QTest::addColumn<QString>("focus");
        QTest::newRow("outside the basic plane")
            << false << QStringList{"A1", "𠮷野家•一号店", "13800000000", ""} << "场所名称含有无法发送的字符：𠮷" << "edtName";
        QTest::newRow("no fit, key ID")
            << false << QStringList{"A•1", "V", "13800000000", ""} << "加密狗ID含有无法发送的字符：•" << "edtID";
        QTest::newRow("no fit, mobile")
            << true << QStringList{"A1", "V", "138•", "123456"} << "注册人手机含有无法发送的字符：•" << "edtMobile";
        QTest::newRow("no fit, code")
            << true << QStringList{"A1", "V", "13800000000", "12ﬁ"} << "验证码含有无法发送的字符：ﬁ" << "edtCode";
        QTest::newRow("the code box is not read for a code")
            << false << QStringList{"A1", "V", "13800000000", "•"} << "" << "btnCode";
        QTest::newRow("a best fit goes through")
            << false << QStringList{"A1", "µ店", "13800000000", ""} << "" << "btnCode";
    }

    void unsendableCharactersAreNamedAndNothingIsSent()
    {
        QFETCH(bool, registration);
        QFETCH(QStringList, boxes);
        QFETCH(QString, shown);
        QFETCH(QString, focus);
        Fill(boxes[0], boxes[1], boxes[2], boxes[3]);
        QPushButton* button = registration ? form->btnReg : form->btnCode;
        button->setFocus();
        // The refusal's text "sent" acts as a marker: it appears only if the request went out,
        // while a refused character shows the window's own message.
        transport->answers.push_back(R"({"EC":1,"EM":"sent"})");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(Texts(), QStringList{shown.isEmpty() ? "sent" : shown});
        QCOMPARE(transport->calls.size(), size_t(shown.isEmpty() ? 1 : 0));
        QCOMPARE(form->focusWidget()->objectName(), focus);
        QVERIFY(button->isEnabled());
        // Holds for the sent rows too, as their answer is a refusal: the folder is either absent
        // or empty, with no leftover file.
        QVERIFY(!QFile::exists(QString::fromUtf8(u8"注册文件")) || QDir(QString::fromUtf8(u8"注册文件")).isEmpty());
    }

    // The text around what comes in stays as it was, wherever it comes in
    // and however much of it matches the old text.
    void aBoxKeepsTheTextAroundWhatComesIn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<QString>("shown");
        QTest::newRow("setText") << "setText" << 0 << "六号店\n七号店" << "六号店";
        QTest::newRow("accessibility: value") << "value" << 0 << "六号店\n七号店" << "六号店";
        QTest::newRow("accessibility: replace all") << "replace" << 0 << "六号店\n七号店" << "六号店";
        QTest::newRow("paste at the start") << "paste" << 0 << "六\n七" << "六五号店";
        QTest::newRow("paste in the middle") << "paste" << 1 << "六\n七" << "五六号店";
        QTest::newRow("paste at the end") << "paste" << 3 << "六\n七" << "五号店六";
        // In this row and the next, what arrives repeats part of 五号店. Comparing old and new text
        // alone could then take the wrong piece for the new one; the place where it came in has to
        // count.
        QTest::newRow("paste of the old text's end") << "paste" << 0 << "号店\n号店" << "号店五号店";
        QTest::newRow("paste of the old text's start") << "paste" << 3 << "五号\r\n" << "五号店五号";
        QTest::newRow("input method commit") << "commit" << 1 << "六\n七" << "五六号店";
    }
    void aBoxKeepsTheTextAroundWhatComesIn()
    {
        QFETCH(QString, how);
        QFETCH(int, at);
        QFETCH(QString, arriving);
        QFETCH(QString, shown);
        QLineEdit* edit = form->edtName;
        edit->setText(QStringLiteral("五号店"));
        // Matters for paste and commit, which insert at the cursor; the other ways replace the
        // whole text, and their rows leave `at` at 0.
        edit->setCursorPosition(at);
        if (how == "setText") {
            edit->setText(arriving);
        } else if (how == "value" || how == "replace") {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
            QVERIFY(accessible && accessible->editableTextInterface());
            if (how == "value")
                accessible->setText(QAccessible::Value, arriving);
            else
                accessible->editableTextInterface()->replaceText(0, int(edit->text().size()), arriving);
        } else if (how == "commit") {
            // An input method delivers finished text as an event, not as key presses, so this path
            // is tried apart from typing and pasting.
            QInputMethodEvent event;
            event.setCommitString(arriving);
            QCoreApplication::sendEvent(edit, &event);
        } else {
            QGuiApplication::clipboard()->setText(arriving);
            edit->paste();
        }
        QCOMPARE(edit->text(), shown);
    }

    void aBoxKeepsOneLineWhateverArrives()
    {
        const QList<QLineEdit*> edits = {form->edtID, form->edtName, form->edtMobile, form->edtCode};
        for (QLineEdit* edit : edits) {
            edit->setText(QStringLiteral("一号店"));
            edit->setCursorPosition(1);
            // The tab is dropped and the text ends at the first line break, leaving 甲乙. Pasted
            // after the first character of 一号店 this gives 一甲乙号店, with the cursor at 1 + 2 = 3.
            QGuiApplication::clipboard()->setText(QStringLiteral("甲\t乙\r\n第二行\n第三行"));
            edit->paste();
            QCOMPARE(edit->text(), QStringLiteral("一甲乙号店"));
            QCOMPARE(edit->cursorPosition(), 3);
            edit->selectAll();
            edit->paste();
            QCOMPARE(edit->text(), QStringLiteral("甲乙"));
            // A leading line break makes the first line empty, and the box follows that rule: it
            // does not go on to look for the first line with text.
            edit->setText(QStringLiteral("\n一行"));
            QCOMPARE(edit->text(), QString());
            // The control characters 1 and 7F vanish and the carriage return ends the line, so
            // "abc" is left. The literal is split because a hex escape would otherwise take the
            // letter after it as another digit.
            edit->setText(QStringLiteral("a\x01" "b\x7F" "c\rd"));
            QCOMPARE(edit->text(), QStringLiteral("abc"));
            QTest::keyClicks(edit, "xy");
            QCOMPARE(edit->text(), QStringLiteral("abcxy"));  // typing is untouched
        }
        // What the server gets is what the box shows.
        Fill("A1", QString(), "13800000000");
        QGuiApplication::clipboard()->setText(QStringLiteral("场所\n备注"));
        form->edtName->paste();
        transport->answers.push_back(R"({"EC":1,"EM":"x"})");
        form->btnCodeClick();
        QCOMPARE(transport->calls.at(0).body, BuildEnvelope({u"A1", u"场所", u"13800000000", u""}));
    }

    // Run under Xvfb with a small screen as well as offscreen.
    void aTallRefusalKeepsItsButtonOnTheScreen()
    {
        UseRealBoxes();
        Fill("A1", "V", "13800000000");
        std::string em;
        // The doubled backslash puts a JSON escape into the answer, which becomes a line break
        // only when the window reads it. 4000 lines are far more than a screen holds.
        for (int line = 1; line <= 4000; ++line)
            em += "line " + std::to_string(line) + "\\n";
        transport->answers.push_back("{\"EC\":1,\"EM\":\"" + em + "\"}");
        form->btnCode->click();
        QCOMPARE(seenBoxes.size(), size_t(1));
        const SeenBox& seen = seenBoxes[0];
        // The box must show fewer than 40 line breaks, from the message's start and ending in "…",
        // so that its frame and OK button lie within the screen's available area.
        QVERIFY(seen.text.count(u'\n') < 40);
        QVERIFY(seen.text.startsWith("line 1\nline 2\n"));
        QVERIFY(seen.text.endsWith(u'…'));
        QVERIFY2(seen.available.contains(seen.frame), qPrintable(QStringLiteral("box %1,%2 %3x%4 on %5x%6")
            .arg(seen.frame.x()).arg(seen.frame.y()).arg(seen.frame.width()).arg(seen.frame.height())
            .arg(seen.available.width()).arg(seen.available.height())));
        QVERIFY(seen.available.contains(seen.okButton));
        // A short message is shown whole.
        transport->answers.push_back(R"({"EC":1,"EM":"one\ntwo"})");
        form->btnCode->click();
        QCOMPARE(seenBoxes.at(1).text, QStringLiteral("one\ntwo"));
    }

    void qtTextsFollowTheLocaleAndTheWindowHasTheIcon()
    {
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!form->windowIcon().isNull());
        UseRealBoxes();
        // Chinese comes first and the C locale second, so the test also shows that installed
        // translations are removed again, and it leaves the application in English for the tests
        // after it. A false return means that nothing was installed.
        QVERIFY(app().InstallTranslations(QLocale(QLocale::Chinese, QLocale::China)));
        app().ShowMessage("x");
        QVERIFY(!app().InstallTranslations(QLocale::c()));  // back to Qt's English
        app().ShowMessage("x");
        QCOMPARE(seenBoxes.size(), size_t(2));
        QCOMPARE(seenBoxes[0].okText, QStringLiteral("确定"));
        QCOMPARE(seenBoxes[1].okText, QStringLiteral("OK"));
    }

    // A title is the file name up to its first dot; a name in capitals keeps just the first one,
    // so VENUE-REG becomes Venue-reg. An error report gains a full stop after a letter or digit,
    // but not after a full stop or a closing bracket, and empty text stays empty.
    void titleAndErrorReportRules()
    {
        QCOMPARE(TApplication::TitleFromExecutable("/opt/x/venue-register"), QStringLiteral("venue-register"));
        QCOMPARE(TApplication::TitleFromExecutable("/opt/x/Venue.Register.bin"), QStringLiteral("Venue"));
        QCOMPARE(TApplication::TitleFromExecutable("/opt/x/VENUE-REG"), QStringLiteral("Venue-reg"));
        QCOMPARE(app().Title(), QStringLiteral("window_test"));
        QCOMPARE(TApplication::ErrorReportText("Disk full"), QStringLiteral("Disk full."));
        QCOMPARE(TApplication::ErrorReportText("Disk full."), QStringLiteral("Disk full."));
        QCOMPARE(TApplication::ErrorReportText("Error (5)"), QStringLiteral("Error (5)"));
        QCOMPARE(TApplication::ErrorReportText("Error 5"), QStringLiteral("Error 5."));
        QCOMPARE(TApplication::ErrorReportText(""), QString());
    }

    // Stands last because test slots run in the order of their declaration and the flag is still
    // set when this one ends; its first check needs a flag that no earlier loop has set.
    void terminationFlagIsSetWhenTheLoopQuits()
    {
        QVERIFY(!app().Terminated().load());
        // Queued so that it arrives inside the loop: a quit called before exec has no effect, and
        // exec would then not return.
        QTimer::singleShot(0, &app(), &QCoreApplication::quit);
        app().exec();
        QVERIFY(app().Terminated().load());
    }
};

int main(int argc, char** argv)
{
    // Created before the test object, since widgets need an application and app() looks up this
    // instance; it is also destroyed after it. The value returned by qExec, nonzero when a check
    // failed, becomes the exit code.
    TApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
