#pragma once
#include "res/StringIds.h"

#include <QString>

#include <functional>

// Win32 message-box flags and results, kept as the program's own values:
// callers everywhere test them.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFMASK = 0xF00;
constexpr unsigned MB_TOPMOST = 0x40000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest
{
    QString text;
    QString caption;
    unsigned type = MB_OK;
    // A notice the program does not wait for: shown without blocking, answered IDOK at once.
    bool modeless = false;
    // The help topic F1 opens in the box; 0: that of the window that raised it.
    int helpContext = 0;
};

// Shows a box and returns the button pressed (0 when it could not be shown).
// The program installs a QMessageBox presenter; tests install one that records and answers.
class IMessagePresenter
{
public:
    virtual ~IMessagePresenter() = default;
    virtual int Show(const MessageBoxRequest &request) = 0;
};

void SetMessagePresenter(IMessagePresenter *presenter);   // null = none (boxes return 0)
IMessagePresenter *MessagePresenter();

int ShowMessageBox(const QString &text, const QString &caption, unsigned type);
int ShowMessageBoxId(unsigned textId, unsigned type);
int AppMessageBox(const QString &text, unsigned type);
int AppMessageBoxId(unsigned textId, unsigned type);
// An OK notice with the application's caption that leaves the program running meanwhile.
void AppNoticeBoxId(unsigned textId, unsigned type = MB_OK);
