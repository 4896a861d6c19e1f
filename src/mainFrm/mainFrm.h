#pragma once
// The registration window: wires its controls to the exchange.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "mainFrm/ScopeExit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QCloseEvent;
class ITransport;
class IKeyRuntime;
class TApplication;
struct ExchangeOutcome;
class TIssuedAnswer;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1(TApplication& application, ITransport& transport, IKeyRuntime& keyRuntime, QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* edtID;
    QPushButton* btnReg;
    QLineEdit* edtName;
    QLineEdit* edtMobile;
    QPushButton* btnCode;
    QLineEdit* edtCode;
    QTimer* tmCode;

    // Seconds still to wait before the next code request; 0 when idle. Kept
    // with the button, in its "tag" property.
    int CountdownSeconds() const;

    // True from a click's start until its handler has ended.
    bool Handling() const { return handling_; }

public slots:
    void FormCreate();
    void btnCodeClick();
    void tmCodeTimer();
    void btnRegClick();

protected:
    // A close while a handler runs waits for it to end: a registration file
    // the server has issued is stored (or kept) and its message seen first.
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs an operator's click; one at a time, and a close asked for meanwhile
    // is carried out when it has ended.
    void HandleClick(void (TForm1::*handler)());
    // `work` (a request) off the window's thread, the boxes frozen meanwhile.
    template <class Work>
    auto WhileTheServerThinks(Work&& work);
    // The code request's exchange.
    ExchangeOutcome ExchangeWithServer(const QString& code);
    // Shows the message for an outcome that is not an acceptance: ends the
    // handler silently when there was no usable answer, false on a refusal.
    bool Accepted(const ExchangeOutcome& outcome, const QString& failedMessage);
    void SetCountdownSeconds(int seconds);
    void DisableButton(QPushButton* button);
    // Shows the message and ends the handler silently when the box is empty.
    void RequireText(QLineEdit* edit, const QString& message);
    // The server would get "?" for a character the code page can neither hold
    // nor best-fit: names it, puts focus in that box and ends the handler.
    void RequireSendable(QLineEdit* edit, QLabel* label, ScopeExit<>& focus);
    // An issued file that neither the store nor the recovery copy could
    // keep: shown here until the operator has it stored, saved elsewhere, or
    // confirms dropping it, or an ending keeps it.
    void HoldUnkeptAnswer(TIssuedAnswer& held);

    TApplication& application_;
    ITransport& transport_;
    IKeyRuntime& keyRuntime_;
    bool handling_ = false;
    bool closeRequested_ = false;
};
