#pragma once
// The menu-bar extra on a Linux desktop: a tray icon titled "Tavrin" whose click shows the panel as
// a frameless window just below it, kept inside the screen; clicking again, Escape (once no menu
// is open) or focusing elsewhere hides it, and its menus close with it. Without a tray the panel
// is a normal window, and closing it quits. Showing and hiding call the model's onAppear() and
// onDisappear().

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace tavrin::ui {

class MixerObject;

class PanelHost final : public QObject {
    Q_OBJECT

  public:
    enum class Mode { tray, window };

    // `engine` has the image providers installed; `requestQuit` is the terminate request.
    PanelHost(QQmlEngine& engine, MixerObject& mixer, Mode mode, std::function<void()> requestQuit,
              QObject* parent = nullptr);
    ~PanelHost() override;

    static Mode modeForDesktop();

    QQuickView& view() { return *view_; }
    QSystemTrayIcon* trayIcon() { return tray_.get(); }

    void toggle();
    void showPanel();
    void hidePanel();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    MixerObject& mixer_;
    Mode mode_;
    std::function<void()> requestQuit_;
    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool shown_ = false;
    bool wasActive_ = false;
    QElapsedTimer sinceFocusHide_;
};

// The tray icon: the "slider.vertical.3" symbol in the desktop's text colour.
QIcon trayIconImage();

}  // namespace tavrin::ui
