#include "util/ui/SiblingProgramsUi.h"

#include "util/ResString.h"
#include "util/SiblingPrograms.h"

#include <QFileDialog>

int BrowseConfigFile(QString &path, bool open)
{
    QFileDialog dialog(nullptr);
    dialog.setNameFilters(DialogNameFilters(LoadResString(Str::k604_ArchivoConfiguracionQuadrel)));
    dialog.setDefaultSuffix(LoadResString(Str::k605_Qdc));
    if (open) {
        // The chosen file must exist.
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        // Qt asks before a file is overwritten.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    const QString folder = ConfigFileFolder();
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    dialog.selectFile(QString());

    const bool chosen = RunFileDialog(dialog, kHelpConfigFile);
    if (!chosen)
        return 2;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return 2;
    path = files.first();
    return 1;
}
