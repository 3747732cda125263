#pragma once
#include <QString>
#include <QUrl>

#include <functional>

class QTextBrowser;
class QWidget;

// The program's help. Windows programs opened an HTML help file at a context number; here
// each context is a Spanish page shipped in the program's resources, ":/help/context-<hex
// id>.html", and context 0 is the contents page, "index.html". A context without its own page
// opens the contents. The pages show in the program's own help window: no browser is needed.

// Opens a help URL; by default the help window, tests put in one that records.
using HelpOpener = std::function<bool(const QUrl &)>;
void SetHelpOpener(HelpOpener opener);

// The page of a context id (0x20000 + dialog id for the dialogs).
QUrl HelpContextUrl(int contextId);
bool HasHelpPage(int contextId);
bool OpenHelpContext(int contextId);
bool OpenHelpContents();

// F1 anywhere in window opens the help context of the focused part: the nearest widget up
// from the focus (or a sheet's current page) that was given a context with SetHelpContext,
// else the window's own.
void SetHelpContext(QWidget *widget, int contextId);
int HelpContextOf(QWidget *window);
void InstallHelpKey(QWidget *window, int windowContext);
// F1 in the dialogs Qt makes itself (files, colours, fonts, page set-up, printing): the context
// such a dialog was given with SetHelpContext, else the contents. Once, on the application.
void InstallStockDialogHelp();

// The help window, once it has been opened (null before and after it was closed). Beside a
// modal dialog it belongs to that dialog and stays above it, usable; it follows a modal dialog
// opened while it is shown, and goes back to the window below when its dialog closes.
QWidget *HelpWindow();
QTextBrowser *HelpBrowser();
