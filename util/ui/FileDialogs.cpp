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
    // The size, type and date columns as wide as their texts: Qt's own widths cut the dates.
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView")))
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    return g_runner ? g_runner(dialog) : dialog.exec() == QDialog::Accepted;
}
