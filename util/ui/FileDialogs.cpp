#include "util/ui/FileDialogs.h"

#include "util/ui/HelpLayer.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace {
FileDialogRunner g_runner;
}

void SetFileDialogRunner(FileDialogRunner runner) { g_runner = std::move(runner); }

bool RunFileDialog(QFileDialog &dialog, int helpContext)
{
    SetHelpContext(&dialog, helpContext);
    // Every column as wide as its texts, the list scrolling sideways when they need more room:
    // Qt's own widths cut long names and the dates.
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView")))
        details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return g_runner ? g_runner(dialog) : dialog.exec() == QDialog::Accepted;
}
