#include "ui/app/PanelHost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QWidget>
#include <QtMath>

#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"
#include "ui/app/PanelPlacement.h"
#include "ui/app/X11.h"

namespace tavrin::ui {
namespace {

// How long after a focus loss a click on the icon may still be the click that took the focus, and
// how far the pointer may have moved in between.
constexpr qint64 kClickAfterFocusLossMs = 1000;
constexpr int kSameClickDistance = 4;
// Where the panel opens as a window: this far inside the screen's top-left corner.
constexpr int kWindowInset = 40;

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

    connect(view_.get(), &QWindow::activeChanged, this, [this] {
        if (mode_ != Mode::tray) return;
        if (view_->isActive()) {
            wasActive_ = true;
        } else if (shown_ && wasActive_) {
            hiddenByFocusAt_ = QCursor::pos();
            sinceFocusHide_.start();
            hidePanel();
        }
    });
    // The panel's height follows its content; keep it inside the screen as it grows.
    connect(view_.get(), &QWindow::heightChanged, this, [this] {
        if (shown_) place();
    });
    // A Wayland client cannot place its windows, and a compositor may tile a window as it likes:
    // one of fixed size keeps the panel's size (sway floats it).
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        view_->rootObject()) {
        QQuickItem* root = view_->rootObject();
        const auto fixSize = [this, root] {
            const QSize size(qCeil(root->width()), qCeil(root->height()));
            view_->setMinimumSize(QSize());
            view_->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
            view_->resize(size);
            view_->setMinimumSize(size);
            view_->setMaximumSize(size);
        };
        connect(root, &QQuickItem::widthChanged, this, fixSize);
        connect(root, &QQuickItem::heightChanged, this, fixSize);
        fixSize();
    }
    applyMode();
}

PanelHost::~PanelHost() = default;

void PanelHost::setMode(Mode mode) {
    if (mode == mode_) return;
    if (mode_ == Mode::window) windowAt_ = view_->framePosition();
    hidePanel();
    mode_ = mode;
    applyMode();
}

void PanelHost::applyMode() {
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
        tray_->show();
    } else {
        tray_.reset();
        view_->setFlags(Qt::Window);
        placeWindow_ = true;
        showPanel();
    }
}

void PanelHost::toggle() {
    const QPoint pointer = QCursor::pos();
    // The click on the icon took the focus from the panel and so hid it just before: the same
    // click, with the pointer where it was, must not show it again.
    const bool sameClickAsFocusLoss =
        sinceFocusHide_.isValid() && sinceFocusHide_.elapsed() <= kClickAfterFocusLossMs &&
        (pointer - hiddenByFocusAt_).manhattanLength() <= kSameClickDistance;
    sinceFocusHide_.invalidate();
    if (shown_) {
        hidePanel();
    } else if (!sameClickAsFocusLoss) {
        clickedAt_ = pointer;
        showPanel();
    }
}

void PanelHost::showPanel() {
    if (shown_) {
        view_->raise();
        view_->requestActivate();
        return;
    }
    shown_ = true;
    wasActive_ = false;
    X11::setSkipTaskbar(*view_, mode_ == Mode::tray);
    place();
    view_->show();
    view_->raise();
    view_->requestActivate();
    mixer_.onAppear();
    if (mode_ == Mode::window) emit shownAsWindow();
}

void PanelHost::hidePanel() {
    if (!shown_) return;
    shown_ = false;
    view_->hide();
    mixer_.onDisappear();
}

void PanelHost::place() {
    if (mode_ == Mode::tray) {
        placeTrayPanel();
    } else {
        keepWindowInside();
    }
}

void PanelHost::placeTrayPanel() {
    QRect icon = tray_ ? tray_->geometry() : QRect();
    // Shown without a click (a second start) on a tray that does not tell where its icon is:
    // open at the pointer, on the tray's side.
    const QPoint point = icon.isValid() ? icon.center() : clickedAt_.value_or(QCursor::pos());
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect whole = screen->geometry();
    const QRect available = screen->availableGeometry();
    if (!icon.isValid()) {
        icon = PanelPlacement::iconAtPointer(
            point, PanelPlacement::trayEdge(point, whole, available), whole);
    }
    view_->setPosition(PanelPlacement::panelPosition(icon, view_->size(), whole, available));
}

void PanelHost::keepWindowInside() {
    QScreen* screen = view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    QRect frame = view_->frameGeometry();
    // Placed by us, not by the window manager, which may put a tall window where its bottom
    // rows fall behind a taskbar.
    if (placeWindow_) {
        frame.moveTopLeft(
            windowAt_.value_or(available.topLeft() + QPoint(kWindowInset, kWindowInset)));
        placeWindow_ = false;
    }
    const QPoint inside = PanelPlacement::keptInside(frame, available);
    if (inside != view_->framePosition()) view_->setFramePosition(inside);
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
