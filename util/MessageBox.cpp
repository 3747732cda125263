#include "util/MessageBox.h"

#include "util/ResString.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMessages, "tsr.messages", QtWarningMsg)

namespace {
IMessagePresenter *g_presenter = nullptr;

int Present(const QString &text, const QString &caption, unsigned type)
{
    const MessageBoxRequest request{text, caption, type | MB_TOPMOST};
    if (!g_presenter) {
        qCWarning(lcMessages) << "message without a presenter:" << caption << text;
        return 0;
    }
    return g_presenter->Show(request);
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
    if (!g_presenter) {
        qCWarning(lcMessages) << "notice without a presenter:" << request.text;
        return;
    }
    g_presenter->Show(request);
}
