#include "ui/app/PanelHost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"

namespace tavrin::ui {
namespace {

// A click on the tray icon takes the focus from the panel before the click arrives; the toggle
// that follows must not show the panel again.
constexpr qint64 kClickAfterFocusLossMs = 1000;

// The panel's window. A key goes to the panel's controls first, so that an open menu closes on
// Escape by itself; only an Escape that no control takes reaches `onEscape`.
class PanelWindow final : public QQuickView {
  public:
    PanelWindow(QQmlEngine* engine, std::function<void()> onEscape)
        : QQuickView(engine, nullptr), onEscape_(std::move(onEscape)) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // A control that takes the key accepts it; with no control to ask it stays ignored.
        event->ignore();
        QQuickView::keyPressEvent(event);
        if (event->key() == Qt::Key_Escape && !event->isAccepted()) onEscape_();
    }

  private:
    std::function<void()> onEscape_;
};

}  // namespace

QIcon trayIconImage() {
    QIcon icon;
    const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = renderImageFile(QStringLiteral(":/tavrin/symbols/slider.vertical.3.svg"),
                                       QSize(size, size));
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

PanelHost::Mode PanelHost::modeForDesktop() {
    return QSystemTrayIcon::isSystemTrayAvailable() ? Mode::tray : Mode::window;
}

PanelHost::PanelHost(QQmlEngine& engine, MixerObject& mixer, Mode mode,
                     std::function<void()> requestQuit, QObject* parent)
    : QObject(parent),
      mixer_(mixer),
      mode_(mode),
      requestQuit_(std::move(requestQuit)),
      view_(std::make_unique<PanelWindow>(&engine, [this] {
          if (mode_ == Mode::tray) hidePanel();
      })) {
    view_->setTitle(QStringLiteral("Tavrin"));
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    view_->setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(&mixer_))}});
    view_->setSource(QUrl(QString::fromLatin1(kRootPanelUrl)));
    view_->setColor(QGuiApplication::palette().color(QPalette::Window));
    view_->installEventFilter(this);

    if (mode_ == Mode::tray) {
        view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        tray_ = std::make_unique<QSystemTrayIcon>(trayIconImage());
        tray_->setToolTip(QStringLiteral("Tavrin"));
        connect(
            tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    toggle();
                }
            });
        connect(view_.get(), &QWindow::activeChanged, this, [this] {
            if (view_->isActive()) {
                wasActive_ = true;
            } else if (shown_ && wasActive_) {
                if (tray_->geometry().contains(QCursor::pos())) sinceFocusHide_.start();
                hidePanel();
            }
        });
        // The panel's height follows its content; keep it inside the screen as it grows.
        connect(view_.get(), &QWindow::heightChanged, this, [this] {
            if (shown_) place();
        });
        tray_->show();
    } else {
        view_->setFlags(Qt::Window);
        showPanel();
    }
}

PanelHost::~PanelHost() = default;

void PanelHost::toggle() {
    if (shown_) {
        hidePanel();
    } else if (!sinceFocusHide_.isValid() || sinceFocusHide_.elapsed() > kClickAfterFocusLossMs) {
        showPanel();
    }
    sinceFocusHide_.invalidate();
}

void PanelHost::showPanel() {
    if (shown_) {
        view_->raise();
        view_->requestActivate();
        return;
    }
    shown_ = true;
    wasActive_ = false;
    if (mode_ == Mode::tray) place();
    view_->show();
    view_->raise();
    view_->requestActivate();
    mixer_.onAppear();
}

void PanelHost::hidePanel() {
    if (!shown_) return;
    shown_ = false;
    view_->hide();
    mixer_.onDisappear();
}

void PanelHost::place() {
    const QSize size = view_->size();
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    if (!anchor.isValid()) anchor = QRect(available.topRight(), QSize(1, 1));
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // A tray at the bottom of the screen: open upwards.
    if (y + size.height() > available.bottom() + 1 &&
        anchor.top() - size.height() >= available.top()) {
        y = anchor.top() - size.height();
    }
    x = std::clamp(x, available.left(),
                   std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(),
                   std::max(available.top(), available.bottom() + 1 - size.height()));
    view_->setPosition(x, y);
}

bool PanelHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            if (mode_ == Mode::tray) {
                hidePanel();
            } else {
                requestQuit_();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavrin::ui
