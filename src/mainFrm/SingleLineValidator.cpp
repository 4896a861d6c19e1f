#include "mainFrm/SingleLineValidator.h"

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

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const
{
    if (std::none_of(input.cbegin(), input.cend(), IsControl)) {
        accepted_ = input;
        return Acceptable;
    }
    // Only the new part can hold a line break: the text kept before it has none.
    const qsizetype limit = std::min(input.size(), accepted_.size());
    qsizetype head = 0;
    while (head < limit && input[head] == accepted_[head])
        ++head;
    qsizetype tail = 0;
    while (tail < limit - head && input[input.size() - 1 - tail] == accepted_[accepted_.size() - 1 - tail])
        ++tail;
    const QString inserted = OneLine(input.mid(head, input.size() - head - tail));
    input = input.left(head) + inserted + input.right(tail);
    pos = static_cast<int>(head + inserted.size());
    accepted_ = input;
    return Acceptable;
}
