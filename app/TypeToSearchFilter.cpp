#include "app/TypeToSearchFilter.h"

#include "app/AppController.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QVariant>

namespace {

// Matched by class name so subclasses count too and no private Qt headers
// are needed.
constexpr const char *kTextControls[] = {
    "QQuickTextInput", "QQuickTextEdit", "QQuickTextField",
    "QQuickTextArea",  "QQuickComboBox", "QQuickSpinBox",
};

} // namespace

TypeToSearchFilter::TypeToSearchFilter(QQuickWindow *mainWindow, AppController *controller,
                                       QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_controller(controller)
{
}

bool TypeToSearchFilter::isInsideTextControl(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        for (const char *className : kTextControls) {
            if (item->inherits(className))
                return true;
        }
    }
    return false;
}

bool TypeToSearchFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_mainWindow || !m_controller || watched != m_mainWindow
        || event->type() != QEvent::KeyPress)
        return false;
    if (m_mainWindow->property("typeToSearchBlocked").toBool())
        return false;
    if (isInsideTextControl(m_mainWindow->activeFocusItem()))
        return false;

    auto *key = static_cast<QKeyEvent *>(event);
    // Command shortcuts belong to the view; Shift and the keypad still type.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;

    const char *target =
        m_controller->property("currentWorkspace").toString() == QLatin1String("online")
            ? "onlineSearchText"
            : "searchText";
    const QString current = m_controller->property(target).toString();

    if (key->key() == Qt::Key_Escape) {
        // An empty search lets the view use Escape for itself.
        if (current.isEmpty())
            return false;
        m_controller->setProperty(target, QString());
        return true;
    }

    const QString text = key->text();
    if (text.isEmpty() || !text.front().isPrint() || text.front().isSpace())
        return false;
    m_controller->setProperty(target, current + text);
    // A view without the method still gets the text.
    if (m_mainWindow->metaObject()->indexOfMethod("focusMainSearch()") >= 0)
        QMetaObject::invokeMethod(m_mainWindow, "focusMainSearch", Qt::DirectConnection);
    return true;
}
