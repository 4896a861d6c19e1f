#pragma once
// What a request sent stays in its boxes for the request's length. The boxes
// are read-only meanwhile, and whatever changes one all the same (Qt's
// accessibility interface edits a read-only QLineEdit through setText) is
// undone at once, so the window never shows a venue that was not sent.

#include <QPointer>
#include <QString>
#include <initializer_list>
#include <vector>

class QLineEdit;

class FrozenBoxes {
public:
    explicit FrozenBoxes(std::initializer_list<QLineEdit*> boxes);
    ~FrozenBoxes();
    FrozenBoxes(const FrozenBoxes&) = delete;
    FrozenBoxes& operator=(const FrozenBoxes&) = delete;

private:
    struct Box {
        QPointer<QLineEdit> edit;
        QString text;
        bool wasReadOnly;
        QMetaObject::Connection undo;
    };
    std::vector<Box> boxes_;
};
