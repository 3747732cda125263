#include "util/MessageBox.h"

#include "util/ResString.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>

Q_LOGGING_CATEGORY(lcMessages, "tsr.messages", QtWarningMsg)

namespace {
std::atomic<IMessagePresenter *> g_presenter = nullptr;

int ShowNow(const MessageBoxRequest &request)
{
    IMessagePresenter *presenter = g_presenter.load();
    if (!presenter) {
        qCWarning(lcMessages) << "message without a presenter:" << request.caption << request.text;
        return 0;
    }
    return presenter->Show(request);
}

// No window is ever made on a worker thread (a decoder or a writer running behind its progress
// dialog): a notice from one is handed to the UI thread's presenter and the worker goes on at
// once, answered OK. A question cannot be put from there, nor waited for: it is not asked.
bool HandedToUiThread(const MessageBoxRequest &request, int &result)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    if ((request.type & MB_TYPEMASK) != MB_OK) {
        qCWarning(lcMessages) << "question from a worker thread, not asked:" << request.caption << request.text;
        result = 0;
        return true;
    }
    QMetaObject::invokeMethod(app, [request] { ShowNow(request); }, Qt::QueuedConnection);
    result = IDOK;
    return true;
}

int Present(const QString &text, const QString &caption, unsigned type)
{
    const MessageBoxRequest request{text, caption, type | MB_TOPMOST};
    int result = 0;
    if (HandedToUiThread(request, result))
        return result;
    return ShowNow(request);
}
} // namespace

void SetMessagePresenter(IMessagePresenter *presenter) { g_presenter = presenter; }
IMessagePresenter *MessagePresenter() { return g_presenter; }

int ShowMessageBox(const QString &text, const QString &caption, unsigned type)
{
    return Present(text, caption, type);
}

int ShowMessageBoxId(unsigned textId, unsigned type)
{
    return Present(LoadResString(textId), QString(), type);
}

int AppMessageBox(const QString &text, unsigned type)
{
    return Present(text, GetAppCaption(), type);
}

int AppMessageBoxId(unsigned textId, unsigned type)
{
    return Present(LoadResString(textId), GetAppCaption(), type);
}

void AppNoticeBoxId(unsigned textId, unsigned type)
{
    MessageBoxRequest request{LoadResString(textId), GetAppCaption(), (type & ~MB_TYPEMASK) | MB_OK};
    request.modeless = true;
    int result = 0;
    if (!HandedToUiThread(request, result))
        ShowNow(request);
}
