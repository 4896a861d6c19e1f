#pragma once
// The registration window: wires its controls to the exchange.

#include <QWidget>

#include "mainFrm/ScopeExit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ITransport;
class IKeyRuntime;
class TApplication;
struct ExchangeOutcome;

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

public slots:
    void FormCreate();
    void btnCodeClick();
    void tmCodeTimer();
    void btnRegClick();

private:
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

    TApplication& application_;
    ITransport& transport_;
    IKeyRuntime& keyRuntime_;
};
