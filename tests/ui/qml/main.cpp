// Runs the QML view tests with the panel's image providers and style, and gives them the
// accessibility tree as an assistive technology sees it (Tavrin.Testing's Accessibility).
#include <QAccessible>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QVariantMap>
#include <QtQuickTest>

#include "ui/adapters/ImageProviders.h"

// One element of the tree, read through QAccessible as a screen reader's bridge reads it.
class Accessibility : public QObject {
    Q_OBJECT

  public:
    // role (QAccessible::Role), name, description, the value interface's value, minimum,
    // maximum and step when there is one, the action names, and the states that the views set.
    Q_INVOKABLE QVariantMap of(QObject* item) const {
        QAccessibleInterface* element = elementOf(item);
        if (!element) return {};
        QVariantMap found{{"role", static_cast<int>(element->role())},
                          {"name", element->text(QAccessible::Name)},
                          {"description", element->text(QAccessible::Description)}};
        if (auto* value = element->valueInterface()) {
            found.insert({{"value", value->currentValue()},
                          {"minimum", value->minimumValue()},
                          {"maximum", value->maximumValue()},
                          {"step", value->minimumStepSize()}});
        }
        found["actions"] =
            element->actionInterface() ? element->actionInterface()->actionNames() : QStringList();
        const QAccessible::State state = element->state();
        found.insert({{"checkable", bool(state.checkable)},
                      {"checked", bool(state.checked)},
                      {"disabled", bool(state.disabled)},
                      {"focusable", bool(state.focusable)}});
        return found;
    }

    // Does what a screen reader's "Press", "Increase", ... does.
    Q_INVOKABLE bool act(QObject* item, const QString& action) const {
        QAccessibleInterface* element = elementOf(item);
        auto* actions = element ? element->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(action)) return false;
        actions->doAction(action);
        return true;
    }

    // Sets the value through the value interface, as a screen reader's value field does.
    Q_INVOKABLE bool setValue(QObject* item, double value) const {
        QAccessibleInterface* element = elementOf(item);
        auto* values = element ? element->valueInterface() : nullptr;
        if (!values) return false;
        values->setCurrentValue(value);
        return true;
    }

  private:
    static QAccessibleInterface* elementOf(QObject* item) {
        // What a bridge does when a screen reader starts: every control gives itself its role,
        // name and states. The offscreen platform has no bridge that would keep it active.
        QAccessible::setActive(true);
        return QAccessible::queryAccessibleInterface(item);
    }
};

class ViewTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        tavrin::ui::preparePanelEngine(*engine);
        qmlRegisterSingletonInstance("Tavrin.Testing", 1, 0, "Accessibility", &accessibility_);
    }

  private:
    Accessibility accessibility_;
};

QUICK_TEST_MAIN_WITH_SETUP(tavrin_ui_views, ViewTestSetup)

#include "main.moc"
