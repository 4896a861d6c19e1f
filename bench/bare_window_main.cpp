// The yardstick for the Windows program's size and start-up: a bare Qt
// Widgets window with the same four labelled boxes and two buttons, and
// nothing else (no application object of ours, no network, no key runtime,
// no log writer). Built against the same libraries with the same flags.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ShownProbe.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ShownProbe probe(argc, argv);
    QWidget form;
    form.setWindowTitle(QStringLiteral("场所注册"));
    form.resize(644, 234);
    const struct { const char* caption; int y; } rows[] = {
        {"加密狗ID：", 21}, {"场所名称：", 73}, {"注册人手机：", 123}, {"验证码：", 177}};
    for (const auto& row : rows) {
        auto* label = new QLabel(QString::fromUtf8(row.caption), &form);
        label->setGeometry(18, row.y + 4, 114, 25);
        label->setBuddy(new QLineEdit(&form));
        static_cast<QWidget*>(label->buddy())->setGeometry(139, row.y, 294, 33);
    }
    (new QPushButton(QStringLiteral("获取注册文件"), &form))->setGeometry(479, 48, 150, 48);
    (new QPushButton(QStringLiteral("获取验证码"), &form))->setGeometry(479, 125, 150, 48);
    form.show();
    return application.exec();
}
