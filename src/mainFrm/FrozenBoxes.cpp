/*
 * Holds the given boxes read-only at their current text until destruction, then gives each its
 * earlier read-only state back.
 */
#include "mainFrm/FrozenBoxes.h"

#include <QLineEdit>

FrozenBoxes::FrozenBoxes(std::initializer_list<QLineEdit*> boxes)
{
    boxes_.reserve(boxes.size());
    for (QLineEdit* edit : boxes) {
        Box& box = boxes_.emplace_back(Box{edit, edit->text(), edit->isReadOnly(), {}});
        edit->setReadOnly(true);
        box.undo = QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, sent = box.text](const QString& now) {
            if (now != sent)
                edit->setText(sent);  // emits once more, with the sent text: no loop
        });
    }
}

FrozenBoxes::~FrozenBoxes()
{
    for (Box& box : boxes_) {
        // Undone first, so that edits from here on stay.
        QObject::disconnect(box.undo);
        // Null when the box was destroyed before this object.
        if (box.edit)
            box.edit->setReadOnly(box.wasReadOnly);
    }
}
