#include "util/ui/QtMessagePresenter.h"

#include "util/ui/HelpLayer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace {
struct ButtonSpec
{
    QMessageBox::StandardButton button;
    int result;
};

QList<ButtonSpec> ButtonsFor(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconFor(unsigned type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}
// F1 anywhere in the box opens the topic.
void InstallBoxHelpKey(QMessageBox *box, int context)
{
    auto *key = new QShortcut(QKeySequence(Qt::Key_F1), box);
    key->setObjectName(QStringLiteral("helpkey"));
    key->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(key, &QShortcut::activated, box, [context] { OpenHelpContext(context); });
}
} // namespace

int QtMessagePresenter::RaisersHelpContext() const
{
    // The dialog or window the user was in when the box came up.
    QWidget *raiser = QApplication::activeModalWidget();
    if (!raiser)
        raiser = QApplication::activeWindow();
    if (!raiser)
        raiser = m_owner;
    if (!raiser)
        return 0;
    if (raiser == m_owner && m_ownerContext)
        return m_ownerContext();
    return HelpContextOf(raiser);
}

int QtMessagePresenter::Show(const MessageBoxRequest &request)
{
    QWidget *owner = m_owner ? m_owner.data() : QApplication::activeWindow();
    const int help = request.helpContext ? request.helpContext : RaisersHelpContext();
    if (request.modeless) {
        auto *notice = new QMessageBox(IconFor(request.type), request.caption, request.text, QMessageBox::Ok, owner);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::NonModal);
        InstallBoxHelpKey(notice, help);
        notice->show();
        return IDOK;
    }
    QMessageBox box(IconFor(request.type), request.caption, request.text, QMessageBox::NoButton, owner);
    InstallBoxHelpKey(&box, help);
    if (request.type & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const QList<ButtonSpec> buttons = ButtonsFor(request.type);
    for (const ButtonSpec &b : buttons)
        box.addButton(b.button);
    const int def = int((request.type & MB_DEFMASK) >> 8);
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].button);
    const int pressed = box.exec();
    for (const ButtonSpec &b : buttons)
        if (b.button == pressed)
            return b.result;
    // Closing the box counts as its cancel button where it has one.
    for (const ButtonSpec &b : buttons)
        if (b.result == IDCANCEL)
            return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].result : IDCANCEL;
}
