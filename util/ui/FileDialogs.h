#pragma once
#include <functional>

class QFileDialog;

// Runs a prepared file dialog and says whether the user chose a file. The program shows it
// modally; tests and the screenshot tool put in one that looks at the dialog (and may pick a
// file).
using FileDialogRunner = std::function<bool(QFileDialog &)>;
void SetFileDialogRunner(FileDialogRunner runner);   // empty = exec() the dialog

// The help pages of the program's file dialogs, which Qt makes: F1 in one opens its page.
enum FileDialogHelp : int {
    kHelpOpenSessionFile = 0x1E101,    // File > Open
    kHelpSaveSessionFile = 0x1E103,    // File > Save as, and the file of a recording to the PC
    kHelpSaveReportFile = 0x1E110,     // the Word report's and the workbook's file
    kHelpPictureFile = 0x1E111,        // the picture of a session's report
    kHelpConfigFile = 0x1E112,         // a logger's configuration, saved or loaded
};

// The print preview, which Qt makes too.
inline constexpr int kHelpPrintPreview = 0x1E109;

// Gives the dialog its help page and runs it (through the runner when one is set).
bool RunFileDialog(QFileDialog &dialog, int helpContext);
