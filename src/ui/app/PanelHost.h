#pragma once
// The menu-bar extra on a Linux desktop: a tray icon titled "Tavrin" whose click shows the panel as
// a frameless popup beside it, kept inside the screen and off the taskbar; clicking again,
// Escape (once no menu is open) or focusing elsewhere hides it, and its menus close with it.
// Without a tray the panel is a normal window, kept inside the screen, and closing it quits. A
// tray that comes or goes later moves the panel between the two (setMode). Showing and hiding
// call the model's onAppear() and onDisappear().

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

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

    Mode mode() const { return mode_; }
    // To the tray: the window hides and the icon shows. To the window: the icon goes and the
    // panel shows as a window.
    void setMode(Mode mode);

    QQuickView& view() { return *view_; }
    QSystemTrayIcon* trayIcon() { return tray_.get(); }

    // A click on the tray icon, with the pointer where it is now.
    void toggle();
    void showPanel();
    void hidePanel();

  signals:
    // The panel has been shown as a window, in window mode.
    void shownAsWindow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyMode();
    void place();
    void placeTrayPanel();
    void keepWindowInside();

    MixerObject& mixer_;
    Mode mode_;
    std::function<void()> requestQuit_;
    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool shown_ = false;
    bool wasActive_ = false;
    // The window goes where it was when the panel last left window mode.
    bool placeWindow_ = false;
    std::optional<QPoint> windowAt_;
    // Where the pointer was at the last click on the icon: a StatusNotifierItem tray does not
    // tell where its icon is.
    std::optional<QPoint> clickedAt_;
    // Where the pointer was when a focus loss hid the panel, and since when.
    QPoint hiddenByFocusAt_;
    QElapsedTimer sinceFocusHide_;
};

// The tray icon: the "slider.vertical.3" symbol in the desktop's text colour.
QIcon trayIconImage();

}  // namespace tavrin::ui
