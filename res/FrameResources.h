#pragma once
// The main frame's menu bars, accelerator tables and toolbars, read once from res/menus.tsv.
// Only the layout and the ids live here; what a command does and when it is enabled belong
// to the frame.

#include <QList>
#include <QString>

namespace FrameResources {

struct MenuItem
{
    enum Kind { Command, Separator, Recent };
    Kind kind = Command;
    int id = 0;          // the command; for Recent the first entry
    int lastId = 0;      // Recent: the last entry
    QString text;        // may hold "\t" and the shortcut shown beside it
};

struct Popup
{
    QString title;
    QList<MenuItem> items;
};

struct Accelerator
{
    QString keys;   // Qt's portable key text ("Ctrl+O", "Alt+Left", "Back")
    int id = 0;
};

// The letter after the single '&' of a menu text (lower case), or a null QChar.
QChar Mnemonic(const QString &text);
// The text without its mnemonic mark ("&&" stays one '&').
QString WithoutMnemonic(const QString &text);
// text with the mnemonic letter marked, preferably where a word starts; text as it is when
// the letter is null or not in it. Keeps a command's letter when its text changes at run time.
QString WithMnemonic(const QString &text, QChar letter);

// Empty when the resource has no such id.
QList<Popup> Menu(int id);
QList<Accelerator> Accelerators(int id);
// The buttons in order, 0 for a separator.
QList<int> ToolBar(int id);

} // namespace FrameResources
