#pragma once
// Grabs a window as one PNG and checks what a user would see of it: every visible label and
// button shows its whole text (its size hint fits its geometry), and the window fits a
// 1366x768 screen with its task bar.

#include <QDir>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

class CShooter
{
public:
    // The client area a maximised window gets on 1366x768 with a task bar and a title bar.
    static constexpr int kScreenWidth = 1366;
    static constexpr int kScreenHeight = 768 - 48 - 30;
    // What a title bar takes beside its text: the icon and the window's three buttons, or a
    // dialog's close button.
    static constexpr int kTitleChrome = 140;
    static constexpr int kDialogTitleChrome = 70;

    explicit CShooter(const QString &folder);

    // Shows the window (when it is not shown yet), lets it lay out and paint, writes
    // <name>.png (with a plain title bar above the window's own pixels) and checks it. False
    // when the file could not be written.
    // helpContext: the help page the window opens with F1; -1 asks the window itself.
    bool Shoot(QWidget *window, const QString &name, int helpContext = -1);

    // One line per fault found: "<name>: ...".
    const QStringList &Faults() const { return m_faults; }
    const QStringList &Written() const { return m_written; }
    // Labels, buttons and list columns looked at.
    int Checked() const { return m_checked; }

    // The faults of one window, without writing anything; adds the texts looked at to *checked.
    static QStringList Check(QWidget *window, int *checked = nullptr);
    // The faults of a window's help page: every button, check box, option and group of the
    // window that the user sees is named by it, and it says what to do when something fails.
    static QStringList CheckHelp(QWidget *window, int helpContext);
    // F1 pressed in the window, as the user presses it, opens that page; *opened takes the
    // page it opened.
    static QStringList CheckHelpKey(QWidget *window, int helpContext, QUrl *opened = nullptr);
    // The title of a help page.
    static QString PageTitle(const QUrl &page);
    // The text a page must hold for a control's caption: no mnemonic, colon or ellipsis.
    static QString ControlName(const QString &caption);
    // Help pages looked at.
    const QStringList &HelpPages() const { return m_helpPages; }
    // Windows whose F1 opens only the contents.
    const QStringList &WithoutHelp() const { return m_withoutHelp; }
    // Per window shot, "<name>: <title>" of the page its F1 opens (pressed in a dialog, sheet
    // or wizard; a view's through the main window, at its context).
    const QStringList &HelpTitles() const { return m_helpTitles; }

private:
    QDir m_folder;
    QStringList m_faults;
    QStringList m_written;
    int m_checked = 0;
    QStringList m_helpPages;
    QStringList m_withoutHelp;
    QStringList m_helpTitles;
};

// Lets queued events, layouts and timers run for about ms milliseconds.
void Settle(int ms = 50);
