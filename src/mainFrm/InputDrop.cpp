#include "mainFrm/InputDrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

bool IsOperatorInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        return true;
    default:
        return false;
    }
}

}  // namespace

InputDrop::InputDrop(QWidget* window) : window_(window)
{
    // On the application: events reach the window's QWindow first, then the
    // widget with focus or under the pointer; both pass through here.
    qApp->installEventFilter(this);
}

InputDrop::~InputDrop()
{
    qApp->removeEventFilter(this);
}

bool InputDrop::Inside(QObject* receiver) const
{
    if (!window_ || !receiver)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget == window_ || window_->isAncestorOf(widget);
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window == window_->windowHandle();
    return false;
}

bool InputDrop::eventFilter(QObject* receiver, QEvent* event)
{
    if (!IsOperatorInput(event->type()) || !Inside(receiver))
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Refused, so that the drag's source is told "no action" and keeps
        // its data: one told "Move" would delete what was never taken.
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        break;
    }
    default:
        event->accept();  // handled: Qt neither delivers nor propagates it further
    }
    return true;
}
