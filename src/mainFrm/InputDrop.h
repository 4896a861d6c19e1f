#pragma once
// While a request is in flight the window keeps painting, but what the
// operator does to it meanwhile is dropped, not queued: keys, clicks, the
// wheel, drops, context menus and input-method commits never act later.

#include <QObject>
#include <QPointer>

class QWidget;

class InputDrop : public QObject {
public:
    explicit InputDrop(QWidget* window);
    ~InputDrop() override;
    InputDrop(const InputDrop&) = delete;
    InputDrop& operator=(const InputDrop&) = delete;

    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool Inside(QObject* receiver) const;

    QPointer<QWidget> window_;
};
