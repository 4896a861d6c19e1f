// The fair floor for start-up: the same application object and a window with
// the same palette, font, Chinese captions, boxes, buttons, tab order and
// centring as TForm1, and nothing of the network, the key runtime or the log writer.

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "ShownProbe.h"
#include "mainFrm/Application.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    // Made after the application, on which it installs its event filter, and before show(), so
    // that the first exposure cannot pass unseen.
    ShownProbe probe(argc, argv);

    QWidget form;
    form.setWindowTitle(QStringLiteral("场所注册"));
    form.resize(644, 234);
    form.setAutoFillBackground(true);
    // palette() gives a reference to the widget's own palette, so a copy is changed and set back.
    // The form fills itself with the Window colour, which here becomes that of the buttons.
    QPalette face = form.palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    form.setPalette(face);
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    // A size in pixels keeps the text in step with the fixed pixel geometry below, whatever the
    // screen's DPI.
    font.setPixelSize(19);
    form.setFont(font);

    const struct { const char* caption; QRect geometry; } labels[] = {
        {"加密狗ID：", {36, 26, 96, 25}}, {"场所名称：", {37, 81, 95, 25}},
        {"注册人手机：", {18, 125, 114, 25}}, {"验证码：", {56, 179, 76, 25}}};
    for (const auto& l : labels) {
        auto* label = new QLabel(QString::fromUtf8(l.caption), &form);
        label->setGeometry(l.geometry);
        // Right-aligned captions end on one line, because every label's right edge is at 132 (36 +
        // 96, 37 + 95, 18 + 114, 56 + 76), 7 pixels before the boxes at 139.
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto edit = [&](const QString& text, QRect geometry) {
        auto* e = new QLineEdit(text, &form);
        e->setGeometry(geometry);
        return e;
    };
    auto button = [&](const QString& caption, QRect geometry) {
        auto* b = new QPushButton(caption, &form);
        b->setGeometry(geometry);
        b->setAutoDefault(false);
        return b;
    };
    // A braced list is evaluated from left to right, so the widgets are created in the order they
    // are tabbed through.
    QWidget* order[] = {edit(QStringLiteral("123"), {139, 21, 294, 33}),
                        button(QStringLiteral("获取注册文件"), {479, 48, 150, 48}),
                        edit(QString(), {139, 73, 294, 33}), edit(QString(), {139, 123, 294, 33}),
                        button(QStringLiteral("获取验证码"), {479, 125, 150, 48}), edit(QString(), {139, 177, 294, 33})};
    // Links neighbours: six widgets make five pairs.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);

    // primaryScreen() is null when there is no screen. On an available area of 1920 x 1040 at the
    // origin the centres are (959, 519) and (321, 116), so the form goes to (638, 403).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return application.exec();
}
