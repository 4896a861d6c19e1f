#include "mainFrm/SingleLineValidator.h"

#include <QLineEdit>
#include <algorithm>

namespace {

bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

}  // namespace

QString SingleLineValidator::OneLine(const QString& inserted)
{
    QString out;
    for (const QChar c : inserted) {
        if (c == u'\r' || c == u'\n')
            break;
        if (!IsControl(c))
            out += c;
    }
    return out;
}

SingleLineValidator::SingleLineValidator(QLineEdit* edit) : QValidator(edit), accepted_(edit->text()) {}

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const
{
    if (std::none_of(input.cbegin(), input.cend(), IsControl)) {
        accepted_ = input;
        return Acceptable;
    }
    // What follows the cursor was kept from the old text; what comes before
    // it is the old text's beginning, then the insertion. Only the insertion
    // can hold a line break: the old text has none.
    const qsizetype cursor = std::clamp<qsizetype>(pos, 0, input.size());
    const qsizetype kept = input.size() - cursor;
    qsizetype head = 0;
    qsizetype tail = 0;
    if (kept <= accepted_.size() && QStringView(input).mid(cursor) == QStringView(accepted_).right(kept)) {
        tail = kept;
        const qsizetype limit = std::min(cursor, accepted_.size() - kept);
        while (head < limit && input[head] == accepted_[head])
            ++head;
    }
    // Otherwise (text set whole, from outside a box) all of it came in.
    const QString inserted = OneLine(input.mid(head, input.size() - head - tail));
    input = input.left(head) + inserted + input.right(tail);
    pos = static_cast<int>(head + inserted.size());
    accepted_ = input;
    return Acceptable;
}
