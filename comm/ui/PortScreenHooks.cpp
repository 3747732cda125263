#include "comm/ui/PortScreenHooks.h"

#include "comm/CommServices.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace {

void ShowBusy(bool busy)
{
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

// The first top-level window shown that belongs to no other: the main window.
std::optional<DeviceList::CallingWindow> FindMainWindow()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (!w->isVisible() || w->transientParent())
            continue;
        // The tool may run for a while; the window may be gone when it is done.
        QPointer<QWindow> window(w);
        return DeviceList::CallingWindow {w->title(), [window] {
                                              if (window)
                                                  window->requestActivate();
                                          }};
    }
    return std::nullopt;
}

} // namespace

void InstallPortScreenHooks(CCommServices &services)
{
    services.busyIndicator = ShowBusy;
    services.mainWindowLookup = FindMainWindow;
}
