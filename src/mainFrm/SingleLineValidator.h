#pragma once
// Keeps an edit box to one line, as a single-line box on the original
// platform does: text pasted, dropped or set from outside keeps only what
// comes before its first CR or LF, and other control characters are removed.
// What the box showed before stays as it was.

#include <QValidator>

class QLineEdit;

class SingleLineValidator : public QValidator {
    Q_OBJECT
public:
    // Set on `edit`, whose text so far counts as accepted.
    explicit SingleLineValidator(QLineEdit* edit);
    // `pos` is where the cursor ends: just after what was inserted, in front
    // of the text that was kept after it.
    State validate(QString& input, int& pos) const override;

    // The text that arrives when `inserted` replaces nothing in an empty box.
    static QString OneLine(const QString& inserted);

private:
    mutable QString accepted_;  // the box's text as last accepted
};
